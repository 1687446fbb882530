/*
 * Tests the stream returned by URLSession::downloadTask against a local HTTPS test server,
 * checking which elements the stream yields, which error it ends with, and what remains in the
 * folder afterwards. Each test routes a scripted response, makes a session that trusts the
 * server's test CA through its configuration, and starts a download into a fresh temporary folder.
 * It hands the stream to collect, which drains it on every changed signal until it ends. QTRY
 * macros spin the event loop until then, and errorAs rethrows the stored exception to check its
 * type, domain and code. initTestCase starts the server once, and init gives each test a new
 * folder and clears the server's recorded requests.
 */
#include "AUError.h"
#include "DownloadStream.h"
#include "HttpsTestServer.h"
#include "PlatformError.h"
#include "URLRequestProxy.h"
#include "URLSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Kestrune;

namespace {

// Takes every element of a stream until its end, as the updater does. The consumer owns the
// stream; the connection to it must not, or stream and connection keep each other alive.
struct Collected {
    // The only strong reference the test holds: the queued connection captures a raw pointer, so
    // the stream lives exactly as long as this struct.
    QSharedPointer<DownloadStream> stream;
    // Elements in the order next() returned them, across every drain.
    QList<DownloadingState> elements;
    // Set once, by the first drain that finds the stream at its end.
    bool ended = false;
    // Copied from the stream at its end; null means the stream ended without error.
    std::exception_ptr error;
};

// Stores the owning pointer before connecting, so the raw pointer in the lambda stays valid. Then
// it drains at once for elements already queued, and again on each changed signal.
void collect(const QSharedPointer<DownloadStream>& owned, Collected* out) {
    out->stream = owned;
    DownloadStream* stream = owned.data();
    // Captures the raw pointer, not owned: a shared pointer held by the connection would make the
    // connection own the stream it lives on.
    auto drain = [stream, out] {
        while (stream->hasNext()) {
            out->elements.append(stream->next());
        }
        // The ended guard keeps a later changed signal from overwriting the recorded error.
        if (stream->isAtEnd() && !out->ended) {
            out->ended = true;
            out->error = stream->error();
        }
    };
    // The stream is the context object, so the connection dies with it; the queued connection runs
    // drain from the event loop that the QTRY macros spin, never inside the emit.
    QObject::connect(stream, &DownloadStream::changed, stream, drain, Qt::QueuedConnection);
    // Picks up whatever downloadTask queued before the connection existed.
    drain();
}

// Rethrows the stored exception to match it against E, and returns null when there is no error or
// it has another type. The caught object dies at the end of its catch block, so a copy goes into
// keep, and the returned pointer lives as long as the caller's keep.
template <typename E> const E* errorAs(const std::exception_ptr& error, std::unique_ptr<E>* keep) {
    if (!error) {
        return nullptr;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        *keep = std::make_unique<E>(e);
        return keep->get();
    } catch (...) {
        return nullptr;
    }
}

// A file that cannot be opened reads as "<missing>", so a failed compare shows that marker instead
// of an empty array.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sends requests for a made-up host to the test server.
class ToServerProxy : public URLRequestProxy {
public:
    // Holds the test server's origin that replaces the made-up one.
    explicit ToServerProxy(QString origin)
        : m_origin(std::move(origin)) {}
    QString apply(const QString& text) const override {
        QString out = text;
        return out.replace(QStringLiteral("https://downloads.invalid"), m_origin);
    }
    using URLRequestProxy::apply;

private:
    QString m_origin;
};

// A writable folder on another file system than path's, or empty when there is none.
QString folderOnAnotherFileSystem(const QString& path) {
    // The device id of path, the file system to differ from; if stat fails there is nothing to
    // compare, so the result is empty.
    struct stat own = {};
    if (::stat(QFile::encodeName(path).constData(), &own) != 0) {
        return {};
    }
    // Candidates are tried in this order; the first on another device that is writable wins.
    for (const QString& candidate : {QStringLiteral("/dev/shm"), QStringLiteral("/run/user"),
                                     QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}) {
        struct stat other = {};
        // A different st_dev means a different file system, so a rename between the two cannot
        // work.
        if (::stat(QFile::encodeName(candidate).constData(), &other) == 0 &&
            other.st_dev != own.st_dev && QFileInfo(candidate).isWritable()) {
            return candidate;
        }
    }
    return {};
}

} // namespace

