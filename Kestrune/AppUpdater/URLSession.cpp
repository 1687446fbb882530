#include "URLSession.h"

#include "AUError.h"
#include "AULog.h"
#include "PlatformError.h"
#include "URLRequestProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>

#include <chrono>
#include <sys/statvfs.h>

namespace Kestrune {

namespace {

const QString kFunction = QStringLiteral("downloadTask(with:to:proxy:)");

int urlErrorCode(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return PlatformError::cancelled;
    case QNetworkReply::TimeoutError:
        return PlatformError::timedOut;
    case QNetworkReply::HostNotFoundError:
        return PlatformError::cannotFindHost;
    case QNetworkReply::ConnectionRefusedError:
        return PlatformError::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
        return PlatformError::networkConnectionLost;
    case QNetworkReply::SslHandshakeFailedError:
        return PlatformError::secureConnectionFailed;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return PlatformError::notConnectedToInternet;
    case QNetworkReply::ProtocolUnknownError:
        return PlatformError::unsupportedURL;
    // What is left of it once the statuses are told apart: a body that does not decode.
    case QNetworkReply::UnknownContentError:
        return PlatformError::cannotDecodeContentData;
    default:
        return PlatformError::unknown;
    }
}

// Qt Network reports an HTTP error status as a reply error; the URL loading system does not,
// and neither does this stream. The error Qt Network gives for each status, as its HTTP reply
// maps them; NoError for a status it passes. Only this error for this status means "the server
// answered with a status": any other, such as a body that does not decode, is a failed
// transfer even when the status was 200.
QNetworkReply::NetworkError statusError(int status) {
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 400 && status < 500) {
            return QNetworkReply::UnknownContentError;
        }
        if (status >= 500 && status < 600) {
            return QNetworkReply::UnknownServerError;
        }
        return QNetworkReply::NoError;
    }
}

// The body could not be written beside the save location.
PlatformError storeError(const QString& saveLocation, const QString& reason) {
    if (!QFileInfo(QFileInfo(saveLocation).absolutePath()).isDir()) {
        return PlatformError(PlatformError::cocoaDomain, PlatformError::fileNoSuchFile,
                             QStringLiteral("The download could not be stored at %1 because its "
                                            "folder does not exist.")
                                 .arg(saveLocation));
    }
    return PlatformError(
        PlatformError::cocoaDomain, PlatformError::fileWriteUnknown,
        QStringLiteral("The download could not be stored at %1: %2").arg(saveLocation, reason));
}

// Free bytes for an unprivileged writer on path's disk; -1 when unknown. Asked before every
// write, so a plain statvfs rather than a look through the mount table.
qint64 availableBytes(const QString& path) {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0) {
        return -1;
    }
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

PlatformError diskSpaceError(const QString& saveLocation, qint64 needed, qint64 available) {
    return PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteOutOfSpace,
                         QStringLiteral("There is not enough disk space to store the download at "
                                        "%1: %2 bytes are needed, %3 are free.")
                             .arg(saveLocation)
                             .arg(needed)
                             .arg(available));
}

PlatformError moveError(const QString& saveLocation, const QString& reason) {
    if (QFileInfo::exists(saveLocation)) {
        return PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteFileExists,
                             QStringLiteral("The download could not be moved to %1 because an "
                                            "item with the same name already exists.")
                                 .arg(saveLocation));
    }
    return storeError(saveLocation, reason);
}

