#pragma once

#include <QWidget>

class QLabel;
class QMButton;
struct USBTokenProviderItem;

// One row of the module list: the manufacturer as title, the library path as detail under it,
// and the "Login" button at the right.
class USBTokenProviderCell : public QWidget {
    Q_OBJECT
public:
    explicit USBTokenProviderCell(const USBTokenProviderItem& item, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_textLabel; }
    QLabel* detailTextLabel() const { return m_detailTextLabel; }
    QMButton* loginButton() const { return m_loginButton; }

    static constexpr int rowHeight = 80;

protected:
    void changeEvent(QEvent* event) override;
    // The separator under the row, inset like the texts.
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    QLabel* m_textLabel;
    QLabel* m_detailTextLabel;
    QMButton* m_loginButton;
    bool m_applyingColors = false;
};
