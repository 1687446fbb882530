#include "SceneDelegate.h"

#include "Configuration.h"
#include "NavigationController.h"
#include "QuillmarkDSCSignerTool.h"
#include "USBSigningToolViewController.h"
#include "USBTokenProviderListController.h"
#include "UpdatePropmtViewController.h"
#include "Window.h"

#include <QFileOpenEvent>
#include <QUrl>

// Debug lines (what a deep link did) are off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(lcDeepLink, "com.quillmark.dscsigner.deeplink", QtInfoMsg)

SceneDelegate::SceneDelegate(QObject* parent)
    : QObject(parent) {}

void SceneDelegate::setWindow(Window* window) {
    m_window = window;
}

void SceneDelegate::sceneWillConnect(const QStringList& connectionURLs) {
    configureWindow();
    // A link that starts the program carries the web page's request just as much as one that
    // arrives later; dropping it would make the user click the link a second time.
    if (!connectionURLs.isEmpty()) {
        openURLContexts(connectionURLs);
    }
}

void SceneDelegate::configureWindow() {
    if (!m_window) {
        return;
    }
    m_window->setFixedSize(windowWidth, windowHeight);
    m_window->setWindowTitle(QString());
    showHome();
}

void SceneDelegate::openURLContexts(const QStringList& urls) {
    if (urls.isEmpty()) {
        return;
    }
    handleIncomingURL(urls.first());
}

QHash<QString, QString> SceneDelegate::parseQueryParameters(const QString& urlText) {
    QHash<QString, QString> table;
    // The fragment goes first: a "?" inside it starts no query.
    const qsizetype hash = urlText.indexOf(u'#');
    const QStringView beforeFragment =
        hash < 0 ? QStringView(urlText) : QStringView(urlText).first(hash);
    const qsizetype questionMark = beforeFragment.indexOf(u'?');
    if (questionMark < 0) {
        return table;
    }
    const QString query = beforeFragment.mid(questionMark + 1).toString();
    for (const QString& piece : query.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() < 2) {
            continue;
        }
        const QString key =
            parts.at(0) == QLatin1String("sign_id") ? QStringLiteral("signId") : parts.at(0);
        table.insert(key, parts.at(1));
    }
    return table;
}

void SceneDelegate::handleIncomingURL(const QString& urlText) {
    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    const QHash<QString, QString> table = parseQueryParameters(urlText);

    // What the link did, for diagnostics; its values stay out of the log (they include the
    // request's authentication value).
    const char* outcome = "no request";
    if (urlText.contains(QLatin1String("signrequest"))) {
        if (table.contains(QStringLiteral("id"))) {
            tool.setSentRequest(SentRequest{table.value(QStringLiteral("id"))});
            outcome = "a sent request";
        }
    } else if (urlText.contains(QLatin1String("receivedDocument")) ||
               urlText.contains(QLatin1String("qmguest"))) {
        const QString requestId = QStringLiteral("requestId");
        const QString actionId = QStringLiteral("actionId");
        const QString statelessAuth = QStringLiteral("statelessAuth");
        if (table.contains(requestId) && table.contains(actionId) &&
            table.contains(statelessAuth)) {
            tool.setReceivedRequest(ReceivedRequest{
                table.value(requestId), table.value(statelessAuth), table.value(actionId)});
            outcome = "a received request";
        }
    }
    qCDebug(lcDeepLink) << "Deep link read:" << outcome;

    const auto baseUrl = table.constFind(QStringLiteral("baseUrl"));
    if (baseUrl != table.constEnd() && !tool.setBaseURL(baseUrl.value())) {
        // The value itself stays out of the log: it came from an untrusted page.
        qCWarning(lcDeepLink) << "Ignored a deep link's service address outside the service's "
                                 "domains; the service address stays"
                              << tool.baseURL();
    }

    showHome();
}

QString SceneDelegate::deepLinkFromArguments(const QStringList& arguments) {
    const QString scheme = Configuration::string(QStringLiteral("URLScheme"));
    if (scheme.isEmpty()) {
        return {};
    }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QUrl url(argument);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) {
            return argument;
        }
    }
    return {};
}

void SceneDelegate::listenForFileOpenEvents(QObject* app) {
    app->installEventFilter(this);
}

bool SceneDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (url.isValid() && !url.isLocalFile()) {
            openURLContexts({url.toString(QUrl::FullyEncoded)});
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SceneDelegate::showHome() {
    if (!m_window) {
        return;
    }
    auto* list = new USBTokenProviderListController;
    QPointer<USBTokenProviderListController> weak(list);
    // The answer of a screen's update check may come when that screen is no longer the one
    // shown (a link replaced it, it sits in a sheet): only the home screen on show gives way.
    connect(list, &USBTokenProviderListController::updateAvailable, this,
            [this, weak](const UpdateInfo& info) {
                if (weak && m_window && weak->window() == m_window.data()) {
                    showUpdatePrompt(info);
                }
            });
    connect(list, &USBTokenProviderListController::signingFinished, this, &SceneDelegate::showHome);
    m_window->setRootViewController(new NavigationController(list));
}

void SceneDelegate::showUpdatePrompt(const UpdateInfo& info) {
    if (!m_window) {
        return;
    }
    auto* prompt = new UpdatePropmtViewController;
    prompt->setUpdateInfo(info);
    m_window->setRootViewController(new NavigationController(prompt));
}

void SceneDelegate::showPDFSigningTool() {
    if (!m_window) {
        return;
    }
    auto* tool = new USBSigningToolViewController;
    connect(tool, &USBSigningToolViewController::signingFinished, this, &SceneDelegate::showHome);
    m_window->setRootViewController(new NavigationController(tool));
}
