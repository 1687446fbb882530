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

// How large an update may get. The application bundle is tens of megabytes; these bounds keep a
// hostile or broken archive from filling the disk.
// The most bytes a download may bring.
inline const QString maximumDownloadSizeKey = QStringLiteral("UpdateMaximumDownloadSize");
// The most bytes an archive may unpack to.
inline const QString maximumUnpackedSizeKey = QStringLiteral("UpdateMaximumUnpackedSize");
// The most entries (files, folders, links) an archive may unpack to.
inline const QString maximumUnpackedEntriesKey = QStringLiteral("UpdateMaximumUnpackedEntries");
// The bytes that must stay free on the temporary folder's disk after a download or unpacking.
inline const QString minimumFreeSpaceKey = QStringLiteral("UpdateMinimumFreeSpace");
// The entries (inodes) that must stay free on the temporary folder's disk after unpacking.
inline const QString minimumFreeEntriesKey = QStringLiteral("UpdateMinimumFreeEntries");
// The seconds a download may take from its start to its end, however steadily bytes arrive.
inline const QString downloadDeadlineKey = QStringLiteral("UpdateDownloadDeadline");

struct UpdateLimits {
    qint64 maximumDownloadSize = 256LL * 1024 * 1024;
    qint64 maximumUnpackedSize = 512LL * 1024 * 1024;
    // An application bundle holds a few thousand.
    qint64 maximumUnpackedEntries = 100000;
    qint64 minimumFreeSpace = 100LL * 1024 * 1024;
    qint64 minimumFreeEntries = 10000;
    double downloadDeadline = 900;
};

// The limits of the configuration; a value that is missing, not a number or not positive
// (the two floors may be zero) falls back to its default above, with a warning.
UpdateLimits updateLimits();

// Kestrune.bundle inside the main bundle's plug-ins folder.
QString pluginBundlePath();

QVariant value(const QString& key);
QString string(const QString& key);
// A path value; a relative one is resolved against Kestrune.bundle, empty stays empty.
QString path(const QString& key);

} // namespace KestruneConfiguration

} // namespace Kestrune
