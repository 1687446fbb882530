/*
 * Exercises the three ways a URLRequest takes a proxy (applyWithThrowing, the optional-returning
 * apply and applyOrOriginal), then URLRequestConvertible's sources and the texts and body readers
 * of CRTHTTPError. HostProxy overrides only the text form, so the tests can see the request form
 * go through it. BrokenProxy fails in three ways, so the throwing form can be checked to pass each
 * failure on while the other two swallow it. postRequest sets every field away from its default,
 * so one comparison tells a kept request from a rebuilt one.
 */
#include "CRTHTTPError.h"
#include "Release.h"
#include "URLRequestConvertible.h"
#include "URLRequestProxy.h"

#include <QTest>

#include <stdexcept>

using namespace Kestrune;

namespace {

// Overrides only the text form: moves one host's addresses to another.
class HostProxy : public URLRequestProxy {
public:
    // Overriding this overload hides the base's other apply overloads, and the using-declaration
    // below brings them back; without it the proxy.apply(QUrl) call in the tests would not
    // compile.
    QString apply(const QString& text) const override {
        QString out = text;
        return out.replace(QStringLiteral("https://old.example.com/"),
                           QStringLiteral("https://new.example.com/"));
    }
    using URLRequestProxy::apply;
};

// Fails in one of the ways a proxy can: text that is no URL, or an exception of its own.
class BrokenProxy : public URLRequestProxy {
public:
    // notAUrl returns text the request form cannot read as a URL, ownException throws a
    // std::runtime_error, and notAnException throws a plain int, which is not derived from
    // std::exception.
    enum class Failure { notAUrl, ownException, notAnException };
    explicit BrokenProxy(Failure failure)
        : m_failure(failure) {}
    QString apply(const QString&) const override {
        switch (m_failure) {
        case Failure::notAUrl:
            break;
        case Failure::ownException:
            throw std::runtime_error("proxy configuration missing");
        case Failure::notAnException:
            throw 42;
        }
        return QStringLiteral("::not a url::");
    }
    using URLRequestProxy::apply;

private:
    Failure m_failure;
};

// Each field differs from what a fresh request gets here (GET, no headers, no body, 60 s,
// PreferNetwork), so a result compared against it shows whether a form kept or rebuilt the
// request.
URLRequest postRequest(const QUrl& url) {
    URLRequest request(url);
    request.httpMethod = "POST";
    request.headerFields = {{"X-Token", "abc"}};
    request.httpBody = "a=1";
    request.timeoutInterval = 5;
    request.cachePolicy = QNetworkRequest::AlwaysNetwork;
    return request;
}

URLResponse response(const QUrl& url) {
    URLResponse r;
    r.url = url;
    r.statusCode = 404;
    r.headerFields = {{"Content-Type", "application/json"}};
    return r;
}

} // namespace

class TestURLRequestProxy : public QObject {
    Q_OBJECT
private slots:
    void baseRequestFormBuildsAFreshRequest();
    void requestWithoutUrlFails();
    void textFormOverrideReachesRequestForm();
    void failingProxyLeavesRequestUnchanged_data();
    void failingProxyLeavesRequestUnchanged();
    void applyOrOriginalWithoutProxy();
    void convertibleSources();
    void httpErrorTexts_data();
    void httpErrorTexts();
    void httpErrorBody();
};

// The base proxy's request form keeps only the URL, query included, and resets the rest, so
// postRequest's POST, header, body, 5 s timeout and AlwaysNetwork are all gone.
void TestURLRequestProxy::baseRequestFormBuildsAFreshRequest() {
    const URLRequestProxy proxy;
    const URLRequest out = postRequest(QUrl("https://example.com/a?b=1")).applyWithThrowing(proxy);
    QCOMPARE(out.url, QUrl("https://example.com/a?b=1"));
    QCOMPARE(out.httpMethod, QByteArray("GET"));
    QVERIFY(out.headerFields.isEmpty());
    QVERIFY(out.httpBody.isEmpty());
    QCOMPARE(out.timeoutInterval, 60.0);
    QCOMPARE(out.cachePolicy, QNetworkRequest::PreferNetwork);
}