// QTest runs each private slot as a test in declaration order, calling init before each; a slot
// ending in _data supplies the rows for the test of the same name.
class TestDownloadStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void successYieldsProgressThenFinished();
    void errorStatusIsADownloadToo_data();
    void errorStatusIsADownloadToo();
    void undecodableBodyFails_data();
    void undecodableBodyFails();
    void existingFileIsNotReplaced();
    void missingFolderFails();
    void untrustedServerFails();
    void refusedConnectionFails();
    void cutOffTransferFails();
    void fileArrivesWithoutAConsumer();
    void progressFollowsTheBytes();
    void proxyRewritesTheRequest();
    void goneSessionStartsNothing();
    void sessionGoneMidTransferEndsTheStream();
    void saveLocationOnAnotherFileSystem();
    void redirects_data();
    void redirects();
    void limitsEndTheDownload_data();
    void limitsEndTheDownload();

private:
    // Builds a session from configuration, adding the test CA unless told not to.
    std::unique_ptr<URLSession> makeSession(bool trustTestCa = true,
                                            URLSession::Configuration configuration = {});

    // Started once in initTestCase and shared by every test; init clears only its recorded
    // requests.
    std::unique_ptr<qmtest::HttpsTestServer> m_server;
    // Replaced in init, and destroying the previous QTemporaryDir removes the previous test's
    // folder with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDownloadStream::initTestCase() {
    m_server = std::make_unique<qmtest::HttpsTestServer>();
    // If the server cannot listen, initTestCase fails and QTest runs none of the tests.
    QVERIFY(m_server->listen());
}

void TestDownloadStream::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // Clearing here makes requests() in each test count only that test's requests.
    m_server->clearRequests();
}

std::unique_ptr<URLSession> TestDownloadStream::makeSession(bool trustTestCa,
                                                           URLSession::Configuration configuration) {
    // The test CA is added only as an extra certificate of this session, and untrustedServerFails
    // passes false to go without it.
    if (trustTestCa) {
        configuration.additionalCaCertificates =
            QSslCertificate::fromPath(m_server->caCertificatePath());
    }
    return std::make_unique<URLSession>(configuration);
}

// A good download gives exactly one progress element, then one finished element carrying the save
// location and the response.
void TestDownloadStream::successYieldsProgressThenFinished() {
    m_server->route("GET", "/a.zip",
                    qmtest::ScriptedResponse::bytes("PK-archive", "application/zip"));
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    // A null proxy sends the request unchanged.
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr), &got);
    // QTRY_VERIFY spins the event loop until the condition holds or its default timeout of five
    // seconds runs out.
    QTRY_VERIFY(got.ended);
    QVERIFY(!got.error);
    QCOMPARE(got.elements.size(), 2);
    QCOMPARE(got.elements[0].kind, DownloadingState::Kind::progress);
    QVERIFY(got.elements[0].progress);
    QCOMPARE(got.elements[1].kind, DownloadingState::Kind::finished);
    QCOMPARE(got.elements[1].saveLocation, target);
    QCOMPARE(got.elements[1].response.statusCode, 200);
    QCOMPARE(readAll(target), QByteArray("PK-archive"));
    // The request went out as a plain GET of the source URL.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests()[0].method, QByteArray("GET"));
}

// Error statuses, each expected to count as a completed download.
void TestDownloadStream::errorStatusIsADownloadToo_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("401 without credentials to offer") << 401;
    QTest::newRow("403") << 403;
    QTest::newRow("422, a status Qt Network has no error of its own for") << 422;
    QTest::newRow("500") << 500;
    QTest::newRow("503") << 503;
}

// An error status does not fail the stream: the finished element carries the status, and the body
// is saved at the target like any file.
void TestDownloadStream::errorStatusIsADownloadToo() {
    QFETCH(int, status);
    m_server->route("GET", "/missing.zip",
                    qmtest::ScriptedResponse::bytes("<html>Not here</html>", "text/html", status));
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/missing.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    QVERIFY(!got.error);
    QCOMPARE(got.elements.size(), 2);
    QCOMPARE(got.elements[1].response.statusCode, status);
    QCOMPARE(readAll(target), QByteArray("<html>Not here</html>"));
}

