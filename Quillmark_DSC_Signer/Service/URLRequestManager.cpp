/*
 * Builds the shared parts of every service request. The HTTP session, the default headers, the
 * guest header map and the data-parsing error are each created lazily and kept for the manager's
 * lifetime. guestURL and fullURL turn API paths into URLs. handleJSONResponse and
 * handleDataResponse reduce a transport result to a JSON object and pass it to handleEnvelope.
 * handleEnvelope calls exactly one of success or failure depending on the reply's "status".
 */
#include "URLRequestManager.h"

#include "Bundle.h"
#include "ConnectionStatus.h"
#include "PreferredLanguage.h"
#include "QuillmarkDSCSignerTool.h"
#include "ServiceDomains.h"
#include "URLErrorCode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// Any value that is not a string, including a missing one, becomes "-", which keeps the User-Agent
// well formed.
QString infoText(const QString& key) {
    const QVariant value = Bundle::main().infoValue(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("-");
}

} // namespace

URLRequestManager::URLRequestManager(std::chrono::milliseconds requestTimeout)
    : m_requestTimeout(requestTimeout)
    , m_baseURL(ServiceDomains::defaultBaseURL()) {}

URLRequestManager::~URLRequestManager() = default;

// The session is created on first use with the time-out given to the constructor.
HTTPSession& URLRequestManager::sessionManager() {
    if (!m_session) {
        m_session = std::make_unique<HTTPSession>(m_requestTimeout);
    }
    return *m_session;
}

// "buildNum" is set only when the bundle has a build value. The User-Agent reads "Quillmark/<short
// version>(<build>)/<OS type>(<OS version>)", with "-" in place of a missing short version or
// build.
void URLRequestManager::buildHeaders(HTTPHeaders& headers) {
    const QVariant build = Bundle::main().infoValue(QStringLiteral("CFBundleVersion"));
    if (build.isValid()) {
        headers.set(QStringLiteral("buildNum"), build.toString());
    }
    headers.set(QStringLiteral("Accept-Language"), preferredLanguageTag());
    headers.set(QStringLiteral("User-Agent"),
                QStringLiteral("Quillmark/%1(%2)/%3(%4)")
                    .arg(infoText(QStringLiteral("CFBundleShortVersionString")),
                         infoText(QStringLiteral("CFBundleVersion")), QSysInfo::productType(),
                         QSysInfo::productVersion()));
    headers.set(QStringLiteral("requestFrom"), QStringLiteral("quillmarkmobilenative"));
}

// Built on first call; later calls return the same headers, including any changes callers made to
// them.
HTTPHeaders& URLRequestManager::defaultRequestHeader() {
    if (!m_defaultRequestHeader) {
        m_defaultRequestHeader.emplace();
        buildHeaders(*m_defaultRequestHeader);
    }
    return *m_defaultRequestHeader;
}

// Built from the same headers as the defaults, but stored as a plain name-to-value map. After
// setGuestRequestHeader, the given map is returned as it stands and nothing is rebuilt.
QMap<QString, QString>& URLRequestManager::guestRequestHeader() {
    if (!m_guestRequestHeader) {
        HTTPHeaders headers;
        buildHeaders(headers);
        m_guestRequestHeader.emplace();
        for (const auto& [name, value] : headers.entries()) {
            m_guestRequestHeader->insert(name, value);
        }
    }
    return *m_guestRequestHeader;
}

void URLRequestManager::setGuestRequestHeader(QMap<QString, QString> headers) {
    m_guestRequestHeader = std::move(headers);
}

// Created once, so every unreadable reply reports the same shared error object.
const QMErrorPtr& URLRequestManager::dataParsingError() {
    if (!m_dataParsingError) {
        m_dataParsingError = QMError::dataParsingError();
    }
    return m_dataParsingError;
}

