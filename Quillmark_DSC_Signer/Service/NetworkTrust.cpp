/*
 * Reads the extra authority file named in the configuration under "ExtraTrustedCAFile" on every
 * call. Each request that goes through apply therefore reads the file again, and picks up whatever
 * the configuration names at that moment.
 */
#include "NetworkTrust.h"

#include "Configuration.h"

#include <QFile>
#include <QNetworkRequest>
#include <QTextStream>

namespace NetworkTrust {

QList<QSslCertificate> extraCertificateAuthorities() {
    const QString path = Configuration::string(QStringLiteral("ExtraTrustedCAFile"));
    if (path.isEmpty()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "ExtraTrustedCAFile " << path
                            << " cannot be read: " << file.errorString() << Qt::endl;
        return {};
    }
    // fromData reads PEM by default, so a DER file gives an empty list, and a file with several
    // PEM blocks gives all of them.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll());
    if (certificates.isEmpty()) {
        QTextStream(stderr) << "ExtraTrustedCAFile " << path << " holds no PEM certificate"
                            << Qt::endl;
    }
    return certificates;
}

QSslConfiguration sslConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> extra = extraCertificateAuthorities();
    // addCaCertificates extends the default authorities instead of replacing them.
    if (!extra.isEmpty()) {
        configuration.addCaCertificates(extra);
    }
    return configuration;
}

void apply(QNetworkRequest& request) {
    request.setSslConfiguration(sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

} // namespace NetworkTrust
