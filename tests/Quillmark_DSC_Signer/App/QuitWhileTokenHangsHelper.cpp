// A tiny program for the quitting test: with a web request pending, it logs in to a module
// whose C_Login never returns (the misbehaving test module in front of a SoftHSM2 token), then
// quits once the call hangs, as the user closing the window would. It prints "hanging" when
// the call hangs and every status URL the program hands over; the test sees whether the
// process ends.
#include "AppDelegate.h"
#include "Bundle.h"
#include "NavigationController.h"
#include "QuillmarkDSCSignerTool.h"
#include "SecretText.h"
#include "StatusURLRecorder.h"
#include "TemporaryToken.h"
#include "USBTokenProviderListController.h"
#include "Window.h"

#include <QApplication>
#include <QTimer>

#include <dlfcn.h>

#include <iostream>

namespace {

// The module list with its login in reach.
class LoginScreen : public USBTokenProviderListController {
public:
    using USBTokenProviderListController::login;
};

int waitingCalls() {
    void* module = dlopen(QM_FAKE_PKCS11_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (!module) {
        return 0;
    }
    auto waiting = reinterpret_cast<int (*)()>(dlsym(module, "QMFakePkcs11Waiting"));
    const int calls = waiting ? waiting() : 0;
    dlclose(module);
    return calls;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    qmtest::TemporaryToken token;
    if (!token.isValid()) {
        std::cout << "no token: " << token.errorText().toStdString() << std::endl;
        return 2;
    }
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    qputenv("QM_FAKE_PKCS11_FAIL", "hang-login");

    StatusURLRecorder status;
    status.opened = [](const QString& url) { std::cout << url.toStdString() << std::endl; };
    QuillmarkDSCSignerTool::shared().setReceivedRequest(
        ReceivedRequest{QStringLiteral("R1"), std::nullopt, QStringLiteral("A1")});

    AppDelegate appDelegate;
    Window window;
    auto* screen = new LoginScreen;
    window.setRootViewController(new NavigationController(screen));
    window.show();
    screen->login(USBTokenProviderItem{QStringLiteral("Hangs"),
                                       QStringLiteral(QM_FAKE_PKCS11_MODULE), QString(), false,
                                       QString()},
                  SecretText(QString::fromLatin1(qmtest::TemporaryToken::kUserPin)));

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (waitingCalls() > 0) {
            poll.stop();
            std::cout << "hanging" << std::endl;
            window.close();
            QCoreApplication::quit();
        }
    });
    poll.start(20);
    return app.exec();
}
