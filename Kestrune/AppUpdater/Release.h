#pragma once

#include "Bundle.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <compare>
#include <exception>
#include <optional>

namespace Kestrune {

// A release list entry that does not have the expected shape.
class DecodingError : public std::exception {
public:
    explicit DecodingError(const QString& text)
        : m_what(text.toUtf8()) {}
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The archive kind of an asset, decoded from its MIME type.
enum class ContentType { zip, tar, unknown };

// Any string decodes (unfamiliar ones as unknown); anything but a string throws DecodingError.
ContentType contentTypeFromJson(const QJsonValue& value);

// One downloadable file of a release.
struct ReleaseAsset {
    QString name;
    QUrl downloadUrl;
    ContentType contentTyle = ContentType::unknown;

    // Throws DecodingError for a missing key, a wrong type or a download URL that is no URL.
    static ReleaseAsset fromJson(const QJsonValue& value);
    // The text form the updater's log uses.
    QString description() const;
};

// A published release. Releases compare by their version text alone, character by character,
// so "1.10" orders before "1.9": that is how the release list has always been ordered.
struct Release {
    QString version;
    bool prerelease = false;
    QList<ReleaseAsset> assets;
    QString body;
    QString name;
    QString htmlUrl;

    // Throws DecodingError unless all six keys are present with the right types.
    static Release fromJson(const QJsonValue& value);

    friend bool operator==(const Release& a, const Release& b) { return a.version == b.version; }
    friend bool operator<(const Release& a, const Release& b) {
        return QString::compare(a.version, b.version, Qt::CaseSensitive) < 0;
    }
    friend bool operator>(const Release& a, const Release& b) { return b < a; }
    friend bool operator<=(const Release& a, const Release& b) { return !(b < a); }
    friend bool operator>=(const Release& a, const Release& b) { return !(a < b); }
};

// The updater's observable state.
class UpdateState {
public:
    enum class Kind { newVersionDetected, downloading, downloaded, none };

    UpdateState() = default; // none
    static UpdateState newVersionDetected(const Release& release, const ReleaseAsset& asset);
    static UpdateState downloading(const Release& release, const ReleaseAsset& asset,
                                   double fraction);
    static UpdateState downloaded(const Release& release, const ReleaseAsset& asset,
                                  const Bundle& bundle);

    Kind kind() const { return m_kind; }
    // Absent for none.
    std::optional<Release> release() const { return m_release; }
    std::optional<ReleaseAsset> asset() const { return m_asset; }
    double fraction() const { return m_fraction; }
    std::optional<Bundle> bundle() const { return m_bundle; }

private:
    Kind m_kind = Kind::none;
    std::optional<Release> m_release;
    std::optional<ReleaseAsset> m_asset;
    double m_fraction = 0;
    std::optional<Bundle> m_bundle;
};

// The updater's own failures. They carry no message of their own: the case says it all.
class AppUpdaterError : public std::exception {
public:
    enum class Kind {
        bundleExecutableURL,
        codeSigningIdentity,
        invalidDownloadedBundle,
        noValidUpdate,
        unzipFailed,
        downloadFailed,
    };

    explicit AppUpdaterError(Kind kind)
        : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;
    friend bool operator==(const AppUpdaterError& a, const AppUpdaterError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

} // namespace Kestrune
