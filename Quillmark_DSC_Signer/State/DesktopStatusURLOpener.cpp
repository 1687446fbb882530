#include "DesktopStatusURLOpener.h"

#include <QDebug>
#include <QProcess>
#include <QStringList>

QString DesktopStatusURLOpener::program() {
#ifdef Q_OS_MACOS
    return QStringLiteral("/usr/bin/open");
#else
    return QStringLiteral("xdg-open");
#endif
}

void DesktopStatusURLOpener::open(const QString& urlText) {
    // Detached: the tool may hand over to a long-lived program, and nothing here waits for it.
    if (!QProcess::startDetached(program(), QStringList{urlText})) {
        qWarning().noquote() << "Could not start" << program() << "to open" << urlText;
    }
}
