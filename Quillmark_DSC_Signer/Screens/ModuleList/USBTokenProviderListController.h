#pragma once

#include "AccessibleListWidget.h"
#include "USBCertificateItem.h"
#include "USBTokenProviderItem.h"
#include "UpdateInfo.h"
#include "ViewController.h"

#include <QList>
#include <QPointer>

#include <memory>

class PlaceHolderView;
class QAbstractButton;
class QFileDialog;
class QLabel;
class QMenu;
class QMTextPopupController;
class QNoDataView;
class SecretText;
class USBSigningManager;

// The home screen: the PKCS#11 modules the user added, each with its "Login" button. While no
// signing request is pending it is covered by the information placeholder and cannot be used.
// Every load starts the update check, whose finding it reports (updateAvailable). Each instance
// has its own token manager.
class USBTokenProviderListController : public ViewController {
    Q_OBJECT
public:
    explicit USBTokenProviderListController(QWidget* parent = nullptr);
    ~USBTokenProviderListController() override;

    const QList<USBTokenProviderItem>& tokenProviderItems() const { return m_tokenProviderItems; }

    PlaceHolderView* placeHolderView() const;
    QNoDataView* noDataView() const;
    AccessibleListWidget* tableView() const { return m_tableView; }
    // The section header, "PKCS#11 Modules and Tokens" while the list is not empty.
    QString titleForHeader() const;
    // The token manager that every probe, check and login of this screen uses. Background
    // work holds it through this shared pointer, so it outlives a screen closed meanwhile.
    const std::shared_ptr<USBSigningManager>& usbSigningManager() const {
        return m_usbSigningManager;
    }

    // Opens the file dialog for a module library, starting in "/usr/local/lib/".
    virtual void addTokenPressed();
    // Adds the first picked file as a module: probes it in the background behind the progress
    // panel, then appends it and saves, or shows the token manager's error.
    void didPickDocuments(const QStringList& paths);
    // Removes the row's module, saves the list and updates the empty state; the focus goes to
    // the next row's Login (the previous row's for the last row), or to the empty state's add
    // button. When the list cannot be saved the row stays, as it does in the stored list.
    void deleteRow(int row);

    virtual void updateNoDataView();
    // Stores the screen's list; when that fails, shows an alert with the reason and returns
    // false (the stored list is then unchanged).
    virtual bool saveTokenProviders();
    virtual void loadTokenProviders();

    // Sends the cancelled status; no control sends it.
    void cancelBtnPressed();

    static constexpr int rowHeight = 80;

signals:
    // The update check of this screen found a newer version. The screen shows nothing of it:
    // what replaces it is the application's choice.
    void updateAvailable(const UpdateInfo& info);
    // A signing started from this screen's certificate list has completed (the request is
    // cleared): the application starts over with a fresh module list.
    void signingFinished();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Follows a switch between the light and dark appearance.
    void changeEvent(QEvent* event) override;

    // The "Login" button of a row; the button's "tag" property is its row index. This is where
    // the token check, the PIN card and the certificate list start.
    virtual void loginButtonPressed(QAbstractButton* sender);
    // The PIN card for the module (USBTokenProviderListControllerLogin.cpp).
    virtual void showPinPopup(const USBTokenProviderItem& item);
    // Logs in with the PIN and lists the usable certificates, in the background. The job keeps
    // its own copy of the PIN, overwritten as soon as the job is done with it.
    virtual void login(const USBTokenProviderItem& item, const SecretText& pin);
    // Pushes the certificate list, titled by the module's manufacturer.
    virtual void showCertificates(const USBTokenProviderItem& item,
                                  const QList<USBCertificateItem>& items);

private:
    void applyColors();
    void reloadData();
    // The section header's text, shown while the list has rows.
    void updateHeader();
    void showContextMenu(const QPoint& position);
    // Opens the row's menu with its one choice, "move to trash", under the row.
    QMenu* showRowMenu(int row, const QPoint& viewportPosition);
    void startUpdateCheck();
    void coverWithPlaceholder();
    // Appends a probed module, saves, and shows its row; when the list cannot be saved the
    // alert says so and the module is neither shown nor kept.
    void appendTokenProvider(const USBTokenProviderItem& item);

    QList<USBTokenProviderItem> m_tokenProviderItems;
    // Both may end up parented elsewhere (the cover sits on the navigation controller), so
    // whichever of them is still there goes with the screen.
    QPointer<PlaceHolderView> m_placeHolderView;
    QPointer<QNoDataView> m_noDataView;
    std::shared_ptr<USBSigningManager> m_usbSigningManager;
    // The PIN card of the last PIN request on this screen; it deletes itself once closed.
    QPointer<QMTextPopupController> m_passwordPopup;
    QLabel* m_headerLabel = nullptr;
    AccessibleListWidget* m_tableView = nullptr;
    QAction* m_addTokenAction = nullptr;
    bool m_applyingColors = false;
    bool m_coveredByPlaceholder = false;
};