// Each row pairs an encoding header with a body that cannot be decoded; the 404 row shows that a
// decoding failure fails the stream even where the status alone would not.
void TestDownloadStream::undecodableBodyFails_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<int>("status");
    // A gzip header, then bytes that are no deflate stream.
    QTest::newRow("gzip, status 200") << QByteArray("gzip") << 200;
    QTest::newRow("deflate, status 200") << QByteArray("deflate") << 200;
    QTest::newRow("gzip, status 404") << QByteArray("gzip") << 404;
}

void TestDownloadStream::undecodableBodyFails() {
    QFETCH(QByteArray, encoding);
    QFETCH(int, status);
    // The header bytes, then 4096 bytes of 0xff that no decoder accepts.
    qmtest::ScriptedResponse response = qmtest::ScriptedResponse::bytes(
        QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03") + QByteArray(4096, '\xff'),
        "application/zip", status);
    // The Content-Encoding header makes the client try to decode the body.
    response.headers.append({"Content-Encoding", encoding});
    m_server->route("GET", "/a.zip", response);
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    // Nothing lies at the save location as if it were the file: the transfer failed.
    QCOMPARE(got.elements.size(), 1);
    // Only the progress element arrived, with no finished element, and the error is
    // cannotDecodeContentData in the URL domain.
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->domain(), PlatformError::urlDomain);
    QCOMPARE(error->code(), int(PlatformError::cannotDecodeContentData));
    QVERIFY(!QFile::exists(target));
    // Hidden is included so that a leftover part file whose name starts with a dot would fail the
    // compare too.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// A file already at the target stays as it was: the stream ends with fileWriteFileExists after its
// progress element.
void TestDownloadStream::existingFileIsNotReplaced() {
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::bytes("new", "application/zip"));
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    // Writes "old" to the target before the download starts.
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    auto session = makeSession();
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    QCOMPARE(got.elements.size(), 1);
    QCOMPARE(got.elements[0].kind, DownloadingState::Kind::progress);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->domain(), PlatformError::cocoaDomain);
    QCOMPARE(error->code(), int(PlatformError::fileWriteFileExists));
    // The old content proves the download did not overwrite the file.
    QCOMPARE(readAll(target), QByteArray("old"));
}

// Missing parent folders are not created: the download ends with fileNoSuchFile.
void TestDownloadStream::missingFolderFails() {
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::bytes("x", "application/zip"));
    auto session = makeSession();
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")),
                                  m_dir->filePath(QStringLiteral("no/such/download.zip")), nullptr),
            &got);
    QTRY_VERIFY(got.ended);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->code(), int(PlatformError::fileNoSuchFile));
}

void TestDownloadStream::untrustedServerFails() {
    // The test CA is trusted only through the configuration: without it the download fails.
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::bytes("x", "application/zip"));
    // false leaves the test CA out of the session.
    auto session = makeSession(false);
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->domain(), PlatformError::urlDomain);
    QCOMPARE(error->code(), int(PlatformError::secureConnectionFailed));
    QVERIFY(!QFile::exists(target));
    // The TLS handshake failed before any HTTP request reached the server.
    QVERIFY(m_server->requests().isEmpty());
}

// Listens on a free local port, keeps its number and closes it, so the download connects to a port
// where nothing listens.
void TestDownloadStream::refusedConnectionFails() {
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto session = makeSession();
    Collected got;
    collect(session->downloadTask(QStringLiteral("https://127.0.0.1:%1/a.zip").arg(port),
                                  m_dir->filePath(QStringLiteral("download.zip")), nullptr),
            &got);
    QTRY_VERIFY(got.ended);
    // Even a connection that never opens yields its one progress element before the error.
    QCOMPARE(got.elements.size(), 1);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->code(), int(PlatformError::cannotConnectToHost));
}

// A connection that ends mid-response fails with networkConnectionLost and leaves no file at the
// target.
void TestDownloadStream::cutOffTransferFails() {
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::close());
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->domain(), PlatformError::urlDomain);
    QCOMPARE(error->code(), int(PlatformError::networkConnectionLost));
    QVERIFY(!QFile::exists(target));
}

