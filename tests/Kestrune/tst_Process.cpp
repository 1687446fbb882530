/*
 * Exercises Process, which runs an external tool from launchPath with its arguments and either
 * returns the collected pipes or throws. Each test builds a Process, usually through shell so the
 * tool is a /bin/sh -c script. It sets optional fields such as currentDirectory, cancellation,
 * monitor, collectStandardOutput, standardOutputLimit or fileSizeLimit, then calls launching() and
 * checks the ProcessPipes or the thrown error. A tool that runs and fails, or dies by a signal,
 * throws ProcessError; a missing tool throws PlatformError; a cancelled ProcessCancellation
 * surfaces as AUError. Tests that cancel a running tool launch it on the thread pool through
 * launchInBackground and poll the QFuture from the test thread.
 */
#include "AUError.h"
#include "PlatformError.h"
#include "Process.h"
#include "ProcessCancellation.h"
#include "SlowTool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <memory>

using namespace Kestrune;

namespace {

// Wraps a script as `/bin/sh -c script`, so tests get pipes, redirection and exit codes; the whole
// script stays one argument, which is why descriptions quote it.
Process shell(const QString& script) {
    Process process;
    process.launchPath = QStringLiteral("/bin/sh");
    process.arguments = QStringList{QStringLiteral("-c"), script};
    return process;
}

// Runs the process on the thread pool; what it threw, or empty when it returned.
QFuture<QString> launchInBackground(std::shared_ptr<Process> process) {
    // The lambda captures the shared_ptr by value, so the Process stays alive while the pool
    // thread runs it. Only std::exception is caught, and its message is decoded as UTF-8 so a test
    // can compare it with an error's errorDescription().
    return QtConcurrent::run([process]() -> QString {
        try {
            process->launching();
            return {};
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
}

} // namespace

// QTest runs each private slot as one case; description_data supplies the rows that description
// runs once each.
class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void successGivesBackStandardError();
    void chattyToolDoesNotBlock();
    void failureCarriesTextsAndStatus();
    void nonUtf8StandardErrorIsAbsent();
    void signalIsAFailure();
    void missingToolIsALaunchError();
    void runsInItsWorkingFolder();
    void standardInputIsEmpty();
    void cancelEndsTheToolAndItsChildren();
    void cancelledWorkStartsNoTool();
    void watchEndsTheToolAndItsChildren();
    void collectedOutputIsBounded();
    void fileSizeLimitKillsTheTool();
    void description_data();
    void description();
    void notExecutableTexts();
};

// On exit status 0, launching() returns the pipes with standard error kept whole and in order.
// With collectStandardOutput left unset, out stays empty even though the script wrote to it.
void TestProcess::successGivesBackStandardError() {
    Process process = shell(QStringLiteral("echo out; echo err1 >&2; echo err2 >&2"));
    const ProcessPipes pipes = process.launching();
    QCOMPARE(pipes.err, QByteArray("err1\nerr2\n"));
    QVERIFY(pipes.out.isEmpty()); // consumed by the runner
    QCOMPARE(process.terminationStatus(), 0);
}

// 4194304 is 4 × 1024 × 1024 bytes. The sizes match only if launching() keeps draining standard
// error while the tool runs, since a writer blocked on a full pipe would never reach its exit.
void TestProcess::chattyToolDoesNotBlock() {
    // Four megabytes to standard error before exiting: far more than a pipe holds.
    Process process = shell(QStringLiteral("head -c 4194304 /dev/zero | tr '\\0' e >&2"));
    const ProcessPipes pipes = process.launching();
    QCOMPARE(pipes.err.size(), 4194304);
    QCOMPARE(pipes.err.count('e'), 4194304);
}

// Exit status 2 becomes a ProcessError of kind execution. It holds the status, standard error
// decoded as text, and standard output present but empty. Its description is the command line with
// the script in double quotes because it has spaces, followed by the status in parentheses.
void TestProcess::failureCarriesTextsAndStatus() {
    Process process = shell(QStringLiteral("echo to-out; echo to-err >&2; exit 2"));
    try {
        process.launching();
        QFAIL("a tool that exits with 2 must fail");
    } catch (const ProcessError& error) {
        QCOMPARE(error.kind(), ProcessError::Kind::execution);
        QCOMPARE(error.terminationStatus(), 2);
        QCOMPARE(error.standardOutput(), std::optional<QString>(QString()));
        QCOMPARE(error.standardError(), std::optional<QString>(QStringLiteral("to-err\n")));
        QCOMPARE(error.errorDescription(),
                 QStringLiteral("Failed executing: `/bin/sh -c \"echo to-out; echo to-err >&2; "
                                "exit 2\"` (2)."));
        // what() carries the same text as errorDescription(), so a catch of std::exception, as in
        // launchInBackground, sees the full message.
        QCOMPARE(QString::fromUtf8(error.what()), error.errorDescription());
    }
}

// Bytes 0xFF 0xFE are not valid UTF-8, so standardError() is nullopt rather than a lossy string.
// The empty standard output still decodes to an empty string.
void TestProcess::nonUtf8StandardErrorIsAbsent() {
    Process process = shell(QStringLiteral("printf '\\377\\376' >&2; exit 1"));
    try {
        process.launching();
        QFAIL("must fail");
    } catch (const ProcessError& error) {
        QVERIFY(!error.standardError().has_value());
        QCOMPARE(error.standardOutput(), std::optional<QString>(QString()));
    }
}

// The shell signals itself through $$. The reported status equals the signal number, the
// description ends in " (15)." as an exit status would, and text written before the kill is kept.
void TestProcess::signalIsAFailure() {
    // Killed by SIGTERM (15): a failure whatever the status looks like.
    Process process = shell(QStringLiteral("echo dying >&2; kill -TERM $$"));
    try {
        process.launching();
        QFAIL("a tool killed by a signal must fail");
    } catch (const ProcessError& error) {
        QCOMPARE(error.kind(), ProcessError::Kind::execution);
        QCOMPARE(error.terminationStatus(), 15);
        QCOMPARE(error.standardError(), std::optional<QString>(QStringLiteral("dying\n")));
        QVERIFY(error.errorDescription().endsWith(QStringLiteral(" (15).")));
    }
}

// A tool path that does not exist never starts, so launching() throws PlatformError in cocoaDomain
// with fileNoSuchFile, naming the path. ProcessError is caught first so that getting one fails the
// test with a clear message.
void TestProcess::missingToolIsALaunchError() {
    Process process;
    process.launchPath = QStringLiteral("/nonexistent/tool");
    process.arguments = QStringList{QStringLiteral("-x")};
    try {
        process.launching();
        QFAIL("a missing tool must fail to launch");
    } catch (const ProcessError&) {
        QFAIL("a launch failure is not a ProcessError");
    } catch (const PlatformError& error) {
        QCOMPARE(error.domain(), PlatformError::cocoaDomain);
        QCOMPARE(error.code(), int(PlatformError::fileNoSuchFile));
        QVERIFY(error.description().contains(QStringLiteral("/nonexistent/tool")));
    }
}

// currentDirectory becomes the tool's working folder, which pwd writes back on standard error.
void TestProcess::runsInItsWorkingFolder() {
    Process process = shell(QStringLiteral("pwd >&2"));
    process.currentDirectory = QStringLiteral("/usr/share");
    QCOMPARE(process.launching().err, QByteArray("/usr/share\n"));
}

void TestProcess::standardInputIsEmpty() {
    // A tool that asks (unzip before it overwrites) must read an end of input, not wait for an
    // answer nobody gives.
    auto process = std::make_shared<Process>(
        shell(QStringLiteral("if read answer; then echo \"answer:$answer\" >&2; "
                             "else echo end-of-input >&2; fi")));
    // The cancellation is attached only so the test can end a tool that hangs, instead of leaving
    // waitForFinished blocked.
    process->cancellation = std::make_shared<ProcessCancellation>();
    QFuture<QString> run = launchInBackground(process);
    // qWaitFor polls for up to 5000 ms while processing events. If standard input were an open
    // pipe nobody writes to, read would block and the wait would run out.
    const bool ended = QTest::qWaitFor([&] { return run.isFinished(); }, 5000);
    if (!ended) {
        // Cancelling before the verdict lets the pool thread finish, so no run is left going when
        // the test returns.
        process->cancellation->cancel();
        run.waitForFinished();
    }
    QVERIFY2(ended, "the tool still waits for its standard input");
    QCOMPARE(run.result(), QString());
}

void TestProcess::cancelEndsTheToolAndItsChildren() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("child"));
    auto process = std::make_shared<Process>();
    process->launchPath = dir.filePath(QStringLiteral("slow-tool"));
    // SlowTool writes an executable tool at launchPath, and child(marker) then reports the id of
    // the process that tool starts, once it is running.
    QVERIFY(qmtest::SlowTool::write(*process->launchPath, marker));
    process->cancellation = std::make_shared<ProcessCancellation>();
    QFuture<QString> run = launchInBackground(process);
    // Cancelling only after the child is up shows that cancel reaches processes the tool started,
    // not just the tool.
    QTRY_VERIFY_WITH_TIMEOUT(qmtest::SlowTool::child(marker) > 0, 5000);
    const qint64 child = qmtest::SlowTool::child(marker);

