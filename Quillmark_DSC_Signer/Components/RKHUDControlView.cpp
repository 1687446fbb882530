#include "RKHUDControlView.h"

#include "RKHUD.h"

#include <QKeyEvent>
#include <QMouseEvent>

RKHUDControlView::RKHUDControlView(RKHUD* panel)
    : m_panel(panel) {
    // It holds the keyboard focus while a modal panel shows: a screen reader names what has
    // the focus, and the panel's own text is announced on its own.
    setAccessibleName(QStringLiteral("Please wait"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setTakesTouches(false);
}

RKHUDControlView::~RKHUDControlView() {
    // The panel outlives the window it was shown in: take it out before the widget tree
    // below this view is deleted.
    if (m_panel && m_panel->panelView() && m_panel->panelView()->parentWidget() == this) {
        m_panel->panelView()->setParent(nullptr);
    }
}

void RKHUDControlView::setTakesTouches(bool takes) {
    m_takesTouches = takes;
    setAttribute(Qt::WA_TransparentForMouseEvents, !takes);
    setFocusPolicy(takes ? Qt::StrongFocus : Qt::NoFocus);
}

void RKHUDControlView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_panel && m_panel->panelView()) {
        const QPointF pos = m_panel->panelView()->mapFrom(this, event->position());
        m_panel->handleControlTouch(pos);
    }
}

void RKHUDControlView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void RKHUDControlView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

bool RKHUDControlView::event(QEvent* event) {
    if (m_takesTouches) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            // Nothing under a modal mask may be driven from the keyboard or the wheel.
            event->accept();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}
