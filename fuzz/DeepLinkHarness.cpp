#include "FuzzHarness.h"

#include "QuillmarkAPIString.h"
#include "QuillmarkDSCSignerTool.h"
#include "ReceivedDocumentsRequestManager.h"
#include "SceneDelegate.h"
#include "ServiceDomains.h"

#include <QUrl>

// A deep link as the web page (or anyone who can make the user click a link) writes it: the
// query table, the request state it leaves, and the guest API address built from that state.
namespace qmfuzz {

namespace {

void setUp() {
    startApplication();
}

void checkTable(const QHash<QString, QString>& table) {
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        check(!it.key().contains(u'&') && !it.value().contains(u'&'),
              "a query key or value runs over a piece separator");
        check(!it.key().contains(u'#') && !it.value().contains(u'#'),
              "the fragment leaks into the query table");
        check(!it.key().contains(u'=') && !it.value().contains(u'='),
              "a query key or value holds its own separator");
        check(it.key() != QLatin1String("sign_id"), "sign_id is not renamed");
    }
}

QStringList decodedSegments(const QUrl& url) {
    return url.path(QUrl::FullyDecoded).split(u'/');
}

// The guest API address for the stored ids, when they pass the id check, must stay on the
// service's host and put each id into exactly one path segment of its own.
void checkGuestAddress(const QString& requestId, const QString& actionId) {
    if (!ReceivedDocumentsRequestManager::isSafePathComponent(requestId) ||
        !ReceivedDocumentsRequestManager::isSafePathComponent(actionId)) {
        return;
    }
    QString address;
    try {
        // Built after setUp: the manager reads the configuration when it is made.
        static const ReceivedDocumentsRequestManager manager;
        address = manager.guestURL(
            QuillmarkAPI::format(QuillmarkAPIString::getDocumentHash, requestId, actionId), false);
    } catch (const QMError&) {
        return; // refused as an address of its own: nothing is sent
    }
    const QUrl url(address);
    check(url.isValid(), "the guest API address is no URL");
    check(ServiceDomains::isTrustedServiceURL(url.toString(QUrl::FullyEncoded)),
          "the guest API address leaves the service's hosts");
    check(!url.hasQuery() && !url.hasFragment(),
          "the guest API path lands in a query or a fragment");
    const QUrl base(QuillmarkDSCSignerTool::shared().baseURL());
    const QStringList baseSegments = decodedSegments(base);
    const QStringList segments = decodedSegments(url);
    // The base URL's last path segment (empty without a path) is the one before "api".
    const qsizetype offset = base.path().isEmpty() ? 0 : baseSegments.size() - 1;
    const QString joint = base.path().isEmpty() ? QString() : baseSegments.last();
    const QStringList expected{joint,
                               QStringLiteral("api"),
                               QStringLiteral("v1"),
                               QStringLiteral("guest"),
                               QStringLiteral("requests"),
                               QString(),
                               QStringLiteral("actions"),
                               QString(),
                               QStringLiteral("gethash")};
    check(segments.size() == offset + expected.size(), "an id adds or removes a path segment");
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString& segment = segments.at(offset + i);
        if (i == 5 || i == 7) {
            check(segment != QLatin1String(".") && segment != QLatin1String(".."),
                  "an id is a dot segment");
        } else {
            check(segment == expected.at(i), "an id moves the API path");
        }
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    // Every input meets the state of a fresh program.
    tool.clearRequests();
    check(tool.setBaseURL(ServiceDomains::defaultBaseURL()), "the default base URL is refused");

    const QHash<QString, QString> table = SceneDelegate::parseQueryParameters(text);
    checkTable(table);

    SceneDelegate delegate;
    delegate.handleIncomingURL(text);

    check(ServiceDomains::isTrustedServiceURL(tool.baseURL()),
          "a deep link points the base URL away from the service");
    if (const auto& received = tool.receivedRequest()) {
        check(received->receivedRequestId == table.value(QStringLiteral("requestId")) &&
                  received->actionId == table.value(QStringLiteral("actionId")) &&
                  received->statelessAuth == table.value(QStringLiteral("statelessAuth")),
              "the received request is not the link's");
        checkGuestAddress(received->receivedRequestId.value_or(QString()),
                          received->actionId.value_or(QString()));
    }
    if (const auto& sent = tool.sentRequest()) {
        check(sent->requestId == table.value(QStringLiteral("id")),
              "the sent request is not the link's");
    }
    check(!tool.usbFileRequest(), "a deep link made a PDF request");

    const QString link = SceneDelegate::deepLinkFromArguments({QStringLiteral("prog"), text});
    check(link.isEmpty() || link == text, "the deep link among the arguments is altered");
}

} // namespace

const Harness& deepLinkHarness() {
    static const Harness harness{"deep-link", setUp, run};
    return harness;
}

} // namespace qmfuzz