// Nothing drains this stream, yet the file is written; the stream only holds its elements until
// someone reads them.
void TestDownloadStream::fileArrivesWithoutAConsumer() {
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::bytes("unread", "application/zip"));
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    auto stream = session->downloadTask(QUrl(m_server->url("/a.zip")), target, nullptr);
    QTRY_COMPARE(readAll(target), QByteArray("unread"));
    QVERIFY(stream->hasNext()); // the elements wait, unread
}

void TestDownloadStream::progressFollowsTheBytes() {
    // 65536 bytes, which slow sends in pieces of 8192, eight pieces in all.
    const QByteArray body(64 * 1024, 'z');
    m_server->route("GET", "/big.zip", qmtest::ScriptedResponse::slow(body, 8192, 5));
    auto session = makeSession();
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/big.zip")),
                                  m_dir->filePath(QStringLiteral("download.zip")), nullptr),
            &got);
    QTRY_VERIFY(!got.elements.isEmpty());
    // The QPointer turns null if the progress object is deleted, so checking it after the end
    // shows the stream still keeps it.
    QPointer<DownloadProgress> progress = got.elements[0].progress;
    QVERIFY(progress);
    QTRY_VERIFY(got.ended);
    QVERIFY(!got.error);
    QVERIFY(progress); // the stream keeps its progress object
    // At the end both counts equal the 65536 bytes of the body.
    QCOMPARE(progress->completedUnitCount(), qint64(body.size()));
    QCOMPARE(progress->totalUnitCount(), qint64(body.size()));
}

// The request names the made-up host; the proxy rewrites it to the test server, which sees the
// path /p.zip.
void TestDownloadStream::proxyRewritesTheRequest() {
    m_server->route("GET", "/p.zip", qmtest::ScriptedResponse::bytes("proxied", "application/zip"));
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl("https://downloads.invalid/p.zip"), target,
                                  std::make_shared<ToServerProxy>(m_server->origin())),
            &got);
    QTRY_VERIFY(got.ended);
    QVERIFY(!got.error);
    QCOMPARE(readAll(target), QByteArray("proxied"));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests()[0].path, QByteArray("/p.zip"));
}

void TestDownloadStream::goneSessionStartsNothing() {
    m_server->route("GET", "/a.zip", qmtest::ScriptedResponse::bytes("x", "application/zip"));
    auto session = makeSession();
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/a.zip")),
                                  m_dir->filePath(QStringLiteral("download.zip")), nullptr),
            &got);
    // The session goes before the event loop has run, so the stream ends with an AUError of kind
    // cancelled and without a single element.
    session.reset();
    QTRY_VERIFY(got.ended);
    std::unique_ptr<AUError> keep;
    const AUError* error = errorAs<AUError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->kind(), AUError::Kind::cancelled);
    QVERIFY(got.elements.isEmpty());
    // Waits 100 ms so that any request sent late would have reached the server.
    QTest::qWait(100);
    QVERIFY(m_server->requests().isEmpty());
}

void TestDownloadStream::sessionGoneMidTransferEndsTheStream() {
    // The stall route holds the request open, so the transfer is still running when the session
    // goes.
    m_server->route("GET", "/stall.zip", qmtest::ScriptedResponse::stall());
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/stall.zip")), target, nullptr), &got);
    // Waiting for the request first makes sure the transfer has begun; the error is then
    // PlatformError cancelled rather than the AUError of goneSessionStartsNothing.
    QVERIFY(m_server->waitForRequests(1));
    session.reset();
    QTRY_VERIFY(got.ended);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->code(), int(PlatformError::cancelled));
    QVERIFY(!QFile::exists(target));
}

