/*
 * Tests the updater's logging and error helpers. aulog output is caught by a Qt message handler
 * that appends category and message to a shared list. The tests check the entry format, the texts
 * of each AUError kind, and how isCancelled sorts stored exceptions. init clears the list and
 * installs the handler. cleanup removes the handler and switches AULog::printLog off again, so
 * each test starts with logging off.
 */
#include "AUError.h"
#include "AULog.h"
#include "PlatformError.h"

#include <QMutex>
#include <QTest>

using namespace Kestrune;

// Needed so std::exception_ptr can be a QTest data column in cancellation_data.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

struct Entry {
    QString category;
    QString message;
};

// The mutex guards the list, because a message handler may be called from any thread that logs.
QMutex entriesMutex;
QList<Entry> entries;

// The message type is ignored; only the category and text are kept for comparison.
void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    QMutexLocker lock(&entriesMutex);
    entries.append({QString::fromUtf8(context.category), message});
}

// An error that answers the cancellation question itself, through CancellableError, with no
// transfer code involved.
class Cancellable : public std::exception, public CancellableError {
public:
    explicit Cancellable(bool cancelled)
        : m_cancelled(cancelled) {}
    bool isCancelled() const override { return m_cancelled; }

private:
    bool m_cancelled;
};

// Says no to the cancellation test although it is also a cancelled transfer: its own answer must
// decide before the later tests are consulted.
class CancellableTransfer : public PlatformError, public CancellableError {
public:
    // Built with the URL domain and cancelled code, which the "cancelled transfer" row shows to
    // count as cancelled on its own.
    CancellableTransfer()
        : PlatformError(PlatformError::urlDomain, PlatformError::cancelled, QStringLiteral("c")) {}
    bool isCancelled() const override { return false; }
};

} // namespace

class TestAULog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writesNothingWhileSwitchedOff();
    void entryFormat_data();
    void entryFormat();
    void errorTexts_data();
    void errorTexts();
    void cancellation_data();
    void cancellation();
};

void TestAULog::init() {
    entries.clear();
    qInstallMessageHandler(capture);
}

void TestAULog::cleanup() {
    qInstallMessageHandler(nullptr);
    AULog::printLog = false;
}

// Relies on printLog starting off; cleanup switches it off after every test.
void TestAULog::writesNothingWhileSwitchedOff() {
    QVERIFY(!AULog::printLog);
    aulog({QStringLiteral("notice: AppUpdater downloaded:"), QStringLiteral("https://x/y")},
          QStringLiteral("/src/Kestrune/AppUpdater/AppUpdater.cpp"),
          QStringLiteral("update(with:)"));
    QVERIFY(entries.isEmpty());
}

// The rows show the entry layout. It starts with the file's base name and the function, and ": "
// follows them. Each item is then added after one more space, which gives two spaces before the
// first item and a single trailing space when there are none. Base names: leading dots are
// removed, then the name is cut at its first dot, so "/src/NSURLSession+Coroutine.generated.cpp"
// gives "NSURLSession+Coroutine" and "..hidden.cpp" gives "hidden".
void TestAULog::entryFormat_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two spaces after the colon")
        << "/src/Kestrune/AppUpdater/AppUpdater.cpp"
        << QStringList{"notice: AppUpdater downloaded:", "https://example.com/a.zip"}
        << "AppUpdater.update(with:):  notice: AppUpdater downloaded: https://example.com/a.zip";
    QTest::newRow("base name ends at the first dot")
        << "/src/NSURLSession+Coroutine.generated.cpp" << QStringList{"downloadTask"}
        << "NSURLSession+Coroutine.update(with:):  downloadTask";
    QTest::newRow("leading dots are dropped")
        << "..hidden.cpp" << QStringList{"x"} << "hidden.update(with:):  x";
    QTest::newRow("no items, empty message") << "A.cpp" << QStringList{} << "A.update(with:): ";
}

