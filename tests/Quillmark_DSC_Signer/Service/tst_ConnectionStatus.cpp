/*
 * Tests ConnectionStatus, whose shared instance is one object and reports the network as available
 * before any monitoring. pathUpdated calls connectionStatusUpdated before it stores the new
 * answer, and then also sets the shared answer.
 */
#include "ConnectionStatus.h"

#include <QTest>

class TestConnectionStatus : public QObject {
    Q_OBJECT
private slots:
    void availableUntilMonitored();
    void callbackSeesPreviousAnswer();
};

void TestConnectionStatus::availableUntilMonitored() {
    QVERIFY(ConnectionStatus::shared().isNetworkAvailable());
    QCOMPARE(&ConnectionStatus::shared(), &ConnectionStatus::shared());
}

void TestConnectionStatus::callbackSeesPreviousAnswer() {
    ConnectionStatus status;
    QList<QPair<bool, bool>> calls; // (told, flag at that moment)
    status.connectionStatusUpdated = [&](bool available) {
        calls.append({available, status.isNetworkAvailable()});
    };
    status.pathUpdated(false);
    status.pathUpdated(true);
    // Each callback still saw the previous value: true before the first update, and false before
    // the second.
    QCOMPARE(calls, (QList<QPair<bool, bool>>{{false, true}, {true, false}}));
    QVERIFY(status.isNetworkAvailable());
    // Every monitor also feeds the process-wide answer.
    status.pathUpdated(false);
    QVERIFY(!ConnectionStatus::shared().isNetworkAvailable());
    // Restores the shared answer so that later tests in this process start with the network
    // available.
    ConnectionStatus::shared().setNetworkAvailable(true);
}

QTEST_GUILESS_MAIN(TestConnectionStatus)
#include "tst_ConnectionStatus.moc"
