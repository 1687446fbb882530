// A tiny program around SingleInstance for the hand-over test: it prints "primary" and then
// every message it receives, one per line, or "handed-over" when another instance took its
// message. It quits when it receives "quit". With "--listen-late" before the message, the
// primary holds the lock for a while before it listens, as the program does until its window
// is drawn; it prints "listening" once it does. QM_HELPER_BUNDLE names another bundle than the
// build's (one without the networking module, say).
#include "Bundle.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Bundle::setMainBundlePath(
        qEnvironmentVariable("QM_HELPER_BUNDLE", QStringLiteral(QM_TEST_BUNDLE_DIR)));
    QStringList args = app.arguments().mid(1);
    const bool listenLate = !args.isEmpty() && args.first() == QStringLiteral("--listen-late");
    if (listenLate) {
        args.removeFirst();
    }
    const QString message = args.value(0);

    SingleInstance instance(QStringLiteral("com.quillmark.DSCSigner.test"));
    switch (instance.start(message)) {
    case SingleInstance::Role::HandedOver:
        std::cout << "handed-over" << std::endl;
        return 0;
    case SingleInstance::Role::Failed:
        std::cout << "failed: " << instance.errorString().toStdString() << std::endl;
        return 2;
    case SingleInstance::Role::Primary:
        break;
    }
    QObject::connect(&instance, &SingleInstance::messageReceived, &app, [](const QString& m) {
        std::cout << "received:" << m.toStdString() << std::endl;
        if (m == QStringLiteral("quit")) {
            QCoreApplication::quit();
        }
    });
    const auto listen = [&instance] {
        if (!instance.listen()) {
            std::cout << "failed: " << instance.errorString().toStdString() << std::endl;
            QCoreApplication::exit(2);
            return;
        }
        std::cout << "listening" << std::endl;
    };
    if (listenLate) {
        std::cout << "primary" << std::endl;
        QTimer::singleShot(SingleInstance::handOverWaitMs / 3, &app, listen);
    } else {
        listen();
        std::cout << "primary" << std::endl;
    }
    return app.exec();
}
