#pragma once

#include <QPointer>
#include <QWidget>

class RKHUD;

// The touch catcher that holds the status panel: it covers the host window, swallows mouse,
// touch and key input while it takes touches, and reports each press to the panel.
class RKHUDControlView : public QWidget {
    Q_OBJECT
public:
    explicit RKHUDControlView(RKHUD* panel);
    ~RKHUDControlView() override;

    // Whether presses stop here (a modal mask) or go through to the widgets below.
    void setTakesTouches(bool takes);
    bool takesTouches() const { return m_takesTouches; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<RKHUD> m_panel;
    bool m_takesTouches = false;
};
