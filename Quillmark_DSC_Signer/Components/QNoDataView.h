#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMButton;

// The kind of emptiness, which picks the message.
enum class NoDataViewType { Common, UsbManufacturer, UsbCertificates };

// What a screen lays over itself when it has nothing to list: a centred grey message and, for
// the module list, a blue add button under it. The screen removes it (setParent(nullptr) or
// hide) when the list fills.
class QNoDataView : public QWidget {
    Q_OBJECT
public:
    explicit QNoDataView(QWidget* parent = nullptr);

    using QWidget::show;

    // Covers view (and follows its size), sets the message for the kind and lays out the
    // message and, once a kind asked for it, the add button.
    virtual void show(QWidget* view, NoDataViewType type);

    QLabel* noDataLabel() const { return m_noDataLabel; }
    QMButton* addDataBtn() const { return m_addDataBtn; }
    bool isAddBtnNeeded() const { return m_isAddBtnNeeded; }

    std::function<void()> addButtonTapHandler;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addBtnTapped();
    void layoutContent();
    void applyColors();

    QLabel* m_noDataLabel;
    QMButton* m_addDataBtn;
    bool m_isAddBtnNeeded = false;
    qreal m_labelHeight = 40;
    int m_buttonWidth = 130;
};