QString URLRequestManager::guestURL(const QString& path, bool isHostApi) const {
    const QString mainDomain = ServiceDomains::mainDomain();
    // An empty main domain skips this branch, so every path is then treated as relative.
    if (!mainDomain.isEmpty() && path.contains(mainDomain)) {
        if (!ServiceDomains::isTrustedServiceURL(path)) {
            throw QMError(Bundle::main().localizedString(
                              QStringLiteral("sign.mobile.error.untrustedServiceAddress")),
                          QMErrorType::generalError, URLErrorCode::badURL);
        }
        return path;
    }
    QString apiPath = path;
    if (isHostApi) {
        // replace() rewrites every occurrence. For example,
        // "/api/v1/guest/requests/r/actions/a/gethash" becomes
        // "/api/v1/host/requests/r/actions/a/gethash".
        apiPath.replace(QStringLiteral("api/v1/guest"), QStringLiteral("api/v1/host"));
    }
    // Uses the tool's process-wide base URL, not m_baseURL.
    return QuillmarkDSCSignerTool::shared().baseURL() + apiPath;
}

QString URLRequestManager::fullURL(const QString& path) const {
    // A path that contains any service domain anywhere is returned unchanged, whatever its scheme.
    for (const QString& domain : ServiceDomains::allDomains()) {
        if (path.contains(domain)) {
            return path;
        }
    }
    return m_baseURL + path;
}

void URLRequestManager::handleEnvelope(const QVariantMap& object, bool rawReply,
                                       const Success& success, const Failure& failure) {
    // A raw reply skips the status check and goes to success as it is.
    if (rawReply) {
        success(object);
        return;
    }
    const QVariant statusValue = object.value(QStringLiteral("status"));
    // A missing or non-string status counts as a failure.
    const QString status = statusValue.typeId() == QMetaType::QString ? statusValue.toString()
                                                                      : QStringLiteral("failure");
    if (status == QLatin1String("success")) {
        success(object);
        return;
    }
    const QVariant messageValue = object.value(QStringLiteral("message"));
    const QString message =
        messageValue.typeId() == QMetaType::QString ? messageValue.toString() : QString();
    const QVariant codeValue = object.value(QStringLiteral("code"));
    const bool integerCode =
        codeValue.typeId() == QMetaType::LongLong || codeValue.typeId() == QMetaType::ULongLong;
    // The code is taken only when it is a 64-bit integer. For example,
    // {"status":"failure","code":"12"} fails with the localized data error text and code 0,
    // because "12" is a string.
    failure(std::make_shared<QMError>(
        message.isEmpty()
            ? Bundle::main().localizedString(QStringLiteral("sign.mobile.error.dataError"))
            : message,
        QMErrorType::dataParsingError, integerCode ? codeValue.toLongLong() : 0));
}

void URLRequestManager::handleJSONResponse(const HTTPSession::JSONResult& reply, bool rawReply,
                                           const Success& success, const Failure& failure) {
    if (reply.error) {
        failure(QMError::fromError(*reply.error));
        return;
    }
    // A reply that is an array or a scalar fails with the shared data-parsing error.
    if (reply.value.typeId() != QMetaType::QVariantMap) {
        failure(dataParsingError());
        return;
    }
    handleEnvelope(reply.value.toMap(), rawReply, success, failure);
}

void URLRequestManager::handleDataResponse(const std::optional<QByteArray>& bytes,
                                           const std::optional<HTTPError>& error, bool rawReply,
                                           const Success& success, const Failure& failure) {
    if (error) {
        failure(QMError::fromError(*error));
        return;
    }
    // No fragments here: only an object or an array is JSON to this reader.
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
    if (!document.isObject()) {
        failure(QMError::generalError());
        return;
    }
    handleEnvelope(document.object().toVariantMap(), rawReply, success, failure);
}

// Reads the process-wide connection status rather than any state of this manager.
bool URLRequestManager::isNetworkAvailable() const {
    return ConnectionStatus::shared().isNetworkAvailable();
}