void TestDownloadStream::saveLocationOnAnotherFileSystem() {
    // The program's temporary folder on one file system, the caller's save location on another:
    // no rename can cross between them.
    const QString elsewhere = folderOnAnotherFileSystem(m_dir->path());
    if (elsewhere.isEmpty()) {
        QSKIP("no second file system to put the temporary folder on");
    }
    QTemporaryDir tmp(elsewhere + QStringLiteral("/kestrune-tmp-XXXXXX"));
    QVERIFY(tmp.isValid());
    // The old TMPDIR is kept and put back by the scope guard on every exit, including an early
    // return from a failing check.
    const QByteArray previousTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", previousTmp); });
    // QDir::tempPath follows TMPDIR here, so this confirms the temporary folder now lies on the
    // other file system.
    QCOMPARE(QDir::tempPath(), tmp.path());

    // 204800 bytes in pieces of 16384, thirteen pieces, the last one half full.
    const QByteArray body(200 * 1024, 'k');
    m_server->route("GET", "/far.zip", qmtest::ScriptedResponse::slow(body, 16384, 5));
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/far.zip")), target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    QVERIFY(!got.error);
    QCOMPARE(got.elements.size(), 2);
    QCOMPARE(got.elements[1].saveLocation, target);
    QCOMPARE(readAll(target), body);
    // Nothing of the transfer is left in either place.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Only the finished file stays in the target folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("download.zip")});
}

// Each row adds one thing to the request, or sends the redirect to plain HTTP, and followed says
// whether the download may reach the other origin.
void TestDownloadStream::redirects_data() {
    QTest::addColumn<QByteArray>("header"); // a header field the request carries; empty: none
    QTest::addColumn<bool>("userInfo");
    QTest::addColumn<bool>("toPlainHttp");
    QTest::addColumn<bool>("followed");

    QTest::newRow("plain request follows to another HTTPS origin")
        << QByteArray() << false << false << true;
    QTest::newRow("authorization stays on its origin")
        << QByteArray("Authorization") << false << false << false;
    QTest::newRow("any header field stays on its origin")
        << QByteArray("X-Api-Key") << false << false << false;
    QTest::newRow("user info stays on its origin") << QByteArray() << true << false << false;
    QTest::newRow("never to plain HTTP") << QByteArray() << false << true << false;
}

void TestDownloadStream::redirects() {
    QFETCH(QByteArray, header);
    QFETCH(bool, userInfo);
    QFETCH(bool, toPlainHttp);
    QFETCH(bool, followed);
    // Another origin: the same host on another port.
    qmtest::HttpsTestServer other;
    QVERIFY(other.listen());
    other.route("GET", "/moved.zip", qmtest::ScriptedResponse::bytes("moved", "application/zip"));
    QString location = other.url(QStringLiteral("/moved.zip"));
    // Only the scheme changes; the other server still speaks HTTPS.
    if (toPlainHttp) {
        location.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    }
    // A 302 with no body, pointing Location at the other server.
    qmtest::ScriptedResponse redirect = qmtest::ScriptedResponse::empty(302);
    redirect.headers.append({"Location", location.toUtf8()});
    m_server->route("GET", "/redirect.zip", redirect);

    QUrl url(m_server->url("/redirect.zip"));
    if (userInfo) {
        url.setUserInfo(QStringLiteral("deploy:s3cret"));
    }
    URLRequest request(url);
    if (!header.isEmpty()) {
        // The header field carries a secret value that must not travel to the other origin.
        request.headerFields.append({header, "s3cret"});
    }
    auto session = makeSession();
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    Collected got;
    collect(session->downloadTask(request, target, nullptr), &got);
    QTRY_VERIFY(got.ended);
    // The first server got exactly one request in every row.
    QCOMPARE(m_server->requests().size(), 1);
    if (followed) {
        QVERIFY(!got.error);
        QCOMPARE(readAll(target), QByteArray("moved"));
        QCOMPARE(other.requests().size(), 1);
        // The finished element's response carries the URL the redirect led to, not the one
        // requested.
        QCOMPARE(got.elements[1].response.url, QUrl(location));
    } else {
        std::unique_ptr<PlatformError> keep;
        const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
        QVERIFY(error);
        QCOMPARE(error->domain(), PlatformError::urlDomain);
        QVERIFY(!QFile::exists(target));
        // The other origin never heard of the request.
        QVERIFY(other.requests().isEmpty());
        // Not even a connection or TLS handshake reached the other server, so the redirect was
        // refused before connecting.
        QCOMPARE(other.connectionCount() + other.failedHandshakeCount(), 0);
    }
}