    QElapsedTimer clock;
    clock.start();
    // The clock times only the cancel: launching() must return within 5000 ms of cancel().
    process->cancellation->cancel();
    QVERIFY(QTest::qWaitFor([&] { return run.isFinished(); }, 5000));
    QVERIFY(clock.elapsed() < 5000);
    // A cancelled run throws AUError of kind cancelled, whose description is what
    // launchInBackground hands back.
    QCOMPARE(run.result(), AUError(AUError::Kind::cancelled).errorDescription());
    // The tool's child must end as well, within 5000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(qmtest::SlowTool::processEnded(child), 5000);
}

// A ProcessCancellation cancelled before launching() makes it throw AUError cancelled without
// starting the tool. The marker file that touch would create stays absent, which shows the script
// never ran.
void TestProcess::cancelledWorkStartsNoTool() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    Process process = shell(QStringLiteral("touch '%1'").arg(marker));
    process.cancellation = std::make_shared<ProcessCancellation>();
    process.cancellation->cancel();
    try {
        process.launching();
        QFAIL("a cancelled piece of work must start no tool");
    } catch (const AUError& error) {
        QCOMPARE(error.kind(), AUError::Kind::cancelled);
    }
    QVERIFY(!QFile::exists(marker));
}

void TestProcess::watchEndsTheToolAndItsChildren() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("child"));
    const QString tool = dir.filePath(QStringLiteral("slow-tool"));
    QVERIFY(qmtest::SlowTool::write(tool, marker));
    Process process;
    process.launchPath = tool;
    int calls = 0;
    // launching() calls monitor more than once while the tool runs. An exception from it ends the
    // tool and its child and reaches the caller as the same PlatformError.
    process.monitor = [&] {
        // Once the tool's child runs, the watch finds the work too large.
        if (++calls > 1 && qmtest::SlowTool::child(marker) > 0) {
            throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileReadTooLarge,
                                QStringLiteral("too large"));
        }
    };
    QElapsedTimer clock;
    clock.start();
    try {
        process.launching();
        QFAIL("the watch's error must reach the caller");
    } catch (const PlatformError& error) {
        QCOMPARE(error.code(), int(PlatformError::fileReadTooLarge));
    }
    // The bound shows launching() stops once the watch throws instead of waiting for the slow
    // tool; on failure the elapsed milliseconds are printed.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(qmtest::SlowTool::processEnded(qmtest::SlowTool::child(marker)),
                             5000);
}

