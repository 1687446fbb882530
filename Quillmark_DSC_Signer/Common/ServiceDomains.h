#pragma once

#include <QString>
#include <QStringList>

// The e-signature service's deployment: its default origin and the domains that may receive
// the user's stateless authentication value and certificate. All come from Configuration
// ("ServiceBaseURL", "ServiceMainDomain", "ServiceRegionalDomains").
namespace ServiceDomains {

// The HTTPS origin of the main region, without trailing "/".
QString defaultBaseURL();
QString mainDomain();
QStringList regionalDomains();
// The main domain followed by the regional domains.
QStringList allDomains();

// True when text is an https URL whose host is one of allDomains() (case-insensitive).
// Guest requests carry the user's credentials to this address, so nothing looser is accepted.
bool isTrustedServiceURL(const QString& text);

} // namespace ServiceDomains