// Each row gives how the body is delivered, the limits to set, and the error domain, code and
// description text expected.
void TestDownloadStream::limitsEndTheDownload_data() {
    QTest::addColumn<QString>("delivery"); // "announced", "unannounced" (no length) or "trickle"
    QTest::addColumn<qint64>("maximumSize");
    QTest::addColumn<qint64>("minimumFreeSpace");
    QTest::addColumn<double>("deadline");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Passed for maximumSize in rows that test another limit.
    const qint64 noLimit = -1;
    // More free space than any disk has: every byte is one too many.
    const qint64 everything = qint64(1) << 60;
    // 1 << 20 is 1048576, the number the description must contain; the 4194304-byte body is four
    // times that.
    QTest::newRow("announced length beyond the limit")
        << "announced" << qint64(1 << 20) << qint64(0) << 0.0 << PlatformError::urlDomain
        << int(PlatformError::dataLengthExceedsMaximum) << "larger than the limit of 1048576";
    QTest::newRow("unannounced length beyond the limit")
        << "unannounced" << qint64(1 << 20) << qint64(0) << 0.0 << PlatformError::urlDomain
        << int(PlatformError::dataLengthExceedsMaximum) << "larger than the limit of 1048576";
    QTest::newRow("announced length beyond the free space")
        << "announced" << noLimit << everything << 0.0 << PlatformError::cocoaDomain
        << int(PlatformError::fileWriteOutOfSpace) << "not enough disk space";
    QTest::newRow("unannounced length beyond the free space")
        << "unannounced" << noLimit << everything << 0.0 << PlatformError::cocoaDomain
        << int(PlatformError::fileWriteOutOfSpace) << "not enough disk space";
    // A deadline of 1.5 seconds; the description must name it.
    QTest::newRow("server trickling past the deadline")
        << "trickle" << noLimit << qint64(0) << 1.5 << PlatformError::urlDomain
        << int(PlatformError::timedOut) << "did not finish within 1.5 seconds";
}

void TestDownloadStream::limitsEndTheDownload() {
    QFETCH(QString, delivery);
    QFETCH(qint64, maximumSize);
    QFETCH(qint64, minimumFreeSpace);
    QFETCH(double, deadline);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, text);
    // 4 << 20 is 4194304 bytes.
    const QByteArray body(4 << 20, 'z');
    qmtest::ScriptedResponse response =
        delivery == QLatin1String("trickle")
            ? qmtest::ScriptedResponse::slow(QByteArray(600, 'z'), 1, 100)
            : qmtest::ScriptedResponse::bytes(body, "application/zip");
    // Only the unannounced rows leave out the length; the trickle announces it.
    response.contentLength = delivery != QLatin1String("unannounced");
    m_server->route("GET", "/big.zip", response);
    URLSession::Configuration configuration;
    configuration.maximumDownloadSize = maximumSize;
    configuration.minimumFreeSpace = minimumFreeSpace;
    // Only the trickle row sets a deadline; the other rows pass 0.0.
    configuration.timeoutIntervalForResource = deadline;
    auto session = makeSession(true, configuration);
    const QString target = m_dir->filePath(QStringLiteral("download.zip"));
    QElapsedTimer clock;
    clock.start();
    Collected got;
    collect(session->downloadTask(QUrl(m_server->url("/big.zip")), target, nullptr), &got);
    // Twenty seconds instead of the default five, for the time the 4 MiB body and the limits take.
    QTRY_VERIFY_WITH_TIMEOUT(got.ended, 20000);
    std::unique_ptr<PlatformError> keep;
    const PlatformError* error = errorAs<PlatformError>(got.error, &keep);
    QVERIFY(error);
    QCOMPARE(error->domain(), domain);
    QCOMPARE(error->code(), code);
    QVERIFY2(error->description().contains(text), qPrintable(error->description()));
    // Only the progress element arrived, and the stream never finished.
    QCOMPARE(got.elements.size(), 1);
    // Nothing of the download stays: neither the file nor its part.
    QTRY_COMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot),
                 QStringList());
    if (deadline > 0) {
        // The trickle would take a minute; the deadline ends it.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }
}

// Runs the tests under a QCoreApplication; the moc include is required because a Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestDownloadStream)
#include "tst_DownloadStream.moc"
