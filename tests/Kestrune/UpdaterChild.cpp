// A process for the updater tests that must run apart from the test: as another user, or to be
// killed outright.
//
//     UpdaterChild unpack <archive> <zip|tar>   unpacks the archive in its folder, as a run does
//     UpdaterChild run <archive> <zip|tar> [<installed application>]
//                                               one whole update run with the archive as the
//                                               download, in the temporary folder ($TMPDIR),
//                                               the given bundle as the running application
//     UpdaterChild sweep                        starts an updater, whose start sweeps $TMPDIR
//
// It prints how it ended ("ok" or the error's text) and exits 0, or 2 for a bad command line.

#include "AppUpdater.h"
#include "DownloadStream.h"
#include "URLSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>

#include <cstdio>

using namespace Kestrune;

namespace {

// Hands over a local file as the download, as a transfer would: progress, then the file at
// the save location.
class FileSession : public URLSession {
public:
    explicit FileSession(QString archive)
        : URLSession(Configuration{})
        , m_archive(std::move(archive)) {}

    QSharedPointer<DownloadStream> downloadTask(const URLRequestConvertible&,
                                                const QString& saveLocation,
                                                std::shared_ptr<const URLRequestProxy>) override {
        QSharedPointer<DownloadStream> stream(new DownloadStream);
        const QString archive = m_archive;
        QMetaObject::invokeMethod(
            stream.data(),
            [stream, archive, saveLocation] {
                stream->yield(DownloadingState{});
                if (!QFile::copy(archive, saveLocation)) {
                    stream->finish(std::make_exception_ptr(std::runtime_error("copy failed")));
                    return;
                }
                DownloadingState finished;
                finished.kind = DownloadingState::Kind::finished;
                finished.saveLocation = saveLocation;
                stream->yield(finished);
                stream->finish();
            },
            Qt::QueuedConnection);
        return stream;
    }

private:
    QString m_archive;
};

ContentType kindOf(const QString& text) {
    return text == QLatin1String("tar") ? ContentType::tar : ContentType::zip;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("UpdaterChild"));
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        if (command == QLatin1String("unpack") && args.size() == 4) {
            AppUpdater::unzip(args[2], kindOf(args[3]));
        } else if (command == QLatin1String("run") && (args.size() == 4 || args.size() == 5)) {
            if (args.size() == 5) {
                Bundle::setMainBundlePath(args[4]);
            }
            AppUpdater updater(86400, nullptr);
            updater.setSession(new FileSession(args[2]));
            const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                                     QUrl(QStringLiteral("https://downloads.invalid/a")),
                                     kindOf(args[3])};
            QFuture<void> run = updater.update(asset);
            run.then(&app, [](QFuture<void>) { QCoreApplication::quit(); });
            app.exec();
            run.waitForFinished();
        } else if (command == QLatin1String("sweep") && args.size() == 2) {
            AppUpdater updater(86400, nullptr);
            // Its end waits for the sweep.
        } else {
            std::fprintf(stderr, "usage: UpdaterChild unpack <archive> <zip|tar> | run <archive> "
                                 "<zip|tar> [<installed application>] | sweep\n");
            return 2;
        }
        std::printf("ok\n");
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
    }
    return 0;
}
