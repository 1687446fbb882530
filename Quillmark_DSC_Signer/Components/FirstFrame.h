#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;
class QWindow;

// Holds back the work that the first screen does not need (binding the updater, the update
// check, the window icon) until the program's window has drawn its first frame, so that the
// window comes up first. Nothing is dropped: held work runs once the frame is on screen, in the
// order it was given, each piece exactly once. GUI thread only.
class FirstFrame : public QObject {
    Q_OBJECT
public:
    // The program's own: main awaits its window with it, and the screens hand it their work.
    static FirstFrame& shared();

    explicit FirstFrame(QObject* parent = nullptr);

    // Holds later work until window has been shown and drawn once. Call it before the window
    // is shown. Should the window never be drawn (its platform exposes nothing, it goes away
    // first), the work still runs after holdLimitMs.
    void awaitFirstFrameOf(QWidget* window);

    // Runs work once the awaited window has drawn its first frame, or at once when no window
    // is awaited or that frame is already drawn.
    void runAfterFirstFrame(std::function<void()> work);

    bool isHolding() const { return m_holding; }

    static constexpr int holdLimitMs = 3000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_windowHandle;
    QTimer m_limit;
    std::deque<std::function<void()>> m_held;
    bool m_holding = false;
};
