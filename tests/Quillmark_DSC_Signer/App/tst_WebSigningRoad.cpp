// The web signing road end to end, in one process: a deep link naming the stand-in guest API
// as base URL, the SoftHSM2 module added, Login, the PIN typed into the card, a certificate
// chosen, Sign; then what the service received and what the web page was told. Also the local
// PDF road the same screen takes when the PDF form left a request.

#include "Bundle.h"
#include "Configuration.h"
#include "GuestApiStandIn.h"
#include "NavigationController.h"
#include "PdfCheck.h"
#include "QMButton.h"
#include "QMTextPopupController.h"
#include "QuillmarkDSCSignerTool.h"
#include "SceneDelegate.h"
#include "StatusURLRecorder.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBCertificatesListViewController.h"
#include "USBFileRequest.h"
#include "USBSigningManager.h"
#include "USBTokenProviderListController.h"
#include "USBTokenProviderStore.h"
#include "Window.h"

#include "Pkcs11.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int kRoadTimeoutMs = 20000;

// The first button with that title once it is on screen; null when none shows up in time.
QAbstractButton* buttonTitled(QWidget* parent, const QString& text) {
    QAbstractButton* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QAbstractButton* button : parent->findChildren<QAbstractButton*>()) {
                if (button->text() == text && button->isVisible()) {
                    found = button;
                    return true;
                }
            }
            return false;
        },
        5000);
    return shown ? found : nullptr;
}

QString localized(const char* key) {
    return Bundle::main().localizedString(QString::fromLatin1(key));
}

} // namespace

class TestWebSigningRoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signsEveryDocumentAndCompletes();
    void wrongPinThenRightPin();
    void refusedGethashLeavesTheRequestPending();
    void undecodableDigestIsNeverPosted_data();
    void undecodableDigestIsNeverPosted();
    void emptyDocumentsArePostedAtOnce();
    void tokenRefusalPostsNothing();
    void keyThatIsNotTheCertificatesPostsNothing();
    void unmatchedCertificateGivesUpWithAnAlert();
    void sentRequestAloneCannotSign();
    void moduleHangingInSignLeavesTheWindowWorking();
    void localPdfRoad_data();
    void localPdfRoad();

private:
    // The road up to the certificate list: deep link (when given), module added, Login, PIN,
    // list pushed.
    USBCertificatesListViewController*
    walkToCertificates(const QString& deepLink,
                       const QString& module = qmtest::TemporaryToken::modulePath());
    USBTokenProviderListController* moduleList() const;
    NavigationController* navigation() const;
    QMTextPopupController* pinCard() const;
    void enterPin(const QString& pin);
    void pressSign(USBCertificatesListViewController* screen, int row);
    // Waits for the alert on top, returns its text and closes it.
    QString takeAlert();

    const qmtest::TestPki* m_pki = nullptr;
    std::unique_ptr<qmtest::TemporaryToken> m_token;
    std::unique_ptr<qmtest::GuestApiStandIn> m_api;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<SceneDelegate> m_scene;
    StatusURLRecorder m_status;
    QString m_scheme;
};

void TestWebSigningRoad::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    m_pki = &qmtest::TestPki::shared();
    m_scheme = Configuration::string(QStringLiteral("URLScheme"));
    QVERIFY(!m_scheme.isEmpty());
}

void TestWebSigningRoad::init() {
    // Two usable certificates, so choosing one matters; the second row is signed with.
    m_token = std::make_unique<qmtest::TemporaryToken>();
    QVERIFY2(m_token->isValid(), qPrintable(m_token->errorText()));
    QVERIFY2(m_token->importObjects(
                 {{m_pki->signerDigitalSignature().certDer, m_pki->signerDigitalSignature().key,
                   "\x01", "signer one"},
                  {m_pki->signerDigitalSignatureNonRepudiation().certDer,
                   m_pki->signerDigitalSignatureNonRepudiation().key, "\x02", "signer two"}}),
             qPrintable(m_token->errorText()));

    m_api = std::make_unique<qmtest::GuestApiStandIn>(*m_pki);
    QVERIFY(m_api->listen());
    m_api->setGeneratedDocuments(5);

    // The stand-in is trusted only through the configuration a deployment would use.
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"),
                               m_api->server().caCertificatePath());
    Configuration::setOverride(QStringLiteral("ServiceRegionalDomains"),
                               QStringList{QStringLiteral("127.0.0.1")});
    // Every module list starts an update check; tests send nothing beyond this machine.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());

    QuillmarkDSCSignerTool::shared().clearRequests();
    USBTokenProviderStore::saveTokenProviders({}); // every test adds the module itself
    m_status.urls.clear();

    m_window = std::make_unique<Window>();
    m_scene = std::make_unique<SceneDelegate>();
    m_scene->setWindow(m_window.get());
    m_scene->configureWindow();
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestWebSigningRoad::cleanup() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QCoreApplication::processEvents();
    }
    m_scene.reset();
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The screens' tokens are let go on the token pool; the next test's token is filled only
    // once the module has been finalised.
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    m_api.reset();
    m_token.reset();
    QuillmarkDSCSignerTool::shared().clearRequests();
}

