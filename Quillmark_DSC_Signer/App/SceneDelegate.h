#pragma once

#include "UpdateInfo.h"
#include "Window.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// What deep links did: debug lines, off unless a logging rule turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcDeepLink)

// Configures the window and takes in deep links: the web page opens one of the program's
// URLs, whose query names the signing request; the request state is updated and a fresh
// module list becomes the window's root. It is the one place that decides the window's root:
// the screens only say what happened (an update found, a signing finished). GUI thread only.
class SceneDelegate : public QObject {
    Q_OBJECT
public:
    explicit SceneDelegate(QObject* parent = nullptr);

    // The window is supplied from outside; the delegate never creates one.
    Window* window() const { return m_window; }
    void setWindow(Window* window);

    // The scene connects: the window is configured, and a deep link that started the program
    // is processed exactly like one that reaches it while it runs.
    void sceneWillConnect(const QStringList& connectionURLs = {});

    // Fixed size 600 by 640, no title, no toolbar; a module list inside a navigation
    // controller as the root.
    void configureWindow();

    // Deep links delivered together: only the first is processed.
    void openURLContexts(const QStringList& urls);

    // Reads the link (its whole text, as it arrived) into the request state and replaces the
    // window's root with a fresh module list, whatever the link held.
    void handleIncomingURL(const QString& urlText);

    // The query's key/value pairs exactly as the URL carries them (no percent-decoding, "+"
    // kept); pieces without "=" are skipped, a later key replaces an earlier one, and
    // "sign_id" is stored as "signId".
    static QHash<QString, QString> parseQueryParameters(const QString& urlText);

    // The deep link among the program's arguments: the first one with the program's own URL
    // scheme (the "URLScheme" configuration value), or an empty text.
    static QString deepLinkFromArguments(const QStringList& arguments);

    // Takes deep links that the desktop delivers as file-open events (macOS) from app.
    void listenForFileOpenEvents(QObject* app);

    // The window's roots. A fresh module list: its update check may bring the update prompt,
    // and a signing finished from it brings a fresh module list again.
    void showHome();
    // The update prompt, in place of whatever the window shows.
    void showUpdatePrompt(const UpdateInfo& info);
    // The PDF signing form; a PDF signed from it brings a fresh module list.
    void showPDFSigningTool();

    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 640;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<Window> m_window;
};
