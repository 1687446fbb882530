/*
 * Hands blocks to Qt's event loop, queued on the application object or on a receiver's single-shot
 * timer.
 */
#include "MainQueue.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtMath>

void runOnMainQueue(std::function<void()> block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void performBlockAfterDelay(QObject* receiver, double delaySeconds, std::function<void()> block) {
    // Rounds to whole milliseconds, and negative delays fire at 0.
    const int ms = qMax(0, qRound(delaySeconds * 1000.0));
    QTimer::singleShot(ms, receiver, std::move(block));
}
