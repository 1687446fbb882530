// A stand-in application for the plug-in tests: it lives in an application bundle, loads
// Kestrune.bundle from its own plug-ins folder as the application does, and sends one
// checkForUpdatesWithSender. Nothing comes back from the plug-in, so the host watches the run's
// temporary folder instead: it exits 0 once a run folder has come and gone, 1 when that takes
// longer than 20 seconds, 2 when the plug-in does not load.

#include "KestruneProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPluginLoader>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(app.arguments().value(1));

    QPluginLoader loader(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../PlugIns/Kestrune.bundle/Contents/MacOS/Kestrune.so"));
    auto* plugin = qobject_cast<KestruneProtocol*>(loader.instance());
    if (!plugin) {
        std::fprintf(stderr, "%s\n", qPrintable(loader.errorString()));
        return 2;
    }
    plugin->startUpdater();
    plugin->checkForUpdatesWithSender(nullptr);

    bool seen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool present = !QDir(QDir::tempPath())
                                  .entryList({QStringLiteral("AppUpdater-*")}, QDir::Dirs)
                                  .isEmpty();
        seen = seen || present;
        if (seen && !present) {
            QCoreApplication::exit(0);
        } else if (clock.elapsed() > 20000) {
            QCoreApplication::exit(1);
        }
    });
    poll.start(10);
    return app.exec();
}
