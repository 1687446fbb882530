#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

class QNetworkRequest;

// Server certificates are always checked. An extra certificate authority (a test CA, a
// company's own) is trusted only when the configuration names its PEM file under
// "ExtraTrustedCAFile"; it is added to the system's authorities, never replacing them.
namespace NetworkTrust {

// The certificates of the configured file; empty when none is configured. A configured file
// that cannot be read, or holds no certificate, is reported on standard error and adds nothing,
// so the connections it was meant for fail their certificate check visibly.
QList<QSslCertificate> extraCertificateAuthorities();

// The default TLS configuration plus the extra authorities.
QSslConfiguration sslConfiguration();

// Gives request that configuration, and lets it follow redirects only within its own origin
// (scheme, host and port): the trusted address is the one the request names, and what it
// carries (the stateless authentication, the version headers) goes nowhere else. A redirect
// elsewhere fails the request.
void apply(QNetworkRequest& request);

} // namespace NetworkTrust