void TestURLRequestProxy::requestWithoutUrlFails() {
    const URLRequestProxy proxy;
    URLRequest noUrl;
    noUrl.httpMethod = "PUT";
    // A default-built request has no URL, so the throwing form raises AUProxyError, apply gives no
    // value, and applyOrOriginal hands back the request with its PUT intact.
    QVERIFY_THROWS_EXCEPTION(AUProxyError, noUrl.applyWithThrowing(proxy));
    QVERIFY(!noUrl.apply(&proxy).has_value());
    const URLRequest original = noUrl.applyOrOriginal(&proxy);
    QCOMPARE(original.httpMethod, QByteArray("PUT"));
}

// A matching URL comes out rewritten from both the QUrl form and applyOrOriginal, which shows that
// both route through the overridden apply(const QString&).
void TestURLRequestProxy::textFormOverrideReachesRequestForm() {
    const HostProxy proxy;
    QCOMPARE(proxy.apply(QUrl("https://old.example.com/x.zip")),
             QUrl("https://new.example.com/x.zip"));
    const URLRequest out =
        URLRequest(QUrl("https://old.example.com/x.zip")).applyOrOriginal(&proxy);
    QCOMPARE(out.url, QUrl("https://new.example.com/x.zip"));
    // Other hosts pass unchanged.
    QCOMPARE(URLRequest(QUrl("https://other.example.com/x")).apply(proxy).url,
             QUrl("https://other.example.com/x"));
}

void TestURLRequestProxy::failingProxyLeavesRequestUnchanged_data() {
    QTest::addColumn<int>("failure");
    QTest::newRow("rewritten text is no URL") << int(BrokenProxy::Failure::notAUrl);
    QTest::newRow("the proxy's own exception") << int(BrokenProxy::Failure::ownException);
    QTest::newRow("a thrown value that is no exception")
        << int(BrokenProxy::Failure::notAnException);
}

void TestURLRequestProxy::failingProxyLeavesRequestUnchanged() {
    QFETCH(int, failure);
    const BrokenProxy proxy{BrokenProxy::Failure(failure)};
    const URLRequest request = postRequest(QUrl("https://example.com/a"));
    // The throwing form passes on whatever the proxy threw; the optional forms drop it.
    bool thrown = false;
    // Each handler sets thrown only when the caught type matches the row. A failure that surfaces
    // as the wrong type leaves thrown false, and a type none of these catch leaves the test
    // function by exception.
    try {
        request.applyWithThrowing(proxy);
    } catch (const AUProxyError&) {
        thrown = BrokenProxy::Failure(failure) == BrokenProxy::Failure::notAUrl;
    } catch (const std::runtime_error&) {
        thrown = BrokenProxy::Failure(failure) == BrokenProxy::Failure::ownException;
    } catch (int) {
        thrown = BrokenProxy::Failure(failure) == BrokenProxy::Failure::notAnException;
    }
    QVERIFY(thrown);
    QVERIFY(!request.apply(&proxy).has_value());
    const URLRequest out = request.applyOrOriginal(&proxy);
    QCOMPARE(out.httpMethod, QByteArray("POST"));
    QCOMPARE(out.httpBody, QByteArray("a=1"));
}

void TestURLRequestProxy::applyOrOriginalWithoutProxy() {
    const URLRequest request = postRequest(QUrl("https://example.com/a"));
    // A null proxy is no error: apply gives no value, and applyOrOriginal returns the request
    // field for field.
    QVERIFY(!request.apply(static_cast<const URLRequestProxy*>(nullptr)).has_value());
    const URLRequest out = request.applyOrOriginal(nullptr);
    QCOMPARE(out.url, request.url);
    QCOMPARE(out.httpMethod, QByteArray("POST"));
    QCOMPARE(out.headerFields, request.headerFields);
    QCOMPARE(out.httpBody, request.httpBody);
    QCOMPARE(out.timeoutInterval, 5.0);
    QCOMPARE(out.cachePolicy, QNetworkRequest::AlwaysNetwork);
}

