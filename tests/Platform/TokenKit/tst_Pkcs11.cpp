#include "Pkcs11.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <dlfcn.h>

using namespace qmtest;
using tokenkit::Certificate;
using tokenkit::JsonObject;
using tokenkit::Pkcs11;

namespace {

const std::string kModule = TemporaryToken::modulePath().toStdString();

QString text(const Pkcs11& kit) {
    return QString::fromStdString(kit.lastErrorText());
}

// Opens a session on the first slot holding a token, as the application does.
bool openFirstToken(Pkcs11& kit) {
    kit.setSharedLibPath(kModule);
    JsonObject json;
    if (!kit.initialize() || !kit.discover(true, json) || json.sizeOfArray("slot") < 1)
        return false;
    return kit.openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true);
}

} // namespace

class TestPkcs11 : public QObject {
    Q_OBJECT
private slots:
    void initializeRefusesWhatIsNotAModule_data();
    void initializeRefusesWhatIsNotAModule();
    void discoverReadsModuleSlotsAndTokens();
    void moduleWithoutTokenListsNoSlot();
    void sessionAndLogin();
    void listingMatchesKeysByIdOnceLoggedIn();
    void newPathUnloadsTheOldModule();
    void kitObjectsOnOneModuleDoNotFinaliseEachOther();
};

void TestPkcs11::initializeRefusesWhatIsNotAModule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&EVP_sha256), &info);
    QTest::newRow("missing file") << "/nonexistent/libtoken.so"
                                  << "Cannot find the PKCS#11 module";
    QTest::newRow("no path") << ""
                             << "No PKCS#11 module path is set";
    QTest::newRow("directory") << "/usr/lib"
                               << "is not a file";
    QTest::newRow("text file") << "TEXTFILE"
                               << "Cannot load";
    QTest::newRow("library without PKCS#11")
        << QString(info.dli_fname) << "is not a PKCS#11 module";
    QTest::newRow("bare library name") << "libsofthsm2.so"
                                       << "Cannot find the PKCS#11 module";
}

void TestPkcs11::initializeRefusesWhatIsNotAModule() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    if (path == "TEXTFILE") {
        path = dir.filePath("module.so");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a shared object\n");
    }
    Pkcs11 kit;
    kit.setSharedLibPath(path.toStdString());
    QVERIFY(!kit.initialize());
    QVERIFY2(text(kit).contains(reason), qPrintable(text(kit)));
    QVERIFY(text(kit).endsWith("Failed.\n"));
    JsonObject json;
    QVERIFY(!kit.discover(true, json));
    QVERIFY(text(kit).contains("not initialised"));
    QVERIFY(!kit.openSession(0, true));
}

void TestPkcs11::discoverReadsModuleSlotsAndTokens() {
    TemporaryToken token("Discovery");
    QVERIFY2(token.isValid(), qPrintable(token.errorText()));
    Pkcs11 kit;
    kit.setSharedLibPath(kModule);
    QVERIFY2(kit.initialize(), qPrintable(text(kit)));
    QVERIFY2(kit.initialize(), qPrintable(text(kit))); // again: still fine

    JsonObject present;
    QVERIFY2(kit.discover(true, present), qPrintable(text(kit)));
    QCOMPARE(present.stringOf("manufacturerID"), std::optional<std::string>("SoftHSM"));
    QCOMPARE(present.stringOf("libraryDescription"),
             std::optional<std::string>("Implementation of PKCS11"));
    QCOMPARE(present.sizeOfArray("slot"), 1);
    QVERIFY(present.intOf("slot[0].id"));
    QCOMPARE(present.stringOf("slot[0].token.label"), std::optional<std::string>("Discovery"));
    QCOMPARE(present.stringOf("slot[0].token.initialized"), std::optional<std::string>("true"));
    QVERIFY(text(kit).contains("C_GetTokenInfo: CKR_OK"));

    // Asked for every slot, SoftHSM's free slot with its blank token shows too.
    JsonObject all;
    QVERIFY(kit.discover(false, all));
    QCOMPARE(all.sizeOfArray("slot"), 2);
    QCOMPARE(all.stringOf("slot[1].token.initialized"), std::optional<std::string>("false"));
}

void TestPkcs11::moduleWithoutTokenListsNoSlot() {
    TemporaryToken empty("Empty", TemporaryToken::Content::NoToken);
    QVERIFY2(empty.isValid(), qPrintable(empty.errorText()));
    Pkcs11 kit;
    kit.setSharedLibPath(kModule);
    QVERIFY2(kit.initialize(), qPrintable(text(kit)));
    JsonObject json;
    QVERIFY(kit.discover(true, json));
    QCOMPARE(json.sizeOfArray("slot"), 0);
    QVERIFY(json.stringOf("manufacturerID"));
}

