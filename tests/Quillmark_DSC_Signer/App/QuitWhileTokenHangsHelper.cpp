// A tiny program for the quitting tests, built like the program's own main: a window with the
// module list, a web request pending, and a module (the misbehaving test module in front of a
// SoftHSM2 token) that holds up one call. It prints "hanging" once the call waits and every
// status URL the program hands over; the test sees how the process ends.
//
//   login <ms>   C_Login waits; the program quits, and the wait ends <ms> after the quit (never
//                when <ms> is negative), while the program is on its way out
//   finalize     C_Finalize waits: a token check initialises the module, then a second link
//                replaces the module list, whose module is let go; "hanging" comes from the
//                window's own event loop, then the program waits for a termination signal
#include "AppDelegate.h"
#include "Bundle.h"
#include "Configuration.h"
#include "FakePkcs11Exports.h"
#include "NavigationController.h"
#include "QuillmarkDSCSignerTool.h"
#include "SceneDelegate.h"
#include "SecretText.h"
#include "StatusURLRecorder.h"
#include "TemporaryToken.h"
#include "TerminationSignals.h"
#include "USBSigningManager.h"
#include "USBTokenProviderListController.h"
#include "Window.h"

#include <QApplication>
#include <QTimer>


#include <chrono>
#include <iostream>
#include <thread>

namespace {

// The module list with its login in reach.
class LoginScreen : public USBTokenProviderListController {
public:
    using USBTokenProviderListController::login;
};

int waitingCalls() {
    auto waiting = qmtest::fakePkcs11Function<int()>("QMFakePkcs11Waiting");
    return waiting ? waiting() : 0;
}

const USBTokenProviderItem hangingModule{
    QStringLiteral("Hangs"), QStringLiteral(QM_FAKE_PKCS11_MODULE), QString(), false, QString()};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    const int releaseAfterMs = arguments.value(2, QStringLiteral("-1")).toInt();
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    qmtest::TemporaryToken token;
    if (!token.isValid()) {
        std::cout << "no token: " << token.errorText().toStdString() << std::endl;
        return 2;
    }
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    qputenv("QM_FAKE_PKCS11_FAIL",
            mode == QLatin1String("finalize") ? "hang-finalize" : "hang-login");

    StatusURLRecorder status;
    status.opened = [](const QString& url) { std::cout << url.toStdString() << std::endl; };
    QuillmarkDSCSignerTool::shared().setReceivedRequest(
        ReceivedRequest{QStringLiteral("R1"), std::nullopt, QStringLiteral("A1")});

    std::thread releaser;
    int exitStatus = 0;
    {
        AppDelegate appDelegate;
        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                         &QCoreApplication::quit);
        Window window;
        SceneDelegate scene;
        scene.setWindow(&window);
        QTimer poll;
        if (mode == QLatin1String("finalize")) {
            scene.configureWindow();
            auto* navigation = qobject_cast<NavigationController*>(window.rootViewController());
            auto* list =
                qobject_cast<USBTokenProviderListController*>(navigation->topViewController());
            try {
                list->usbSigningManager()->checkToken(hangingModule.dylibPath);
            } catch (const std::exception& error) {
                std::cout << "token check failed: " << error.what() << std::endl;
                return 2;
            }
            window.show();
            scene.handleIncomingURL(QStringLiteral("qmdsc://signrequest?id=2"));
            QObject::connect(&poll, &QTimer::timeout, &app, [&] {
                if (waitingCalls() > 0) {
                    poll.stop();
                    std::cout << "hanging" << std::endl;
                }
            });
        } else {
            auto* screen = new LoginScreen;
            window.setRootViewController(new NavigationController(screen));
            window.show();
            screen->login(hangingModule,
                          SecretText(QString::fromLatin1(qmtest::TemporaryToken::kUserPin)));
            QObject::connect(&poll, &QTimer::timeout, &app, [&] {
                if (waitingCalls() > 0) {
                    poll.stop();
                    std::cout << "hanging" << std::endl;
                    window.close();
                    QCoreApplication::quit();
                    if (releaseAfterMs >= 0) {
                        auto release = qmtest::fakePkcs11Function<void()>("QMFakePkcs11Release");
                        releaser = std::thread([release, releaseAfterMs] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs));
                            release();
                        });
                    }
                }
            });
        }
        poll.start(20);
        exitStatus = app.exec();
    }
    if (releaser.joinable()) {
        releaser.detach();
    }
    return AppDelegate::finishTokenWork(exitStatus);
}