void TestURLRequestProxy::convertibleSources() {
    const URLRequest fromUrl = URLRequestConvertible(QUrl("https://example.com/u")).request();
    QCOMPARE(fromUrl.url, QUrl("https://example.com/u"));
    QCOMPARE(fromUrl.timeoutInterval, 60.0);
    QCOMPARE(fromUrl.httpMethod, QByteArray("GET"));

    const URLRequest fromText =
        URLRequestConvertible(QStringLiteral("https://example.com/t")).request();
    QCOMPARE(fromText.url, QUrl("https://example.com/t"));
    QCOMPARE(fromText.timeoutInterval, 60.0);
    // Text that does not parse gives a request with an invalid URL rather than an exception.
    QVERIFY(!URLRequestConvertible(QStringLiteral("http://exa mple.com/")).request().url.isValid());

    const URLRequest own = URLRequestConvertible(postRequest(QUrl("https://e.com/p"))).request();
    QCOMPARE(own.httpMethod, QByteArray("POST"));
    QCOMPARE(own.timeoutInterval, 5.0);
    QCOMPARE(own.headerFields.size(), 1);
}

void TestURLRequestProxy::httpErrorTexts_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("text");
    // As the rows show, 401 reads "Unauthorized (" plus the URL with no closing parenthesis. Other
    // statuses read "Invalid HTTP response (status) for URL.", and an empty URL is written as nil.
    QTest::newRow("401 has no closing parenthesis")
        << 401 << QUrl("https://example.com/a") << "Unauthorized (https://example.com/a";
    QTest::newRow("404") << 404 << QUrl("https://example.com/a")
                         << "Invalid HTTP response (404) for https://example.com/a.";
    QTest::newRow("no URL") << 500 << QUrl() << "Invalid HTTP response (500) for nil.";
}

void TestURLRequestProxy::httpErrorTexts() {
    QFETCH(int, status);
    QFETCH(QUrl, url);
    QFETCH(QString, text);
    const CRTHTTPError error = CRTHTTPError::badStatusCode(status, "body", response(url));
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(QString::fromUtf8(error.what()), text);
}

void TestURLRequestProxy::httpErrorBody() {
    const QUrl url("https://example.com/releases");
    const CRTHTTPError json =
        CRTHTTPError::badStatusCode(404,
                                    R"({"version": "1", "prerelease": false, "assets": [], )"
                                    R"("body": "", "name": "", "html_url": ""})",
                                    response(url));
    // A JSON body gives a failure reason and a parsed document. This object has the fields Release
    // needs, so decoding yields version "1".
    QVERIFY(json.failureReason().has_value());
    QVERIFY(json.jsonDictionary().has_value());
    QVERIFY(json.jsonDictionary()->isObject());
    QCOMPARE(json.decodeResponse<Release>()->version, QStringLiteral("1"));
    QVERIFY(json.description().startsWith(QStringLiteral("<NSHTTPResponse> {")));
    QVERIFY(json.description().contains(QStringLiteral("\"Status Code\" = 404;")));
    QVERIFY(json.description().contains(QStringLiteral("URL = \"https://example.com/releases\";")));
    QVERIFY(
        json.description().contains(QStringLiteral("\"Content-Type\" = \"application/json\";")));

    const CRTHTTPError binary =
        CRTHTTPError::badStatusCode(500, QByteArray("\xff\xfe\x00", 3), response(QUrl()));
    // Bytes that are not valid UTF-8 give no failure reason, no JSON and no decoded value;
    // description shows only their count, and with an empty URL it has no URL line.
    QVERIFY(!binary.failureReason().has_value());
    QVERIFY(!binary.jsonDictionary().has_value());
    QVERIFY(!binary.decodeResponse<Release>().has_value());
    QVERIFY(binary.description().contains(QStringLiteral("Body = \"3 bytes\";")));
    QVERIFY(!binary.description().contains(QStringLiteral("URL =")));

    const CRTHTTPError array = CRTHTTPError::badStatusCode(400, "[1, 2]", response(url));
    QVERIFY(array.jsonDictionary()->isArray());
    QVERIFY(!array.decodeResponse<Release>().has_value());
}

QTEST_GUILESS_MAIN(TestURLRequestProxy)
#include "tst_URLRequestProxy.moc"
