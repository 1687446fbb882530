/*
 * Qt Test cases for runOnMainQueue and performBlockAfterDelay. They check that blocks run on a
 * later event-loop turn, and run on the main thread even when posted from a std::thread. They also
 * check that blocks keep posting order, fire once after the delay, and never fire once the
 * receiver is deleted. The QTRY_ macros spin the event loop until queued work has run.
 */
#include "MainQueue.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <thread>

class TestMainQueue : public QObject {
    Q_OBJECT
private slots:
    void runsLaterOnMainThread();
    void runsOnMainThreadFromWorker();
    void keepsOrder();
    void delayedBlockRunsOnceAfterDelay();
    void delayedBlockDroppedWithReceiver();
};

void TestMainQueue::runsLaterOnMainThread() {
    bool ran = false;
    runOnMainQueue([&ran] { ran = true; });
    // Checked before any events are processed, so a block run inline would fail here.
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

void TestMainQueue::runsOnMainThreadFromWorker() {
    QThread* ranOn = nullptr;
    std::thread worker(
        [&ranOn] { runOnMainQueue([&ranOn] { ranOn = QThread::currentThread(); }); });
    // Joined first, so the post has surely been made before the polling starts.
    worker.join();
    QTRY_VERIFY(ranOn);
    QCOMPARE(ranOn, QThread::currentThread());
}

void TestMainQueue::keepsOrder() {
    QStringList order;
    runOnMainQueue([&] { order << "a"; });
    runOnMainQueue([&] { order << "b"; });
    QTRY_COMPARE(order, (QStringList{"a", "b"}));
}

void TestMainQueue::delayedBlockRunsOnceAfterDelay() {
    QObject receiver;
    int runs = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfter = -1;
    performBlockAfterDelay(&receiver, 0.05, [&] {
        ++runs;
        ranAfter = clock.elapsed();
    });
    QCOMPARE(runs, 0);
    QTRY_COMPARE(runs, 1);
    // A delay of 0.05 is 50 ms; 45 leaves slack for timer granularity.
    QVERIFY(ranAfter >= 45);
    // Waiting past a second period shows the block does not repeat.
    QTest::qWait(80);
    QCOMPARE(runs, 1);

    bool zero = false;
    performBlockAfterDelay(&receiver, 0, [&zero] { zero = true; });
    QVERIFY(!zero); // even without delay it runs on a later turn
    QTRY_VERIFY(zero);
}

void TestMainQueue::delayedBlockDroppedWithReceiver() {
    auto* receiver = new QObject;
    bool ran = false;
    performBlockAfterDelay(receiver, 0.02, [&ran] { ran = true; });
    // Deleted well before the 20 ms delay ends; the 60 ms wait covers three such delays.
    delete receiver;
    QTest::qWait(60);
    QVERIFY(!ran);
}

QTEST_MAIN(TestMainQueue)
#include "tst_MainQueue.moc"