// One transfer: receives the body into a temporary file beside the save location and, once the
// server is done, moves it there; the move never crosses a file system, and the part file goes
// with the caller's folder. A child of its reply, which the session owns: a session that goes
// away mid-transfer takes the transfer with it, and the stream then ends as cancelled.
class Transfer : public QObject {
public:
    Transfer(QNetworkReply* reply, QString saveLocation, QSharedPointer<DownloadStream> stream,
             DownloadProgress* progress, const URLSession::Configuration& configuration)
        : QObject(reply)
        , m_reply(reply)
        , m_saveLocation(std::move(saveLocation))
        , m_stream(std::move(stream))
        , m_file(m_saveLocation + QStringLiteral(".part-XXXXXX"))
        , m_maximumSize(configuration.maximumDownloadSize)
        , m_minimumFreeSpace(configuration.minimumFreeSpace) {
        connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::announced);
        connect(reply, &QNetworkReply::readyRead, this, &Transfer::receive);
        connect(reply, &QNetworkReply::finished, this, &Transfer::complete);
        connect(reply, &QNetworkReply::downloadProgress, progress, &DownloadProgress::update);
        if (configuration.timeoutIntervalForResource > 0) {
            const double seconds = configuration.timeoutIntervalForResource;
            auto* deadline = new QTimer(this);
            deadline->setSingleShot(true);
            connect(deadline, &QTimer::timeout, this, [this, seconds] {
                failWith(PlatformError(
                    PlatformError::urlDomain, PlatformError::timedOut,
                    QStringLiteral("The download did not finish within %1 seconds.").arg(seconds)));
            });
            deadline->start(std::chrono::milliseconds(qint64(seconds * 1000)));
        }
    }

    ~Transfer() override {
        m_stream->finish(std::make_exception_ptr(PlatformError(
            PlatformError::urlDomain, PlatformError::cancelled, QStringLiteral("cancelled"))));
    }

private:
    // The headers: a length beyond the limit or the free space ends the transfer before any
    // byte of the body is written.
    void announced() {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        bool ok = false;
        const qint64 announcedSize = length.toLongLong(&ok);
        if (!m_failed && ok && announcedSize > 0) {
            admit(announcedSize);
        }
    }

    // Whether size more bytes may be written; ends the transfer when not.
    bool admit(qint64 size) {
        if (m_maximumSize >= 0 && m_written + size > m_maximumSize) {
            failWith(PlatformError(
                PlatformError::urlDomain, PlatformError::dataLengthExceedsMaximum,
                QStringLiteral("The download is larger than the limit of %1 bytes.")
                    .arg(m_maximumSize)));
            return false;
        }
        const qint64 available = availableBytes(QFileInfo(m_saveLocation).absolutePath());
        if (available >= 0 && available - size < m_minimumFreeSpace) {
            failWith(diskSpaceError(m_saveLocation, size + m_minimumFreeSpace, available));
            return false;
        }
        return true;
    }

    void receive() {
        if (m_failed) {
            return;
        }
        const QByteArray bytes = m_reply->readAll();
        if (bytes.isEmpty() || !admit(bytes.size())) {
            return;
        }
        if (!m_file.isOpen() && !m_file.open()) {
            fail(m_file.errorString());
            return;
        }
        if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
            fail(m_file.errorString());
            return;
        }
        m_written += bytes.size();
    }

    void fail(const QString& reason) {
        // Qt reports a full disk as a resource error.
        if (m_file.error() == QFileDevice::ResourceError) {
            failWith(diskSpaceError(m_saveLocation, m_minimumFreeSpace,
                                    availableBytes(QFileInfo(m_saveLocation).absolutePath())));
            return;
        }
        failWith(storeError(m_saveLocation, reason));
    }

    void failWith(const PlatformError& error) {
        if (m_failed) {
            return;
        }
        m_failed = true;
        m_stream->finish(std::make_exception_ptr(error));
        // The bytes so far are of no use; they go now, not when the reply does.
        if (m_file.isOpen()) {
            m_file.remove();
        }
        m_reply->abort();
    }

    void complete() {
        m_reply->deleteLater(); // and this transfer with it
        if (m_failed) {
            return;
        }
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error != QNetworkReply::NoError &&
            !(status.isValid() && error == statusError(status.toInt()))) {
            m_stream->finish(std::make_exception_ptr(PlatformError(
                PlatformError::urlDomain, urlErrorCode(error), m_reply->errorString())));
            return;
        }
        if (!status.isValid() && m_reply->url().scheme().startsWith(QLatin1String("http"))) {
            // Qt Network ended an HTTP transfer without error yet without an answer.
            m_stream->finish(
                std::make_exception_ptr(AUError(AUError::Kind::invalidCallingConvention)));
            return;
        }
        receive();
        if (m_failed) {
            return;
        }
        if (!m_file.isOpen() && !m_file.open()) { // an empty body still makes a file
            fail(m_file.errorString());
            return;
        }
        if (!m_file.flush()) {
            fail(m_file.errorString());
            return;
        }
        URLResponse response;
        response.url = m_reply->url();
        response.statusCode = status.toInt();
        for (const auto& pair : m_reply->rawHeaderPairs()) {
            response.headerFields.append(pair);
        }
        // Never over an existing file: the caller chose a fresh place.
        if (QFileInfo::exists(m_saveLocation) || !m_file.rename(m_saveLocation)) {
            m_stream->finish(
                std::make_exception_ptr(moveError(m_saveLocation, m_file.errorString())));
            return;
        }
        m_file.setAutoRemove(false);
        DownloadingState finished;
        finished.kind = DownloadingState::Kind::finished;
        finished.saveLocation = m_saveLocation;
        finished.response = response;
        m_stream->yield(finished);
        m_stream->finish();
    }

    QNetworkReply* m_reply;
    QString m_saveLocation;
    QSharedPointer<DownloadStream> m_stream;
    QTemporaryFile m_file;
    const qint64 m_maximumSize;
    const qint64 m_minimumFreeSpace;
    qint64 m_written = 0;
    bool m_failed = false;
};

} // namespace

