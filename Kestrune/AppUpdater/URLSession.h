#pragma once

#include "DownloadStream.h"
#include "URLRequestConvertible.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>

#include <memory>

class QNetworkAccessManager;

namespace Kestrune {

class URLRequestProxy;

// The plug-in's HTTP session: one network access manager that carries every download. Lives on
// the thread that made it; downloadTask() may be called from any thread.
class URLSession : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        // Idle time-out for requests that bring none of their own.
        double timeoutIntervalForRequest = 60.0;
        // Certificate authorities trusted besides the system's, for a deployment that serves
        // its archive under its own CA (and for the tests).
        QList<QSslCertificate> additionalCaCertificates;
        // The most bytes one download may bring; -1 for no limit. A larger download ends with
        // dataLengthExceedsMaximum as soon as its announced length or its bytes show it.
        qint64 maximumDownloadSize = -1;
        // The bytes that must stay free on the save location's disk; a download that would
        // leave less ends with "not enough disk space" before the bytes are written.
        qint64 minimumFreeSpace = 0;
        // Seconds from a download's start to its end, however steadily bytes arrive; 0 for no
        // deadline.
        double timeoutIntervalForResource = 0;
    };

    explicit URLSession(Configuration configuration, QObject* parent = nullptr);
    ~URLSession() override;

    // Starts one download of source into saveLocation, where no file may exist yet, and returns
    // its stream. The request goes out through proxy when one is given and accepts it. Every
    // failure arrives through the stream. The HTTP status is not examined: an error page is a
    // download like any other.
    virtual QSharedPointer<DownloadStream>
    downloadTask(const URLRequestConvertible& source, const QString& saveLocation,
                 std::shared_ptr<const URLRequestProxy> proxy);

    const Configuration& configuration() const { return m_configuration; }

private:
    void startTransfer(const URLRequest& request, const QString& saveLocation,
                       const QSharedPointer<DownloadStream>& stream);

    Configuration m_configuration;
    QNetworkAccessManager* m_manager;
};

} // namespace Kestrune
