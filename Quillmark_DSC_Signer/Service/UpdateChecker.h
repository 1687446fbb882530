#pragma once

#include "UpdateInfo.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Fetches the update-information document and tells whether it names a newer version than the
// running program's. The check shows nothing; failures are printed to standard output.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<UpdateInfo>)>;

    static UpdateChecker& shared();

    // Starts one check and returns at once; main thread. The completion gets the document only
    // when its version is strictly newer, and runs exactly once per request started: queued to
    // the event loop in every case except a transport failure, where it runs straight from the
    // reply's handling. When the configured address is not a URL, nothing is requested and the
    // completion never runs.
    void checkForUpdate(Completion completion);

    // -1 when first is older than second, 1 when newer, 0 when equal. Versions are full-stop
    // separated decimal numbers; pieces that are not a signed 64-bit number are dropped.
    static int compareVersions(const QString& first, const QString& second);

    // Replies larger than this are cut off as a transport failure.
    static constexpr qint64 maximumDocumentSize = 1024 * 1024;

private:
    explicit UpdateChecker(QObject* parent = nullptr);
    QNetworkAccessManager* network();

    QPointer<QNetworkAccessManager> m_network;
};
