#include "FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

FirstFrame& FirstFrame::shared() {
    static FirstFrame* firstFrame = new FirstFrame(QCoreApplication::instance());
    return *firstFrame;
}

FirstFrame::FirstFrame(QObject* parent)
    : QObject(parent) {
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &FirstFrame::release);
}

void FirstFrame::awaitFirstFrameOf(QWidget* window) {
    if (!window || m_holding) {
        return;
    }
    QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed()) {
        return; // drawn already
    }
    m_holding = true;
    m_window = window;
    // The native window exists from the show on; its expose is what brings the first frame.
    window->installEventFilter(this);
    if (handle) {
        m_windowHandle = handle;
        handle->installEventFilter(this);
    }
    connect(window, &QObject::destroyed, this, &FirstFrame::release);
    m_limit.start(holdLimitMs);
}

void FirstFrame::runAfterFirstFrame(std::function<void()> work) {
    if (!work) {
        return;
    }
    if (m_holding) {
        m_held.push_back(std::move(work));
        return;
    }
    work();
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Show && !m_windowHandle) {
        m_windowHandle = m_window->windowHandle();
        if (m_windowHandle) {
            m_windowHandle->installEventFilter(this);
        }
    } else if (watched == m_windowHandle && event->type() == QEvent::Expose &&
               m_windowHandle->isExposed()) {
        // The widgets paint and flush while this expose is handled; the held work comes
        // after that, from the event loop.
        m_windowHandle->removeEventFilter(this);
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        QMetaObject::invokeMethod(this, &FirstFrame::release, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FirstFrame::release() {
    if (!m_holding) {
        return;
    }
    m_limit.stop();
    // Work that held work gives joins the queue, after everything held before it.
    while (!m_held.empty()) {
        std::function<void()> work = std::move(m_held.front());
        m_held.pop_front();
        work();
    }
    m_holding = false;
}
