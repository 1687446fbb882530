#pragma once

#include <QToolButton>

// A button of the navigation bar: flat text, with a focus ring of its own, that answers Enter
// as well as Space. The styles' focus frames are faint (Fusion's is a pale blue at 1.7:1 on the
// bar), so a keyboard user could not tell which button Enter would press.
class BarButton : public QToolButton {
    Q_OBJECT
public:
    explicit BarButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
