// A tiny program around SingleInstance for the hand-over test: it prints "primary" and then
// every message it receives, one per line, or "handed-over" when another instance took its
// message. It quits when it receives "quit".
#include "SingleInstance.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString message = args.size() > 1 ? args.at(1) : QString();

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
    std::cout << "primary" << std::endl;
    QObject::connect(&instance, &SingleInstance::messageReceived, &app, [](const QString& m) {
        std::cout << "received:" << m.toStdString() << std::endl;
        if (m == QStringLiteral("quit")) {
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
