/*
 * Maps each API path value to its template and fills the two "%@" slots in order.
 */
#include "QuillmarkAPIString.h"

namespace QuillmarkAPI {

QString templateText(QuillmarkAPIString path) {
    switch (path) {
    case QuillmarkAPIString::getDocumentHash:
        return QStringLiteral("/api/v1/guest/requests/%@/actions/%@/gethash");
    case QuillmarkAPIString::uploadDocumentHash:
        return QStringLiteral("/api/v1/guest/requests/%@/actions/%@/signhash");
    case QuillmarkAPIString::signDocumentForUSBApi:
        return QStringLiteral("/api/v1/guest/requests/%@/actions/%@/usbsign");
    }
    // Reached only for a value outside the listed cases, which yields an empty template.
    return {};
}

QString format(QuillmarkAPIString path, const QString& requestId, const QString& actionId) {
    // Filled left to right; an id that itself holds "%@" is not expanded again.
    const QString text = templateText(path);
    const qsizetype first = text.indexOf(QLatin1String("%@"));
    const qsizetype second = text.indexOf(QLatin1String("%@"), first + 2);
    // For example, getDocumentHash with "r1" and "a2" gives
    // "/api/v1/guest/requests/r1/actions/a2/gethash".
    return text.left(first) + requestId + text.mid(first + 2, second - first - 2) + actionId +
           text.mid(second + 2);
}

} // namespace QuillmarkAPI