void TestPkcs11::sessionAndLogin() {
    TemporaryToken token;
    QVERIFY2(token.isValid(), qPrintable(token.errorText()));
    Pkcs11 kit;
    QVERIFY(!kit.login(1, TemporaryToken::kUserPin)); // no session yet
    QVERIFY(text(kit).contains("No session is open"));
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit)));
    QVERIFY(text(kit).contains("C_OpenSession: CKR_OK"));

    QVERIFY(!kit.openSession(0, true));
    QVERIFY(text(kit).contains("already open"));

    const std::string wrongPin = "987123";
    QVERIFY(!kit.login(1, wrongPin));
    QVERIFY2(text(kit).contains("C_Login: CKR_PIN_INCORRECT"), qPrintable(text(kit)));
    QVERIFY(!text(kit).contains(QString::fromStdString(wrongPin)));

    QVERIFY2(kit.login(1, TemporaryToken::kUserPin), qPrintable(text(kit)));
    QVERIFY(!text(kit).contains(TemporaryToken::kUserPin));
    QVERIFY(!kit.login(1, TemporaryToken::kUserPin));
    QVERIFY(text(kit).contains("C_Login: CKR_USER_ALREADY_LOGGED_IN"));

    QVERIFY(kit.logout());
    QVERIFY(text(kit).contains("C_Logout: CKR_OK"));
    QVERIFY(kit.closeSession());
    QVERIFY(!kit.closeSession());
    QVERIFY(!kit.logout());
    QVERIFY(text(kit).contains("No session is open"));
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit))); // a new session after closing
}

void TestPkcs11::listingMatchesKeysByIdOnceLoggedIn() {
    const TestPki& pki = TestPki::shared();
    TemporaryToken token;
    QVERIFY2(token.importTestPki(pki), qPrintable(token.errorText()));
    Pkcs11 kit;
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit)));

    // Private keys are hidden before login.
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    QCOMPARE(kit.numCerts(), 5);
    for (int i = 0; i < kit.numCerts(); ++i) {
        Certificate cert;
        QVERIFY(kit.getCert(i, cert));
        QVERIFY(!cert.hasPrivateKey());
    }

    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    QCOMPARE(kit.numCerts(), 5);
    QVERIFY(text(kit).contains("C_FindObjectsFinal: CKR_OK"));
    QMap<QString, Certificate> byName;
    for (int i = 0; i < kit.numCerts(); ++i) {
        Certificate cert;
        QVERIFY(kit.getCert(i, cert));
        byName.insert(QString::fromStdString(cert.subjectCN()), cert);
        const auto companions = cert.companionCertificates();
        QCOMPARE(companions.size(), size_t(4));
        QVERIFY(std::find(companions.begin(), companions.end(), cert.der()) == companions.end());
    }
    struct Expect {
        const PkiIdentity* identity;
        bool key;
        int usage;
    };
    for (const Expect& e : {Expect{&pki.signerDigitalSignature(), true, 0x80},
                            Expect{&pki.signerDigitalSignatureNonRepudiation(), true, 0xC0},
                            Expect{&pki.signerNonRepudiation(), true, 0x40},
                            Expect{&pki.signerWithoutKeyUsage(), true, 0},
                            Expect{&pki.signerWithoutTokenKey(), false, 0xC0}}) {
        QVERIFY2(byName.contains(e.identity->commonName), qPrintable(e.identity->commonName));
        const Certificate& cert = byName[e.identity->commonName];
        QCOMPARE(cert.hasPrivateKey(), e.key);
        QCOMPARE(cert.intendedKeyUsage(), std::optional<int>(e.usage));
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(cert.der().data()), int(cert.der().size())),
            e.identity->certDer);
    }

    Certificate out;
    QVERIFY(!kit.getCert(5, out));
    QVERIFY(text(kit).contains("outside the list"));
    QVERIFY(!kit.getCert(-1, out));

    QVERIFY(kit.closeSession());
    QCOMPARE(kit.numCerts(), 0);
    QVERIFY(!kit.findAllCerts());
    QVERIFY(text(kit).contains("No session is open"));
}

void TestPkcs11::newPathUnloadsTheOldModule() {
    TemporaryToken first("First");
    QVERIFY2(first.importTestPki(TestPki::shared()), qPrintable(first.errorText()));
    Pkcs11 kit;
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit)));
    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    QVERIFY(kit.findAllCerts());
    QCOMPARE(kit.numCerts(), 5);

    // SoftHSM sees a token made elsewhere only after finalising; the same path keeps the module.
    TemporaryToken second("Second");
    QVERIFY(second.isValid());
    kit.setSharedLibPath(kModule);
    QCOMPARE(kit.numCerts(), 5);
    JsonObject json;
    QVERIFY(kit.discover(true, json));
    QCOMPARE(json.stringOf("slot[0].token.label"), std::optional<std::string>("First"));

    kit.setSharedLibPath("/nonexistent/other.so");
    QCOMPARE(kit.numCerts(), 0);
    QVERIFY(!kit.logout()); // the session went with the module
    kit.setSharedLibPath(kModule);
    QVERIFY(kit.initialize());
    JsonObject again;
    QVERIFY(kit.discover(true, again));
    QCOMPARE(again.stringOf("slot[0].token.label"), std::optional<std::string>("Second"));
}

void TestPkcs11::kitObjectsOnOneModuleDoNotFinaliseEachOther() {
    TemporaryToken token;
    QVERIFY(token.isValid());
    auto first = std::make_unique<Pkcs11>();
    Pkcs11 second;
    QVERIFY(openFirstToken(*first));
    QVERIFY(openFirstToken(second));
    QVERIFY(second.login(1, TemporaryToken::kUserPin));
    first.reset();
    QVERIFY2(second.findAllCerts(), qPrintable(text(second)));
    JsonObject json;
    QVERIFY(second.discover(true, json));
    QCOMPARE(json.sizeOfArray("slot"), 1);
}

QTEST_GUILESS_MAIN(TestPkcs11)
#include "tst_Pkcs11.moc"