NavigationController* TestWebSigningRoad::navigation() const {
    return qobject_cast<NavigationController*>(m_window->rootViewController());
}

USBTokenProviderListController* TestWebSigningRoad::moduleList() const {
    NavigationController* nav = navigation();
    return nav ? qobject_cast<USBTokenProviderListController*>(nav->viewControllers().value(0))
               : nullptr;
}

QMTextPopupController* TestWebSigningRoad::pinCard() const {
    for (QMTextPopupController* card : m_window->findChildren<QMTextPopupController*>()) {
        if (card->isVisible()) {
            return card;
        }
    }
    return nullptr;
}

void TestWebSigningRoad::enterPin(const QString& pin) {
    QMTextPopupController* card = pinCard();
    QVERIFY(card);
    QCOMPARE(card->textField()->echoMode(), QLineEdit::Password);
    // Cleared as a user would, so that the card sees the edit.
    card->textField()->selectAll();
    QTest::keyClick(card->textField(), Qt::Key_Backspace);
    QTRY_VERIFY(!card->doneBtn()->isEnabled()); // Done stays off while the field is empty
    QTest::keyClicks(card->textField(), pin);
    QVERIFY(card->doneBtn()->isEnabled());
    QTest::mouseClick(card->doneBtn(), Qt::LeftButton);
}

USBCertificatesListViewController* TestWebSigningRoad::walkToCertificates(const QString& deepLink,
                                                                          const QString& module) {
    if (!deepLink.isEmpty()) {
        m_scene->handleIncomingURL(deepLink);
    }
    USBTokenProviderListController* modules = moduleList();
    if (!modules) {
        qWarning("no module list after the deep link");
        return nullptr;
    }

    // Add Token: answer the module picker with SoftHSM2's module.
    QTimer::singleShot(0, this, [module] {
        if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            picker->selectFile(module);
            QMetaObject::invokeMethod(picker, "accept");
        }
    });
    modules->addTokenPressed();
    if (!QTest::qWaitFor([&] { return modules->tokenProviderItems().size() == 1; }, 10000)) {
        qWarning("the module was not added");
        return nullptr;
    }

    QAbstractButton* login = buttonTitled(modules, QStringLiteral("Login"));
    if (!login) {
        qWarning("no Login button");
        return nullptr;
    }
    QTest::mouseClick(login, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return pinCard() != nullptr; }, 10000)) {
        qWarning("no PIN card");
        return nullptr;
    }
    QMTextPopupController* card = pinCard();
    if (card->title() != QStringLiteral("Enter User Pin") ||
        card->footerLabel()->text() != QStringLiteral("* PIN length must be 6 - 32")) {
        qWarning("the PIN card is not the PIN card: %s / %s", qPrintable(card->title()),
                 qPrintable(card->footerLabel()->text()));
        return nullptr;
    }
    enterPin(QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
    if (!QTest::qWaitFor(
            [&] {
                return qobject_cast<USBCertificatesListViewController*>(
                    navigation()->topViewController());
            },
            10000)) {
        qWarning("the certificate list was not pushed");
        return nullptr;
    }
    return qobject_cast<USBCertificatesListViewController*>(navigation()->topViewController());
}

void TestWebSigningRoad::pressSign(USBCertificatesListViewController* screen, int row) {
    QVERIFY(screen->signButton(row));
    QCOMPARE(screen->signButton(row)->text(), QStringLiteral("Sign"));
    QTest::mouseClick(screen->signButton(row), Qt::LeftButton);
}

QString TestWebSigningRoad::takeAlert() {
    QMessageBox* alert = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return alert != nullptr;
        },
        kRoadTimeoutMs);
    if (!shown) {
        return QStringLiteral("<no alert>");
    }
    const QString text = alert->text();
    alert->buttons().value(0)->click();
    if (!QTest::qWaitFor([&] { return QApplication::activeModalWidget() != alert; }, 5000)) {
        qWarning("the alert stayed open after its button was pressed");
    }
    return text;
}

