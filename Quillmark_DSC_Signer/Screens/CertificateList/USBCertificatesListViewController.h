#pragma once

#include "HashSigningAttempt.h"
#include "QMError.h"
#include "USBCertificateItem.h"
#include "ViewController.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>

class AccessibleListWidget;
class QMButton;
class ReceivedDocumentsRequestManager;
class USBSigningManager;

// The token's usable certificates, each with a "Sign" button. Sign runs the local PDF road
// when a PDF signing is pending and the certificate is on the token, otherwise the web road:
// fetch the documents' digests, sign each on the token, post the signatures and tell the web
// page; then it reports the end (signingFinished). The screen lives on the GUI thread; the token's
// signatures are made as token jobs (TokenJob.h), behind the modal progress overlay.
class USBCertificatesListViewController : public ViewController {
    Q_OBJECT
public:
    explicit USBCertificatesListViewController(QWidget* parent = nullptr);
    ~USBCertificatesListViewController() override;

    const QList<USBCertificateItem>& certificatesArray() const { return m_certificatesArray; }
    void setCertificatesArray(const QList<USBCertificateItem>& items);

    // The module list's token manager; not owned, and it may go before this screen does.
    void setUsbSignManager(std::weak_ptr<USBSigningManager> manager);

    int selectedCertifcateIndex() const { return m_selectedCertifcateIndex; }
    const HashSigningAttempt& signingAttempt() const { return m_attempt; }

    // The row's "Sign" button (tests and screenshots).
    QMButton* signButton(int row) const;

signals:
    // The road has completed: the status went out and the requests are cleared. What shows
    // next is the application's choice.
    void signingFinished();

protected:
    void viewDidLoad() override;
    // Follows a switch between the light and dark appearance.
    void changeEvent(QEvent* event) override;
    // Cuts each certificate name to its label's width.
    bool eventFilter(QObject* watched, QEvent* event) override;

    virtual void signButtonPressed(int row);
    virtual void signDocumentHashes(const QVariant& reply);
    virtual void submitSignedHashes();
    virtual void signingCompleted();

private:
    void applyColors();
    void reloadRows();
    bool signLocalPdf(int row);
    void giveUpRecheck();

    QList<USBCertificateItem> m_certificatesArray;
    std::weak_ptr<USBSigningManager> m_usbSignManager;
    // Shared: a request in flight keeps the manager alive until its reply has been handled,
    // also after this screen has gone.
    std::shared_ptr<ReceivedDocumentsRequestManager> m_dataManager;
    HashSigningAttempt m_attempt;
    int m_selectedCertifcateIndex = -1;

    QTimer m_recheckTimer;
    int m_rechecks = 0;

    AccessibleListWidget* m_table = nullptr;
    QList<QPointer<QMButton>> m_signButtons;
    bool m_applyingColors = false;
};
