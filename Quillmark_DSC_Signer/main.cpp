#include "AppDelegate.h"
#include "ApplicationIcon.h"
#include "Bundle.h"
#include "FirstFrame.h"
#include "InstallCheck.h"
#include "SceneDelegate.h"
#include "SingleInstance.h"
#include "StartFailure.h"
#include "TerminationSignals.h"
#include "Window.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QImageReader>

#include <thread>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Before the window can be shown, the accessibility bridge and the menu bar ask the session
    // bus their questions, the first image read (the menu bar's own, then the placeholder's)
    // waits for the scan of the image-format plug-ins, and the first text laid out waits for
    // the font database (fontconfig reading its configuration and caches). Doing all three on a
    // second core, while the main thread takes the single-instance lock and builds the window,
    // takes them off the way to the first frame. Each is shared and guarded; the thread is
    // joined before the application goes.
    const std::jthread warmUp([] {
        QDBusConnection::sessionBus();
        QImageReader::supportedImageFormats();
        QFontDatabase::families();
    });
    const Bundle& bundle = Bundle::main();
    if (const QString problem = InstallCheck::problem(bundle); !problem.isEmpty()) {
        return InstallCheck::report(problem);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmark"));
    QCoreApplication::setApplicationName(
        bundle.infoValue(QStringLiteral("CFBundleName")).toString());
    QCoreApplication::setApplicationVersion(bundle.shortVersion());
    // Ties the window to the installed desktop entry, which is named after the identifier.
    QGuiApplication::setDesktopFileName(bundle.identifier());

    int exitStatus = 0;
    {
        // One program per user: a later launch hands its link to the running one and leaves.
        const QString startLink = SceneDelegate::deepLinkFromArguments(app.arguments());
        SingleInstance instance(bundle.identifier());
        switch (instance.start(startLink)) {
        case SingleInstance::Role::HandedOver:
            return 0;
        case SingleInstance::Role::Failed: {
            QString detail = instance.errorString();
            if (!detail.endsWith(u'.')) {
                detail += u'.';
            }
            return StartFailure::report(instance.errorString(),
                                        StartFailure::programName() +
                                            QStringLiteral(" cannot start."),
                                        detail, QStringLiteral("singleInstanceAlert"));
        }
        case SingleInstance::Role::Primary:
            break;
        }

        // The window comes up first: what its first screen does not need (the icon, binding the
        // updater, the update check) waits until the window has drawn its first frame.
        Window window;
        FirstFrame::shared().awaitFirstFrameOf(&window);
        FirstFrame::shared().runAfterFirstFrame(
            [&bundle] { QApplication::setWindowIcon(ApplicationIcon::fromBundle(bundle)); });

        AppDelegate appDelegate;
        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                         &QCoreApplication::quit);
        appDelegate.didFinishLaunching();

        SceneDelegate sceneDelegate;
        sceneDelegate.setWindow(&window);
        appDelegate.setWindow(&window);
        appDelegate.setSceneDelegate(&sceneDelegate);
        appDelegate.buildMainMenu(window.menuBar());
        sceneDelegate.listenForFileOpenEvents(&app);
        sceneDelegate.sceneWillConnect(startLink.isEmpty() ? QStringList()
                                                           : QStringList{startLink});
        window.show();

        QObject::connect(&instance, &SingleInstance::messageReceived, &sceneDelegate,
                         [&sceneDelegate, &window](const QString& link) {
                             if (!link.isEmpty()) {
                                 sceneDelegate.openURLContexts({link});
                             }
                             window.raise();
                             window.activateWindow();
                         });

        exitStatus = app.exec();
    }
    // The window and its screens have gone; their tokens are let go on the token pool.
    return AppDelegate::finishTokenWork(exitStatus);
}