void TestWebSigningRoad::signsEveryDocumentAndCompletes() {
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    QCOMPARE(screen->title(), QStringLiteral("Available Certificates"));
    QCOMPARE(navigation()->barTitle(), QStringLiteral("Available Certificates"));
    QCOMPARE(screen->certificatesArray().size(), 2);
    // Sign with the second signer, wherever the token lists it.
    const QString chosenHex =
        QString::fromLatin1(m_pki->signerDigitalSignatureNonRepudiation().certDer.toHex());
    int row = -1;
    for (int i = 0; i < screen->certificatesArray().size(); ++i) {
        if (screen->certificatesArray().at(i).chainHexString == chosenHex) {
            row = i;
        }
    }
    QVERIFY(row >= 0);
    const USBCertificateItem chosen = screen->certificatesArray().at(row);
    QCOMPARE(chosen.name, m_pki->signerDigitalSignatureNonRepudiation().commonName);
    QCOMPARE(chosen.issuerDetail, m_pki->intermediate().commonName);
    const std::shared_ptr<USBSigningManager> manager = moduleList()->usbSigningManager();
    const QPointer<NavigationController> oldRoot = navigation();

    pressSign(screen, row);

    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls,
                              QStringList{QStringLiteral("quillmark://usbSigner?status=completed")},
                              kRoadTimeoutMs);

    // What the service received.
    const auto gethash = m_api->getHashRequests();
    QCOMPARE(gethash.size(), 1);
    QCOMPARE(gethash.first().rawQuery, "chain=" + chosen.chainHexString.toLatin1());
    QCOMPARE(gethash.first().header("stateless_auth"),
             QByteArray(qmtest::GuestApiStandIn::kStatelessAuth));
    const auto posts = m_api->signHashPosts();
    QCOMPARE(posts.size(), 1);
    const auto& post = posts.first();
    QCOMPARE(m_api->verify(post), QString());
    QCOMPARE(post.signatures->size(), 5);
    QCOMPARE(post.chainHex, chosen.chainHexString);
    QVERIFY(post.request.body.startsWith("chain=")); // keys in ascending order
    for (const QByteArray name :
         {"stateless_auth", "buildNum", "Accept-Language", "User-Agent", "requestFrom"}) {
        QVERIFY2(post.request.hasHeader(name), name.constData());
    }
    QCOMPARE(post.request.header("stateless_auth"),
             QByteArray(qmtest::GuestApiStandIn::kStatelessAuth));
    QCOMPARE(post.request.header("requestFrom"), QByteArray("quillmarkmobilenative"));
    QCOMPARE(post.request.header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));

    // Afterwards: requests cleared, the token session closed (on the token pool), a fresh
    // module list at the root.
    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QCOMPARE(manager->pkcs11().numCerts(), 0);
    QTRY_VERIFY(oldRoot.isNull());
    QVERIFY(navigation());
    QCOMPARE(navigation()->viewControllers().size(), 1);
    QVERIFY(moduleList());
    QVERIFY(moduleList()->usbSigningManager() != manager);
}