URLSession::URLSession(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_manager(new QNetworkAccessManager(this)) {}

URLSession::~URLSession() = default;

QSharedPointer<DownloadStream>
URLSession::downloadTask(const URLRequestConvertible& source, const QString& saveLocation,
                         std::shared_ptr<const URLRequestProxy> proxy) {
    aulog({QStringLiteral("downloadTask"), source.description(),
           source.request().applyOrOriginal(proxy.get()).description()},
          QStringLiteral(__FILE__), kFunction);

    QSharedPointer<DownloadStream> stream(new DownloadStream, &QObject::deleteLater);
    stream->moveToThread(thread());
    QPointer<URLSession> session(this);
    // The transfer starts from the session's own thread; the session may be gone by then.
    QMetaObject::invokeMethod(
        stream.data(),
        [session, source, proxy, stream, saveLocation] {
            if (!session) {
                stream->finish(std::make_exception_ptr(AUError(AUError::Kind::cancelled)));
                return;
            }
            session->startTransfer(source.request().applyOrOriginal(proxy.get()), saveLocation,
                                   stream);
        },
        Qt::QueuedConnection);
    return stream;
}

void URLSession::startTransfer(const URLRequest& request, const QString& saveLocation,
                               const QSharedPointer<DownloadStream>& stream) {
    QNetworkRequest networkRequest = request.networkRequest();
    if (request.timeoutInterval <= 0) {
        networkRequest.setTransferTimeout(int(m_configuration.timeoutIntervalForRequest * 1000));
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_configuration.additionalCaCertificates.isEmpty()) {
        tls.addCaCertificates(m_configuration.additionalCaCertificates);
    }
    networkRequest.setSslConfiguration(tls);

    auto* progress = new DownloadProgress(stream.data());
    if (!request.url.isValid() || request.url.isEmpty()) {
        DownloadingState state;
        state.progress = progress;
        stream->yield(state);
        stream->finish(std::make_exception_ptr(PlatformError(
            PlatformError::urlDomain, PlatformError::badURL, QStringLiteral("unsupported URL"))));
        return;
    }
    QNetworkReply* reply =
        request.httpBody.isEmpty() && request.httpMethod == "GET"
            ? m_manager->get(networkRequest)
            : m_manager->sendCustomRequest(networkRequest, request.httpMethod, request.httpBody);
    new Transfer(reply, saveLocation, stream, progress, m_configuration);
    // Qt Network starts the transfer when control returns to the event loop, after this.
    DownloadingState state;
    state.progress = progress;
    stream->yield(state);
}

} // namespace Kestrune