// With collectStandardOutput on, standardOutputLimit caps what is collected. Writing 1048576 bytes
// against a 65536-byte limit throws PlatformError fileReadTooLarge, not ProcessError.
void TestProcess::collectedOutputIsBounded() {
    Process process = shell(QStringLiteral("head -c 1048576 /dev/zero"));
    process.collectStandardOutput = true;
    process.standardOutputLimit = 65536;
    try {
        process.launching();
        QFAIL("a tool that writes past the limit must fail");
    } catch (const PlatformError& error) {
        QCOMPARE(error.code(), int(PlatformError::fileReadTooLarge));
    }
    // Within the limit, the output comes back whole.
    Process small = shell(QStringLiteral("printf 'a b c'"));
    small.collectStandardOutput = true;
    QCOMPARE(small.launching().out, QByteArray("a b c"));
}

// fileSizeLimit bounds the files the tool writes. Writing 1 MiB to big.bin makes the run fail as a
// ProcessError, and the file left behind holds at most 65536 bytes.
void TestProcess::fileSizeLimitKillsTheTool() {
    QTemporaryDir dir;
    Process process = shell(QStringLiteral("head -c 1048576 /dev/zero > big.bin"));
    process.currentDirectory = dir.path();
    process.fileSizeLimit = 65536;
    try {
        process.launching();
        QFAIL("a tool that writes past the limit must fail");
    } catch (const ProcessError&) {
    }
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("big.bin"))).size() <= 65536);
}

