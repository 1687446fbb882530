/*
 * Turns release-list JSON into Release and ReleaseAsset values, builds the updater's state values
 * and names its errors. A few small require helpers each check one shape or key and throw
 * DecodingError naming the key, so each fromJson reads as a list of required fields.
 * Release::fromJson decodes every asset through ReleaseAsset::fromJson, so a single bad asset
 * fails the whole release. The later UpdateState factories start from newVersionDetected and then
 * change the kind and add their own field.
 */
#include "Release.h"

#include <QJsonArray>

namespace Kestrune {

namespace {

QJsonObject requireObject(const QJsonValue& value, const char* what) {
    if (!value.isObject()) {
        throw DecodingError(QStringLiteral("%1: expected an object").arg(QLatin1String(what)));
    }
    return value.toObject();
}

// A key that is present but holds JSON null is rejected here as well, with its own message, before
// any type check runs.
QJsonValue requireKey(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd()) {
        throw DecodingError(QStringLiteral("key \"%1\" not found").arg(key));
    }
    if (it->isNull()) {
        throw DecodingError(QStringLiteral("key \"%1\" is null").arg(key));
    }
    return *it;
}

QString requireString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = requireKey(object, key);
    if (!value.isString()) {
        throw DecodingError(QStringLiteral("key \"%1\": expected a string").arg(key));
    }
    return value.toString();
}

bool requireBool(const QJsonObject& object, const QString& key) {
    const QJsonValue value = requireKey(object, key);
    if (!value.isBool()) {
        throw DecodingError(QStringLiteral("key \"%1\": expected a boolean").arg(key));
    }
    return value.toBool();
}

} // namespace

ContentType contentTypeFromJson(const QJsonValue& value) {
    if (!value.isString()) {
        throw DecodingError(QStringLiteral("content type: expected a string"));
    }
    const QString type = value.toString();
    // Three compressed tar MIME types all map to tar. Any other string, an empty one included,
    // maps to unknown rather than failing.
    if (type == QLatin1String("application/x-bzip2") || type == QLatin1String("application/x-xz") ||
        type == QLatin1String("application/x-gzip")) {
        return ContentType::tar;
    }
    if (type == QLatin1String("application/zip")) {
        return ContentType::zip;
    }
    return ContentType::unknown;
}

ReleaseAsset ReleaseAsset::fromJson(const QJsonValue& value) {
    const QJsonObject object = requireObject(value, "asset");
    ReleaseAsset asset;
    asset.name = requireString(object, QStringLiteral("name"));
    const QString url = requireString(object, QStringLiteral("browser_download_url"));
    // StrictMode rejects malformed URL text instead of tolerating it, so a bad string fails the
    // isValid check below.
    asset.downloadUrl = QUrl(url, QUrl::StrictMode);
    if (url.isEmpty() || !asset.downloadUrl.isValid()) {
        throw DecodingError(QStringLiteral("key \"browser_download_url\": invalid URL"));
    }
    asset.contentTyle = contentTypeFromJson(requireKey(object, QStringLiteral("content_type")));
    return asset;
}

QString ReleaseAsset::description() const {
    // The array is indexed by the enum's value, so its order must match ContentType's declaration:
    // zip 0, tar 1, unknown 2.
    static const char* const types[] = {"zip", "tar", "unknown"};
    return QStringLiteral("Asset(name: \"%1\", browser_download_url: %2, content_type: %3)")
        .arg(name, downloadUrl.toString(QUrl::FullyEncoded),
             QLatin1String(types[static_cast<int>(contentTyle)]));
}

Release Release::fromJson(const QJsonValue& value) {
    const QJsonObject object = requireObject(value, "release");
    Release release;
    release.version = requireString(object, QStringLiteral("version"));
    release.prerelease = requireBool(object, QStringLiteral("prerelease"));
    // The keys are read in this order, so a release missing both assets and body reports assets.
    const QJsonValue assets = requireKey(object, QStringLiteral("assets"));
    if (!assets.isArray()) {
        throw DecodingError(QStringLiteral("key \"assets\": expected an array"));
    }
    // An empty array gives a release with no assets. The first malformed entry throws, and the
    // release is discarded.
    for (const QJsonValue& asset : assets.toArray()) {
        release.assets.append(ReleaseAsset::fromJson(asset));
    }
    release.body = requireString(object, QStringLiteral("body"));
    release.name = requireString(object, QStringLiteral("name"));
    release.htmlUrl = requireString(object, QStringLiteral("html_url"));
    return release;
}

UpdateState UpdateState::newVersionDetected(const Release& release, const ReleaseAsset& asset) {
    UpdateState state;
    state.m_kind = Kind::newVersionDetected;
    state.m_release = release;
    state.m_asset = asset;
    return state;
}

UpdateState UpdateState::downloading(const Release& release, const ReleaseAsset& asset,
                                     double fraction) {
    // Going through newVersionDetected fills in release and asset first. For example,
    // downloading(r, a, 0.5) has kind downloading, release r, asset a, fraction 0.5 and no bundle.
    UpdateState state = newVersionDetected(release, asset);
    state.m_kind = Kind::downloading;
    state.m_fraction = fraction;
    return state;
}

UpdateState UpdateState::downloaded(const Release& release, const ReleaseAsset& asset,
                                    const Bundle& bundle) {
    UpdateState state = newVersionDetected(release, asset);
    state.m_kind = Kind::downloaded;
    state.m_bundle = bundle;
    return state;
}

const char* AppUpdaterError::what() const noexcept {
    // Each Kind has its own case, so the final return is reached only for a value outside the
    // enum, such as an integer cast to Kind.
    switch (m_kind) {
    case Kind::bundleExecutableURL:
        return "AppUpdater.Error.bundleExecutableURL";
    case Kind::codeSigningIdentity:
        return "AppUpdater.Error.codeSigningIdentity";
    case Kind::invalidDownloadedBundle:
        return "AppUpdater.Error.invalidDownloadedBundle";
    case Kind::noValidUpdate:
        return "AppUpdater.Error.noValidUpdate";
    case Kind::unzipFailed:
        return "AppUpdater.Error.unzipFailed";
    case Kind::downloadFailed:
        return "AppUpdater.Error.downloadFailed";
    }
    return "AppUpdater.Error";
}

} // namespace Kestrune
