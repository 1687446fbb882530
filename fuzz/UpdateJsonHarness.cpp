/*
 * Each fuzz input is treated as an update server's body and goes through two readers.
 * checkUpdateInfo decodes it as the application's update-information document. checkReleases
 * decodes it as release entries, both as a whole and entry by entry, and again as the body of a
 * refused answer with status 500. Every property is asserted with check, and setUp runs once
 * before the first run. The same body reaches both checks, so an input may be accepted by one
 * reader and refused by the other without any check failing.
 */
#include "FuzzHarness.h"

#include "CRTHTTPError.h"
#include "Release.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"

#include <QJsonArray>
#include <QJsonDocument>

// What an update server sends: the application's update-information document, and the
// updater plug-in's release entries (also when they come as the body of a refused answer).
namespace qmfuzz {

namespace {

// Runs once before any run of this harness; the replay test keeps to that with its set of prepared
// harnesses.
void setUp() {
    startApplication();
}

// The order must be reflexive and exactly antisymmetric: if compareVersions("2.0", "1.0") gives 1,
// the reverse must give -1, not merely some negative number.
void checkVersionOrder(const QString& a, const QString& b) {
    check(UpdateChecker::compareVersions(a, a) == 0, "a version differs from itself");
    check(UpdateChecker::compareVersions(a, b) == -UpdateChecker::compareVersions(b, a),
          "version order is not antisymmetric");
}

// The decoder answers twice, through its optional and through the error text, and exactly one of
// them may carry a result. An accepted document's version is compared with a fixed version and
// with its own release notes, so the fuzzer also drives the comparison with text it chose.
void checkUpdateInfo(const QByteArray& body) {
    QString error;
    const std::optional<UpdateInfo> info = UpdateInfo::decode(body, &error);
    check(info.has_value() == error.isEmpty(), "a document is both read and refused, or neither");
    if (info) {
        checkVersionOrder(info->latest_version, QStringLiteral("1.0.0"));
        checkVersionOrder(info->latest_version, info->release_notes);
    }
}

// A refusal must come as DecodingError with a non-empty what(). An accepted release must equal
// itself and must not be less than itself. Each of its assets needs a valid download URL and a
// non-empty description.
void checkRelease(const QJsonValue& value) {
    try {
        const Kestrune::Release release = Kestrune::Release::fromJson(value);
        check(release == release && !(release < release), "a release is not equal to itself");
        for (const Kestrune::ReleaseAsset& asset : release.assets) {
            check(asset.downloadUrl.isValid(), "an asset without a download URL");
            check(!asset.description().isEmpty(), "an asset without a description");
        }
    } catch (const Kestrune::DecodingError& error) {
        check(error.what()[0] != '\0', "a refused release without a reason");
    }
}

// Release entries may come as a single object or as an array, so an array is tried whole and entry
// by entry. A body that is not JSON gives a null document and skips both branches. The refused
// answer is then built and checked in every case; its decodeResponse result is thrown away, and
// the call only has to return or throw without breaking a property.
void checkReleases(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        checkRelease(document.object());
    } else if (document.isArray()) {
        checkRelease(document.array());
        for (const QJsonValue& entry : document.array()) {
            checkRelease(entry);
        }
    }

    // The same body as the answer to a request the server refused.
    const Kestrune::CRTHTTPError refused = Kestrune::CRTHTTPError::badStatusCode(
        500, body,
        Kestrune::URLResponse{QUrl(QStringLiteral("https://updates.example/")), 500, {}});
    check(!refused.description().isEmpty(), "a refused answer without a description");
    // For example, a valid JSON array as the body makes the document non-null, so the refused
    // answer must still produce a dictionary.
    check(refused.jsonDictionary().has_value() == !document.isNull(),
          "the refused answer's JSON reads otherwise than the body's");
    (void)refused.decodeResponse<Kestrune::Release>();
}

void run(const std::uint8_t* data, std::size_t size) {
    // The QByteArray copies the fuzzer's bytes, so later checks never touch the fuzzer's buffer.
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkUpdateInfo(body);
    checkReleases(body);
}

} // namespace

// The static local is built on first use, so the fuzzer entry and the replay test's table share
// one Harness object.
const Harness& updateJsonHarness() {
    static const Harness harness{"update-json", setUp, run};
    return harness;
}

} // namespace qmfuzz
