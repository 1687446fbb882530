#pragma once

#include <QHashFunctions>
#include <QString>

// The guest API's path templates; each takes the request id, then the action id. The two
// requests in use write theirs out (ReceivedDocumentsRequestManager).
enum class QuillmarkAPIString {
    getDocumentHash,
    uploadDocumentHash,
    signDocumentForUSBApi,
};

namespace QuillmarkAPI {
// The template text, e.g. "/api/v1/guest/requests/%@/actions/%@/gethash".
QString templateText(QuillmarkAPIString path);
// The template with the two ids in place of the two "%@", as they stand.
QString format(QuillmarkAPIString path, const QString& requestId, const QString& actionId);
} // namespace QuillmarkAPI

// A value hashes as its template text.
inline size_t qHash(QuillmarkAPIString path, size_t seed = 0) noexcept {
    return qHash(QuillmarkAPI::templateText(path), seed);
}
