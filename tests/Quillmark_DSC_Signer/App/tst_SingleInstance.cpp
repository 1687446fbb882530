#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Two real processes: the first launch becomes the running instance, later launches hand it
// their deep link and exit.
class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void laterLaunchHandsItsLinkOver();
    void crashedInstanceLeavesNoBlockingLock();
    void otherUserRuntimeFolderIsSeparate();
    void launchThatCannotListenDoesNotRun();

private:
    static QString helper() { return QStringLiteral(SINGLE_INSTANCE_HELPER); }
    static bool waitForLine(QProcess& process, const QByteArray& line, int timeoutMs = 10000);
    static QByteArray
    runToEnd(const QStringList& args,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
             int* exitCode = nullptr);
};

bool TestSingleInstance::waitForLine(QProcess& process, const QByteArray& line, int timeoutMs) {
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (process.canReadLine() || process.waitForReadyRead(100)) {
            while (process.canReadLine()) {
                seen = process.readLine().trimmed();
                if (seen == line) {
                    return true;
                }
            }
        }
        if (process.state() == QProcess::NotRunning) {
            return false;
        }
    }
    return false;
}

QByteArray TestSingleInstance::runToEnd(const QStringList& args, const QProcessEnvironment& env,
                                        int* exitCode) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(helper(), args);
    process.waitForFinished(15000);
    if (exitCode) {
        *exitCode = process.exitCode();
    }
    return process.readAllStandardOutput().trimmed();
}

void TestSingleInstance::laterLaunchHandsItsLinkOver() {
    QProcess first;
    first.start(helper(), {QStringLiteral("qmdsc://sign?x=1")});
    QVERIFY(waitForLine(first, "primary"));

    const QString link = QStringLiteral("qmdsc://receivedDocument?requestId=%41b&actionId=7");
    int exitCode = -1;
    QCOMPARE(runToEnd({link}, QProcessEnvironment::systemEnvironment(), &exitCode),
             QByteArray("handed-over"));
    QCOMPARE(exitCode, 0);
    QVERIFY(waitForLine(first, "received:" + link.toUtf8()));

    // A launch without a link still reaches the running instance (to bring it forward).
    QCOMPARE(runToEnd({}), QByteArray("handed-over"));
    QVERIFY(waitForLine(first, "received:"));

    QCOMPARE(runToEnd({QStringLiteral("quit")}), QByteArray("handed-over"));
    QVERIFY(first.waitForFinished(5000));
    QCOMPARE(first.exitCode(), 0);

    // With the first one gone, the next launch runs on its own.
    QProcess next;
    next.start(helper(), {});
    QVERIFY(waitForLine(next, "primary"));
    QCOMPARE(runToEnd({QStringLiteral("quit")}), QByteArray("handed-over"));
    QVERIFY(next.waitForFinished(5000));
}

void TestSingleInstance::crashedInstanceLeavesNoBlockingLock() {
    QProcess first;
    first.start(helper(), {});
    QVERIFY(waitForLine(first, "primary"));
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(5000));

    // The lock file and the socket of the killed process are still there; the next launch
    // must take over rather than wait for an instance that will never answer.
    QProcess second;
    second.start(helper(), {});
    QVERIFY(waitForLine(second, "primary"));
    QCOMPARE(runToEnd({QStringLiteral("quit")}), QByteArray("handed-over"));
    QVERIFY(second.waitForFinished(5000));
}

void TestSingleInstance::otherUserRuntimeFolderIsSeparate() {
    // Another private runtime folder stands for another user: each gets its own instance.
    QProcess first;
    first.start(helper(), {});
    QVERIFY(waitForLine(first, "primary"));

    // Under /tmp, not the test's own temporary folder inside the build tree: a socket path has
    // at most 107 bytes, and a clone in a deep folder would pass that.
    QTemporaryDir otherRuntime(QStringLiteral("/tmp/qm-run-XXXXXX"));
    QVERIFY(otherRuntime.isValid());
    QFile::setPermissions(otherRuntime.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
    QProcess other;
    other.setProcessEnvironment(env);
    other.start(helper(), {});
    QVERIFY(waitForLine(other, "primary"));

    QCOMPARE(runToEnd({QStringLiteral("quit")}, env), QByteArray("handed-over"));
    QCOMPARE(runToEnd({QStringLiteral("quit")}), QByteArray("handed-over"));
    QVERIFY(other.waitForFinished(5000));
    QVERIFY(first.waitForFinished(5000));
}

void TestSingleInstance::launchThatCannotListenDoesNotRun() {
    // Something that is not a socket sits where the socket goes: the first launch gets the lock
    // but cannot listen. Running on would leave every later launch's link without a taker.
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString serverName =
        SingleInstance(QStringLiteral("com.quillmark.DSCSigner.test")).serverName();
    qputenv("XDG_RUNTIME_DIR", ownRuntime);
    QVERIFY(serverName.startsWith(runtime.path()));
    QVERIFY(QDir().mkpath(serverName + QStringLiteral("/occupied")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    int exitCode = -1;
    const QByteArray output = runToEnd({QStringLiteral("qmdsc://sign")}, env, &exitCode);
    QVERIFY2(output.startsWith("failed: Cannot listen for other launches: "), output.constData());
    QCOMPARE(exitCode, 2);

    // While it tells the user so, the launch that failed holds nothing a later launch would
    // wait on in vain: the lock is free again.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", ownRuntime); });
    SingleInstance failed(QStringLiteral("com.quillmark.DSCSigner.test"));
    QCOMPARE(failed.start(QStringLiteral("qmdsc://sign")), SingleInstance::Role::Failed);
    QLockFile later(serverName + QStringLiteral(".lock"));
    QVERIFY(later.tryLock(0));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
