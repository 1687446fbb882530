#pragma once

#include <QString>
#include <QVariant>

namespace Kestrune {

// The plug-in's deployment values. A value comes from the user's settings under
// "Configuration/<key>" when set there, otherwise from the "KestruneConfiguration" dictionary of
// Kestrune.bundle's own Info.plist, which holds the shipped defaults.
namespace KestruneConfiguration {

// The folder address the update archive is downloaded from (HTTPS).
inline const QString archiveBaseUrlKey = QStringLiteral("UpdateArchiveBaseURL");
// The code-signing tool; a relative path is taken inside Kestrune.bundle.
inline const QString codesignToolPathKey = QStringLiteral("CodesignToolPath");
// The PEM file of certificate authorities that code-signing identities must chain to.
inline const QString codeSigningTrustStoreKey = QStringLiteral("CodeSigningTrustStore");
// A PEM file of certificate authorities trusted for the download besides the system's; empty
// for none.
inline const QString downloadCaCertificatesKey = QStringLiteral("UpdateTrustedCACertificates");

// Kestrune.bundle inside the main bundle's plug-ins folder.
QString pluginBundlePath();

QVariant value(const QString& key);
QString string(const QString& key);
// A path value; a relative one is resolved against Kestrune.bundle, empty stays empty.
QString path(const QString& key);

} // namespace KestruneConfiguration

} // namespace Kestrune
