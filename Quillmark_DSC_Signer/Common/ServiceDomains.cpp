/*
 * Reads the service's origin and domains from Configuration on every call and checks URLs against
 * them. Nothing is cached, so an override takes effect on the next call.
 */
#include "ServiceDomains.h"

#include "Configuration.h"

#include <QUrl>

namespace ServiceDomains {

QString defaultBaseURL() {
    return Configuration::string(QStringLiteral("ServiceBaseURL"));
}

QString mainDomain() {
    return Configuration::string(QStringLiteral("ServiceMainDomain"));
}

QStringList regionalDomains() {
    return Configuration::stringList(QStringLiteral("ServiceRegionalDomains"));
}

QStringList allDomains() {
    QStringList domains{mainDomain()};
    domains += regionalDomains();
    // Removes every empty entry, such as an unset main domain.
    domains.removeAll(QString());
    return domains;
}

bool isTrustedServiceURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return false;
    }
    const QString host = url.host();
    for (const QString& domain : allDomains()) {
        // Only an exact host matches, so "a.example.com" does not match "example.com". trimmed()
        // absorbs the spaces in a list like "a.com, b.com".
        if (host.compare(domain.trimmed(), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace ServiceDomains