void TestProcess::description_data() {
    QTest::addColumn<QString>("launchPath"); // "<none>": no launch path
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hasArguments");
    QTest::addColumn<QString>("expected");

    // An argument is wrapped in double quotes when it contains a space or is empty; other
    // arguments are written bare, separated by single spaces.
    QTest::newRow("path with a space is quoted")
        << "/usr/bin/tar" << QStringList{"xf", "/tmp/My Folder/download.zip"} << true
        << "/usr/bin/tar xf \"/tmp/My Folder/download.zip\"";
    QTest::newRow("empty argument")
        << "/usr/bin/unzip" << QStringList{""} << true << "/usr/bin/unzip \"\"";
    // Inner quotes are left as they are, so the text can be ambiguous: say "hi" becomes "say
    // "hi"".
    QTest::newRow("quotes inside are not escaped")
        << "/bin/echo" << QStringList{"say \"hi\""} << true << "/bin/echo \"say \"hi\"\"";
    // With neither field set, only $0 stands where the command would be.
    QTest::newRow("nothing at all") << "<none>" << QStringList{} << false << "$0";
    QTest::newRow("arguments without launch path")
        << "<none>" << QStringList{"-dvvv", "a b"} << true << "$0 -dvvv \"a b\"";
}

void TestProcess::description() {
    QFETCH(QString, launchPath);
    QFETCH(QStringList, arguments);
    QFETCH(bool, hasArguments);
    QFETCH(QString, expected);
    Process process;
    // Assigning only when given keeps the unset case apart from an empty string.
    if (launchPath != QLatin1String("<none>")) {
        process.launchPath = launchPath;
    }
    if (hasArguments) {
        process.arguments = arguments;
    }
    QCOMPARE(process.description(), expected);
}

// notExecutable takes an optional path: given one, the text names it; given nullopt, it says that
// no launch path was specified.
void TestProcess::notExecutableTexts() {
    QCOMPARE(ProcessError::notExecutable(QStringLiteral("/bin/x")).errorDescription(),
             QStringLiteral("File not executable: /bin/x"));
    QCOMPARE(ProcessError::notExecutable(std::nullopt).errorDescription(),
             QStringLiteral("No launch path specified"));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_Process.moc"