void TestAULog::entryFormat() {
    QFETCH(QString, file);
    QFETCH(QStringList, items);
    QFETCH(QString, expected);
    AULog::printLog = true;
    aulog(items, file, QStringLiteral("update(with:)"));
    QCOMPARE(entries.size(), 1);
    // The category stays the same whatever file the entry names.
    QCOMPARE(entries[0].category, QStringLiteral("com.quillmark.dscsigner.kestrune.main"));
    QCOMPARE(entries[0].message, expected);
}

// Each kind must produce the same text through errorDescription, debugDescription and what().
void TestAULog::errorTexts_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    using K = AUError::Kind;
    QTest::newRow("invalidCallingConvention")
        << int(K::invalidCallingConvention)
        << "A closure was called with an invalid calling convention, probably (nil, nil)";
    QTest::newRow("returnedSelf") << int(K::returnedSelf) << "A promise handler returned itself";
    QTest::newRow("cancelled") << int(K::cancelled) << "The asynchronous sequence was cancelled";
    QTest::newRow("emptySequence")
        << int(K::emptySequence) << "The first or last element was requested for an empty sequence";
}

void TestAULog::errorTexts() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    const AUError error(static_cast<AUError::Kind>(kind));
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(error.debugDescription(), text);
    QCOMPARE(QString::fromUtf8(error.what()), text);

    // The mapping failures name the type without its namespace and end with the value.
    QCOMPARE(AUError::flatMap(QStringLiteral("42"), QStringLiteral("Kestrune::Release"))
                 .errorDescription(),
             QStringLiteral("Could not `flatMap<Release>`: 42"));
    QCOMPARE(
        AUError::compactMap(QStringLiteral("nil"), QStringLiteral("QString")).debugDescription(),
        QStringLiteral("Could not `compactMap<QString>`: nil"));
    QVERIFY(!AUError(AUError::Kind::badInput).errorDescription().isEmpty());
    QVERIFY(!AUError(AUError::Kind::noWinner).errorDescription().isEmpty());
}

void TestAULog::cancellation_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<bool>("cancelled");
    using K = AUError::Kind;
    // Every AUError kind except cancelled must report "not cancelled".
    for (K kind : {K::flatMap, K::invalidCallingConvention, K::returnedSelf, K::badInput,
                   K::emptySequence, K::noWinner}) {
        QTest::addRow("AUError %d", int(kind)) << std::make_exception_ptr(AUError(kind)) << false;
    }
    QTest::newRow("AUError cancelled") << std::make_exception_ptr(AUError(K::cancelled)) << true;
    QTest::newRow("own answer yes") << std::make_exception_ptr(Cancellable(true)) << true;
    QTest::newRow("own answer no") << std::make_exception_ptr(Cancellable(false)) << false;
    // The type says no even though its transfer code alone would mean cancelled, so its own answer
    // has to decide first.
    QTest::newRow("own answer decides before the transfer code")
        << std::make_exception_ptr(CancellableTransfer()) << false;
    QTest::newRow("cancelled transfer")
        << std::make_exception_ptr(
               PlatformError(PlatformError::urlDomain, PlatformError::cancelled, "c"))
        << true;
    QTest::newRow("timed-out transfer")
        << std::make_exception_ptr(
               PlatformError(PlatformError::urlDomain, PlatformError::timedOut, "t"))
        << false;
    QTest::newRow("user cancelled")
        << std::make_exception_ptr(
               PlatformError(PlatformError::cocoaDomain, PlatformError::userCancelled, "u"))
        << true;
    // In the store domain only code 2 counts as cancelled; code 1 in the next row does not.
    QTest::newRow("store payment cancelled")
        << std::make_exception_ptr(PlatformError("SKErrorDomain", 2, "s")) << true;
    QTest::newRow("store other") << std::make_exception_ptr(PlatformError("SKErrorDomain", 1, "s"))
                                 << false;
    // A plain standard exception, which carries neither of the markers above, is not cancelled.
    QTest::newRow("plain exception") << std::make_exception_ptr(std::runtime_error("x")) << false;
}

void TestAULog::cancellation() {
    QFETCH(std::exception_ptr, error);
    QFETCH(bool, cancelled);
    QCOMPARE(isCancelled(error), cancelled);
}

QTEST_GUILESS_MAIN(TestAULog)
#include "tst_AULog.moc"