void TestWebSigningRoad::wrongPinThenRightPin() {
    m_scene->handleIncomingURL(m_api->deepLink(m_scheme));
    USBTokenProviderListController* modules = moduleList();
    QVERIFY(modules);
    modules->didPickDocuments({qmtest::TemporaryToken::modulePath()});
    QTRY_COMPARE(modules->tokenProviderItems().size(), 1);

    QAbstractButton* login = buttonTitled(modules, QStringLiteral("Login"));
    QVERIFY(login);
    QTest::mouseClick(login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(pinCard(), 10000);
    const QPointer<QMTextPopupController> card = pinCard();

    enterPin(QStringLiteral("654321"));
    QTRY_COMPARE_WITH_TIMEOUT(card->footerLabel()->text(), QStringLiteral("* Invalid PIN"), 10000);
    QVERIFY(card->isVisible()); // the card stays for another try
    QCOMPARE(navigation()->viewControllers().size(), 1);

    enterPin(QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
    QTRY_VERIFY_WITH_TIMEOUT(
        qobject_cast<USBCertificatesListViewController*>(navigation()->topViewController()), 10000);
    QTRY_VERIFY(card.isNull() || !card->isVisible());

    // Back, and Login again on the same screen: the list comes back without a PIN card.
    QVERIFY(navigation()->popViewController());
    login = buttonTitled(modules, QStringLiteral("Login"));
    QVERIFY(login);
    QTest::mouseClick(login, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        qobject_cast<USBCertificatesListViewController*>(navigation()->topViewController()), 10000);
    QVERIFY(!pinCard());
    auto* again =
        qobject_cast<USBCertificatesListViewController*>(navigation()->topViewController());
    QCOMPARE(again->certificatesArray().size(), 2);
}

void TestWebSigningRoad::refusedGethashLeavesTheRequestPending() {
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    m_api->refuseGetHash(QStringLiteral("This signing request has expired."), 4001);

    pressSign(screen, 0);
    QCOMPARE(takeAlert(), QStringLiteral("This signing request has expired."));
    QVERIFY(m_api->signHashPosts().isEmpty());
    QVERIFY(m_status.urls.isEmpty());
    QVERIFY(QuillmarkDSCSignerTool::shared().receivedRequest().has_value());

    // The service accepts again: Sign on the same screen completes the request.
    m_api->acceptAll();
    pressSign(screen, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls.size(), 1, kRoadTimeoutMs);
    QCOMPARE(m_api->signHashPosts().size(), 1);
    QCOMPARE(m_api->verify(m_api->signHashPosts().first()), QString());
}

void TestWebSigningRoad::undecodableDigestIsNeverPosted_data() {
    QTest::addColumn<QByteArray>("documentsJson");
    const QByteArray good = QByteArray(32, '\x01').toBase64();
    QTest::newRow("not base64") << QByteArray(R"({"doc-1":"not*base64"})");
    QTest::newRow("unpadded") << QByteArray(R"({"doc-1":"AA"})");
    QTest::newRow("a good digest beside one cut short")
        << QByteArray(R"({"doc-1":")" + good + R"(","doc-2":")" + good.chopped(2) + R"("})");
}

void TestWebSigningRoad::undecodableDigestIsNeverPosted() {
    QFETCH(QByteArray, documentsJson);
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    m_api->setDocumentsJson(documentsJson);

    pressSign(screen, 0);
    QCOMPARE(takeAlert(), QStringLiteral("Invalid certificate"));
    QVERIFY(screen->signingAttempt().isDocSigningFailed());
    // That alert is the only word: no re-check follows it to report a missing certificate.
    QVERIFY(!QTest::qWaitFor(
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
        (HashSigningAttempt::kRecheckLimit + 1) * HashSigningAttempt::kRecheckIntervalMs));
    QVERIFY(m_api->signHashPosts().isEmpty());

    // Good digests on a later attempt are signed, but nothing leaves this screen any more.
    m_api->setGeneratedDocuments(2);
    pressSign(screen, 0);
    QCOMPARE(takeAlert(), QStringLiteral("Invalid certificate"));
    QCOMPARE(m_api->getHashRequests().size(), 2);
    QVERIFY(m_api->signHashPosts().isEmpty());
    QVERIFY(m_status.urls.isEmpty());
    QVERIFY(QuillmarkDSCSignerTool::shared().receivedRequest().has_value());
}

void TestWebSigningRoad::emptyDocumentsArePostedAtOnce() {
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    m_api->setDocuments({});

    pressSign(screen, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls.size(), 1, kRoadTimeoutMs);
    QCOMPARE(m_api->signHashPosts().size(), 1);
    QCOMPARE(m_api->signHashPosts().first().documentsJson, QByteArray("{}"));
    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
}

void TestWebSigningRoad::tokenRefusalPostsNothing() {
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    // The session loses its login behind the screen's back: the token refuses the key.
    const std::shared_ptr<USBSigningManager> manager = moduleList()->usbSigningManager();
    QVERIFY(manager->pkcs11().logout());

    pressSign(screen, 0);
    const QString alert = takeAlert();
    QVERIFY2(alert.contains(QStringLiteral("C_Sign")) || alert.contains(QStringLiteral("CKR_")),
             qPrintable(alert));
    QVERIFY(m_api->signHashPosts().isEmpty());
    QVERIFY(m_status.urls.isEmpty());
    QVERIFY(QuillmarkDSCSignerTool::shared().receivedRequest().has_value());
    QVERIFY(screen->signingAttempt().signatureMap().isEmpty());
}

void TestWebSigningRoad::keyThatIsNotTheCertificatesPostsNothing() {
    // Each certificate's CKA_ID carries another certificate's key: the token signs, and its
    // signatures do not verify with the certificate the service is given.
    m_token.reset();
    m_token = std::make_unique<qmtest::TemporaryToken>();
    QVERIFY2(m_token->importObjects({{m_pki->signerDigitalSignature().certDer,
                                      m_pki->signerNonRepudiation().key, "\x01", "signer one"},
                                     {m_pki->signerDigitalSignatureNonRepudiation().certDer,
                                      m_pki->signerWithoutKeyUsage().key, "\x02", "signer two"}}),
             qPrintable(m_token->errorText()));
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);

    pressSign(screen, 0);
    const QString alert = takeAlert();
    QVERIFY2(alert.contains(QStringLiteral("does not verify")), qPrintable(alert));
    QVERIFY(m_api->signHashPosts().isEmpty());
    QVERIFY(m_status.urls.isEmpty());
    QVERIFY(QuillmarkDSCSignerTool::shared().receivedRequest().has_value());
}

void TestWebSigningRoad::unmatchedCertificateGivesUpWithAnAlert() {
    USBCertificatesListViewController* screen = walkToCertificates(m_api->deepLink(m_scheme));
    QVERIFY(screen);
    // A row whose certificate is not on the token.
    QList<USBCertificateItem> rows = screen->certificatesArray();
    rows.append({QStringLiteral("Elsewhere"), QStringLiteral("Other CA"),
                 QString::fromLatin1(m_pki->signerNonRepudiation().certDer.toHex())});
    screen->setCertificatesArray(rows);

    QElapsedTimer elapsed;
    elapsed.start();
    pressSign(screen, 2);
    QCOMPARE(takeAlert(), QStringLiteral("The chosen certificate was not found on the token. "
                                         "Log in again and retry."));
    // Given up after the fixed re-checks, not at once and not never.
    QVERIFY(elapsed.elapsed() >=
            (HashSigningAttempt::kRecheckLimit - 1) * HashSigningAttempt::kRecheckIntervalMs);
    QVERIFY(m_api->signHashPosts().isEmpty());
    QVERIFY(QuillmarkDSCSignerTool::shared().receivedRequest().has_value());

    // Sign can be pressed again, with a certificate that is on the token.
    pressSign(screen, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls.size(), 1, kRoadTimeoutMs);
    QCOMPARE(m_api->signHashPosts().size(), 1);
}

void TestWebSigningRoad::sentRequestAloneCannotSign() {
    USBCertificatesListViewController* screen = walkToCertificates(
        m_scheme + QStringLiteral("://signrequest?id=42&baseUrl=") + m_api->baseURL());
    QVERIFY(screen);
    QVERIFY(QuillmarkDSCSignerTool::shared().sentRequest().has_value());

    pressSign(screen, 0);
    QCOMPARE(takeAlert(), localized("sign.mobile.requests.invalidDocument"));
    QVERIFY(m_api->server().requests().isEmpty());
    QVERIFY(m_status.urls.isEmpty());
}

// A module that holds C_Sign holds up the signing, never the window: its event loop goes on
// (the panel shows, a link could still arrive), and the road completes once the call returns.
void TestWebSigningRoad::moduleHangingInSignLeavesTheWindowWorking() {
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    m_api->setGeneratedDocuments(1);
    USBCertificatesListViewController* screen =
        walkToCertificates(m_api->deepLink(m_scheme), QStringLiteral(QM_FAKE_PKCS11_MODULE));
    QVERIFY(screen);
    void* module = dlopen(QM_FAKE_PKCS11_MODULE, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(module);
    const auto closeModule = qScopeGuard([module] { dlclose(module); });
    const auto waiting = reinterpret_cast<int (*)()>(dlsym(module, "QMFakePkcs11Waiting"));
    const auto release = reinterpret_cast<void (*)()>(dlsym(module, "QMFakePkcs11Release"));
    QVERIFY(waiting && release);
    // No wait outlives the test, whatever it finds.
    const auto releaseAtTheEnd = qScopeGuard([release] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        release();
    });

    // Should the window wait for the module after all, the test must fail, not hang: a
    // watchdog ends every wait the window does not see within a few seconds.
    std::atomic<bool> windowSawTheWait{false};
    std::atomic<bool> watchdogReleased{false};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        QDeadlineTimer unseen(5000);
        while (!done) {
            if (waiting() == 0 || windowSawTheWait) {
                unseen.setRemainingTime(5000);
            } else if (unseen.hasExpired()) {
                watchdogReleased = true;
                release();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto stopWatchdog = qScopeGuard([&] {
        done = true;
        watchdog.join();
    });

    qputenv("QM_FAKE_PKCS11_FAIL", "hang-sign");
    pressSign(screen, 0);
    // This wait runs on the window's event loop: it sees the module's wait only if that loop
    // goes on meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return waiting() > 0; }, 20000));
    windowSawTheWait = true;
    QVERIFY(m_api->signHashPosts().isEmpty());

    qunsetenv("QM_FAKE_PKCS11_FAIL");
    release();
    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls,
                              QStringList{QStringLiteral("quillmark://usbSigner?status=completed")},
                              kRoadTimeoutMs);
    QVERIFY(!watchdogReleased);
    QCOMPARE(m_api->signHashPosts().size(), 1);
    QCOMPARE(m_api->verify(m_api->signHashPosts().first()), QString());
}

void TestWebSigningRoad::localPdfRoad_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("webRequestToo");
    QTest::addColumn<bool>("signs");
    QTest::newRow("local request") << pdfcheck::simplePdf() << false << true;
    QTest::newRow("local road wins over a pending web request")
        << pdfcheck::simplePdf(2) << true << true;
    QTest::newRow("input is not a PDF") << QByteArray("just some text, no PDF\n") << false << false;
}

void TestWebSigningRoad::localPdfRoad() {
    QFETCH(QByteArray, input);
    QFETCH(bool, webRequestToo);
    QFETCH(bool, signs);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    USBFileRequest request;
    request.inputFilePath = folder.filePath(QStringLiteral("in.pdf"));
    request.outputFilePath = folder.filePath(QStringLiteral("in_signed.pdf"));
    request.isInvisbleSignature = false;
    request.isLtvEnabled = false;
    QVERIFY(pdfcheck::writeFile(request.inputFilePath, input));

    // The PDF form leaves its request before the module list shows; that list then offers
    // Add Token and Login instead of the placeholder.
    QuillmarkDSCSignerTool::shared().setUsbFileRequest(request);
    m_scene->configureWindow();
    USBCertificatesListViewController* screen =
        walkToCertificates(webRequestToo ? m_api->deepLink(m_scheme) : QString());
    QVERIFY(screen);
    QCOMPARE(QuillmarkDSCSignerTool::shared().receivedRequest().has_value(), webRequestToo);
    QVERIFY(QuillmarkDSCSignerTool::shared().usbFileRequest().has_value());
    const std::shared_ptr<USBSigningManager> manager = moduleList()->usbSigningManager();
    const QPointer<NavigationController> oldRoot = navigation();
    // The screen goes with the old root once the road has completed.
    const QString signerName = screen->certificatesArray().at(1).name;

    pressSign(screen, 1);

    if (!signs) {
        QCOMPARE(takeAlert(), localized("sign.mobile.error.somethingWentWrong"));
        QVERIFY(!QFile::exists(request.outputFilePath));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"in.pdf"});
        QVERIFY(QuillmarkDSCSignerTool::shared().usbFileRequest().has_value());
        QCOMPARE(QuillmarkDSCSignerTool::shared().usbFileRequest()->outputFilePath,
                 request.outputFilePath);
        QVERIFY(m_status.urls.isEmpty());
        QCOMPARE(navigation(), oldRoot.data());
        QCOMPARE(navigation()->topViewController(), screen);
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(m_status.urls,
                              QStringList{QStringLiteral("quillmark://usbSigner?status=completed")},
                              kRoadTimeoutMs);
    QVERIFY(QFile::exists(request.outputFilePath));
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {request.outputFilePath});
    QVERIFY2(pdfsig.exitCode == 0 && pdfsig.output.contains("Signature is Valid."),
             qPrintable(pdfsig.output));
    // Signed with the chosen row's certificate.
    QVERIFY2(pdfsig.output.contains(signerName), qPrintable(pdfsig.output));
    // The web request was not touched on the way.
    QVERIFY(m_api->getHashRequests().isEmpty());
    QVERIFY(m_api->signHashPosts().isEmpty());

    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
    QVERIFY(!QuillmarkDSCSignerTool::shared().usbFileRequest().has_value());
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QCOMPARE(manager->pkcs11().numCerts(), 0);
    QTRY_VERIFY(oldRoot.isNull());
    QVERIFY(navigation());
    QCOMPARE(navigation()->viewControllers().size(), 1);
    QVERIFY(moduleList());
    QVERIFY(moduleList()->usbSigningManager() != manager);
}

QTEST_MAIN(TestWebSigningRoad)
#include "tst_WebSigningRoad.moc"
