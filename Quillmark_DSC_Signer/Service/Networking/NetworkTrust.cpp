/*
 * Builds the TLS configuration and redirect policy for one request from a CA file path the caller
 * supplies. QtHTTPTransport passes each request's extraTrustedCAFile, and the file is read again
 * on every call. An empty path means the default configuration alone.
 */
#include "NetworkTrust.h"

#include <QFile>
#include <QNetworkRequest>
#include <QTextStream>

namespace NetworkTrust {

QList<QSslCertificate> extraCertificateAuthorities(const QString& extraTrustedCAFile) {
    if (extraTrustedCAFile.isEmpty()) {
        return {};
    }
    QFile file(extraTrustedCAFile);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "ExtraTrustedCAFile " << extraTrustedCAFile
                            << " cannot be read: " << file.errorString() << Qt::endl;
        return {};
    }
    // fromData reads PEM by default, so a DER file yields no certificates, and a file with several
    // PEM blocks yields them all.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll());
    if (certificates.isEmpty()) {
        QTextStream(stderr) << "ExtraTrustedCAFile " << extraTrustedCAFile
                            << " holds no PEM certificate" << Qt::endl;
    }
    return certificates;
}

QSslConfiguration sslConfiguration(const QString& extraTrustedCAFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> extra = extraCertificateAuthorities(extraTrustedCAFile);
    if (!extra.isEmpty()) {
        configuration.addCaCertificates(extra);
    }
    return configuration;
}

// Only the TLS configuration and redirect policy are set here, so headers the caller sets
// afterwards are not affected.
void apply(QNetworkRequest& request, const QString& extraTrustedCAFile) {
    request.setSslConfiguration(sslConfiguration(extraTrustedCAFile));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

} // namespace NetworkTrust
