// A stand-in application for the plug-in tests: it lives in an application bundle, loads
// Kestrune.bundle from its own plug-ins folder as the application does, and sends one
// checkForUpdatesWithSender. Nothing comes back from the plug-in, so the host watches the run's
// temporary folder instead.
//
//     Host <application name> <sender> [<quit when>]
//
// sender: "menu" (a command object that outlives the call), "gone" (one destroyed right after
// the call) or "none" (nil).
// Without a quit condition the host exits 0 once a run folder has come and gone, 1 when that
// takes longer than 20 seconds. With one it quits the way the application does (leaving its
// event loop) as soon as a file of that name exists, and exits 0 once the quit is done. It exits
// 2 when the plug-in does not load.

#include "KestruneProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(app.arguments().value(1));
    const QString sender = app.arguments().value(2);
    const QString quitWhen = app.arguments().value(3);

    // Never deleted, as in the application: the plug-in stays loaded, and its instance alive,
    // until the process ends.
    static auto* const loader =
        new QPluginLoader(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../PlugIns/Kestrune.bundle/Contents/MacOS/Kestrune.so"));
    auto* plugin = qobject_cast<KestruneProtocol*>(loader->instance());
    if (!plugin) {
        std::fprintf(stderr, "%s\n", qPrintable(loader->errorString()));
        return 2;
    }
    plugin->startUpdater();
    if (sender == QLatin1String("none")) {
        plugin->checkForUpdatesWithSender(nullptr);
    } else {
        auto command = std::make_unique<QObject>();
        command->setObjectName(QStringLiteral("Check for updates"));
        plugin->checkForUpdatesWithSender(command.get());
        if (sender == QLatin1String("menu")) {
            command.release()->setParent(&app);
        }
    }

    bool seen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QDir tmp(QDir::tempPath());
        const QStringList runs = tmp.entryList({QStringLiteral("AppUpdater-*")}, QDir::Dirs);
        seen = seen || !runs.isEmpty();
        if (quitWhen.isEmpty()) {
            if (seen && runs.isEmpty()) {
                QCoreApplication::exit(0);
            } else if (clock.elapsed() > 20000) {
                QCoreApplication::exit(1);
            }
            return;
        }
        const bool hold = QFileInfo::exists(quitWhen);
        if (hold) {
            poll.stop();
            QCoreApplication::quit();
        } else if (clock.elapsed() > 20000) {
            QCoreApplication::exit(1);
        }
    });
    poll.start(10);
    return app.exec();
}
