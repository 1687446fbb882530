#pragma once

#include <QString>
#include <QtGlobal>

// A failure of the HTTP client: a readable description and the URL loading code of the
// failure (URLErrorCode) or of the reply's reading.
struct HTTPError {
    QString localizedDescription;
    qint64 code = 0;
};
