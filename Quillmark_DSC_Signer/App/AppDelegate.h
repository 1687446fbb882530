#pragma once

#include <QObject>
#include <QPointer>

class FirstFrame;
class QMenuBar;
class SceneDelegate;
class Window;

// The application's delegate: launch (binding the updater plug-in), the main menu and its
// actions, and termination. It owns no window; the scene delegate configures that.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Launch work waits for the first frame of the window that firstFrame awaits, if any.
    explicit AppDelegate(FirstFrame& firstFrame, QObject* parent = nullptr);
    explicit AppDelegate(QObject* parent = nullptr);

    // Binds the updater plug-in (once per process) and starts it, right after the window's
    // first frame (at once when no window is awaited). Creates no window.
    bool didFinishLaunching();

    // Runs when the program quits, whichever way (menu, last window closed, end of the
    // session, a termination signal): the web page learns that a pending request was
    // cancelled. Connected to QCoreApplication::aboutToQuit by the constructor.
    void applicationWillTerminate();

    // Fills the main menu bar: an application menu (About, "Check for updates", Quit) and a
    // Help menu holding only "Support". There is no Edit, Format or Services menu.
    void buildMainMenu(QMenuBar* menuBar);

    // The program's last step, once the event loop has stopped and the window has gone with
    // its screens (their tokens are let go on the token pool): work still running there (a
    // module call that has not returned, a module being finalised) gets up to
    // kTokenWorkAtExitMs. Returns exitStatus when it is done; otherwise ends the process at
    // once with it, so that no static object or library goes from under a call still inside
    // a module. The cancelled status has gone out before (applicationWillTerminate).
    static int finishTokenWork(int exitStatus);
    static constexpr int kTokenWorkAtExitMs = 500;

    // The window that the About box belongs to; the scene delegate's window.
    void setWindow(Window* window);
    // The scene delegate, which puts the PDF signing tool at the root of its window.
    void setSceneDelegate(SceneDelegate* sceneDelegate);

public slots:
    // "Check for updates": forwarded to the updater plug-in with the menu command as sender;
    // nothing happens without a plug-in.
    void didPressCheckForUpdatesWithSender(QObject* sender);
    // "Support": opens a mail to the configured support address.
    void showFeedBackControllerWithMenuElement();
    // Opens the PDF signing form as the root of the key window, when that is the scene
    // delegate's. No menu item sends it.
    void presentPDFSignerView();
    void showAppPreferences() {}

private:
    void checkForUpdates(QObject* sender);
    void openSupportMail();
    void showPDFSigningTool();
    void showAbout();

    FirstFrame& m_firstFrame;
    Window* m_window = nullptr;
    QPointer<SceneDelegate> m_sceneDelegate;
    bool m_terminated = false;
};
