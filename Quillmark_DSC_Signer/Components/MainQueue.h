#pragma once

#include <QObject>

#include <functional>

// Runs work later on the GUI thread.

// Queues block to run on the GUI thread's event loop and returns at once; callable from any
// thread. On the GUI thread the block never runs before this returns.
void runOnMainQueue(std::function<void()> block);

// Runs block once after delaySeconds on the event loop of receiver's thread. Unlike the
// delayed perform it stands in for, a receiver destroyed in the meantime cancels the block
// instead of being kept alive, so the block never runs against a dead object.
void performBlockAfterDelay(QObject* receiver, double delaySeconds, std::function<void()> block);
