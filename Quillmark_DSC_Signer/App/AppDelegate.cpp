#include "AppDelegate.h"

#include "Bundle.h"
#include "Configuration.h"
#include "FirstFrame.h"
#include "KestruneProtocol.h"
#include "SceneDelegate.h"
#include "StatusUtils.h"
#include "USBSigningManager.h"
#include "UpdaterPluginBinding.h"
#include "Window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <iostream>

AppDelegate::AppDelegate(FirstFrame& firstFrame, QObject* parent)
    : QObject(parent)
    , m_firstFrame(firstFrame) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::AppDelegate(QObject* parent)
    : AppDelegate(FirstFrame::shared(), parent) {}

bool AppDelegate::didFinishLaunching() {
    // Loading the plug-in would hold the window back; nothing on the first screen needs the
    // updater.
    m_firstFrame.runAfterFirstFrame([] {
        if (KestruneProtocol* plugin = UpdaterPluginBinding::updaterPlugin()) {
            plugin->startUpdater();
        }
    });
    return true;
}

void AppDelegate::applicationWillTerminate() {
    // The event loop may be left more than once (tests do); the page hears it once.
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    StatusUtils::sendCancelledStatus();
}

int AppDelegate::finishTokenWork(int exitStatus) {
    if (USBSigningManager::threadPool().waitForDone(kTokenWorkAtExitMs)) {
        return exitStatus;
    }
    std::cerr << "A token module has not returned; ending without waiting for it." << std::endl;
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

void AppDelegate::setWindow(Window* window) {
    m_window = window;
}

void AppDelegate::setSceneDelegate(SceneDelegate* sceneDelegate) {
    m_sceneDelegate = sceneDelegate;
}

void AppDelegate::buildMainMenu(QMenuBar* menuBar) {
    menuBar->clear();
    const QString appName = Bundle::main().infoValue(QStringLiteral("CFBundleName")).toString();
    // Every title carries a mnemonic (Alt and the underlined letter); an ampersand of the name
    // itself is doubled so that it shows as one.
    QString escapedName = appName;
    escapedName.replace(QLatin1Char('&'), QLatin1String("&&"));

    QMenu* appMenu = menuBar->addMenu(QLatin1Char('&') + escapedName);
    appMenu->setObjectName(QStringLiteral("applicationMenu"));

    // The platform's own first item. On macOS the role moves it into the system's menu.
    QAction* about = appMenu->addAction(tr("&About %1").arg(escapedName));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &AppDelegate::showAbout);

    auto* checkForUpdates = new QAction(QStringLiteral("Check for &updates"), appMenu);
    checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
    connect(checkForUpdates, &QAction::triggered, this,
            [this, checkForUpdates] { didPressCheckForUpdatesWithSender(checkForUpdates); });
    appMenu->addAction(checkForUpdates);

    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(tr("&Quit %1").arg(escapedName));
    quit->setMenuRole(QAction::QuitRole);
    // A platform theme may define no key for quitting (qt6ct's does not); Ctrl+Q is then what
    // the desktop's other programs answer.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    quit->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)}
                                          : quitKeys);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* help = menuBar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* support = help->addAction(QStringLiteral("&Support"));
    support->setData(true);
    connect(support, &QAction::triggered, this,
            &AppDelegate::showFeedBackControllerWithMenuElement);

    // F10 opens the first menu, as on the other desktop programs; from there the arrow keys
    // walk the menus.
    if (!menuBar->findChild<QShortcut*>(QStringLiteral("menuBarKey"))) {
        auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), menuBar);
        f10->setObjectName(QStringLiteral("menuBarKey"));
        f10->setContext(Qt::WindowShortcut);
        connect(f10, &QShortcut::activated, menuBar, [menuBar] {
            if (!menuBar->actions().isEmpty()) {
                menuBar->setActiveAction(menuBar->actions().first());
            }
        });
    }
}

void AppDelegate::didPressCheckForUpdatesWithSender(QObject* sender) {
    checkForUpdates(sender);
}

void AppDelegate::checkForUpdates(QObject* sender) {
    if (KestruneProtocol* plugin = UpdaterPluginBinding::updaterPlugin()) {
        plugin->checkForUpdatesWithSender(sender);
    }
}

void AppDelegate::showFeedBackControllerWithMenuElement() {
    openSupportMail();
}

void AppDelegate::openSupportMail() {
    const QString address = Configuration::string(QStringLiteral("SupportEmail"));
    const QUrl url(QStringLiteral("mailto:") + address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid()) {
        return;
    }
    QDesktopServices::openUrl(url);
}

void AppDelegate::presentPDFSignerView() {
    showPDFSigningTool();
}

void AppDelegate::showPDFSigningTool() {
    Window* keyWindow = qobject_cast<Window*>(QApplication::activeWindow());
    if (!keyWindow || !m_sceneDelegate || m_sceneDelegate->window() != keyWindow) {
        return;
    }
    m_sceneDelegate->showPDFSigningTool();
}

void AppDelegate::showAbout() {
    const Bundle& bundle = Bundle::main();
    const QString appName = bundle.infoValue(QStringLiteral("CFBundleName")).toString();
    auto* box = new QMessageBox(
        QMessageBox::NoIcon, tr("About %1").arg(appName),
        tr("%1\nVersion %2 (%3)").arg(appName, bundle.shortVersion(), bundle.buildNumber()),
        QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->open();
}
