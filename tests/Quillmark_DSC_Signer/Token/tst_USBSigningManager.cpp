/*
 * Tests USBSigningManager, which loads a PKCS#11 module, finds a token, logs in and lists the
 * certificates fit to sign with, reporting each failure as a PKCS11ValidationError of one kind.
 * Most tests run against a SoftHSM token made for the test and filled with the shared test PKI.
 * Others use the test module QM_FAKE_PKCS11_MODULE, which forwards to the module named in
 * QM_FAKE_PKCS11_BACKEND and misbehaves as QM_FAKE_PKCS11_FAIL says. After a failure the tests
 * expect the clean-up to have run last, so the kit's error text starts with "CloseSession:", no
 * certificates remain and the PIN appears in no text; calls on one manager take turns, and a
 * second manager must not end the first one's login.
 */
#include "HexEncodedString.h"
#include "PKCS11ValidationError.h"
#include "USBSigningManager.h"

#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <future>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace qmtest;
using Kind = PKCS11ValidationError::Kind;

// Registers the enum with QMetaType so it can serve as a QTest column type.
Q_DECLARE_METATYPE(PKCS11ValidationError::Kind)

namespace {

// Path of the SoftHSM module that TemporaryToken sets up.
const QString kSoftHsm = TemporaryToken::modulePath();

// The kit's last error text starts with the name of the step that ran last, which the tests use to
// check what the manager did most recently.
QString kitText(USBSigningManager& manager) {
    return QString::fromStdString(manager.pkcs11().lastErrorText());
}

// Verifies an RSA PKCS#1 v1.5 signature over an already computed SHA-256 digest with the
// certificate's public key, using OpenSSL directly rather than the kit; setting the signature
// digest makes OpenSSL expect the SHA-256 DigestInfo inside the padding.
bool verifiesSha256(const std::vector<unsigned char>& certDer, const QByteArray& digest,
                    const std::vector<unsigned char>& signature) {
    const unsigned char* p = certDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(certDer.size())),
                                                     X509_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(X509_get0_pubkey(cert.get()), nullptr), EVP_PKEY_CTX_free);
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(),
                           reinterpret_cast<const unsigned char*>(digest.constData()),
                           size_t(digest.size())) == 1;
}

} // namespace

class TestUSBSigningManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void errorTextsAndCodes_data();
    void errorTextsAndCodes();
    void hexEncodedString_data();
    void hexEncodedString();

    void failureTable_data();
    void failureTable();
    void moduleInfoReadsTheModule();

    void listsUsableSignersInTokenOrder();
    void wrongPinThenRightPin();
    void alreadyListedSessionIgnoresPin();
    void checkTokenReportsOpenListing();
    void emptyTokenLeavesSessionOpenUntilNextAttempt();
    void listedCertificatesSignVerifiably();
    void misbehavingModuleEndsInATokenError_data();
    void misbehavingModuleEndsInATokenError();
    void refusedLoginSaysWhy_data();
    void refusedLoginSaysWhy();
    void callsOnOneManagerTakeTurns();
    void failedListingDropsTheEarlierOne();
    void secondManagerLeavesTheFirstLoggedIn_data();
    void secondManagerLeavesTheFirstLoggedIn();
};

// Builds the shared test PKI once, before any test slot uses it.
void TestUSBSigningManager::initTestCase() {
    TestPki::shared();
}

// which selects the error built in errorTextsAndCodes, and code is both the numeric code and the
// enum's int value, so the kinds run from 0 to 5 in this order.
void TestUSBSigningManager::errorTextsAndCodes_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("tokenFailedWithError") << 0 << 0 << "C_Login: CKR_DEVICE_ERROR";
    QTest::newRow("noOccupiedSlots") << 1 << 1 << "USB Token not detected.";
    QTest::newRow("invalidPin") << 2 << 2 << "Incorrect PIN. User login failed.";
    QTest::newRow("pdfSignFailed") << 3 << 3 << "Unknown Error. Pdf signing failed.";
    QTest::newRow("invalidCertificate") << 4 << 4 << "Invalid certificate";
    QTest::newRow("invalidInputData") << 5 << 5 << "Invalid input data";
}

void TestUSBSigningManager::errorTextsAndCodes() {
    QFETCH(int, which);
    QFETCH(int, code);
    QFETCH(QString, text);
    // Only tokenFailedWithError carries text of its own; the others have fixed messages, and
    // what() must give the same text as errorDescription.
    const PKCS11ValidationError errors[] = {
        PKCS11ValidationError::tokenFailedWithError("C_Login: CKR_DEVICE_ERROR"),
        PKCS11ValidationError::noOccupiedSlots(),
        PKCS11ValidationError::invalidPin(),
        PKCS11ValidationError::pdfSignFailed(),
        PKCS11ValidationError::invalidCertificate(),
        PKCS11ValidationError::invalidInputData(),
    };
    const PKCS11ValidationError& error = errors[which];
    QCOMPARE(error.code(), code);
    QCOMPARE(int(error.kind()), code);
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(QString::fromUtf8(error.what()), text);
}

// hexEncodedString gives lower-case hex with two digits per byte and leading zeros kept, and empty
// input gives an empty string; fromRawData keeps the embedded zero byte that a C-string
// constructor would stop at.
void TestUSBSigningManager::hexEncodedString_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("hex");
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("00 ab 0f") << QByteArray::fromRawData("\x00\xab\x0f", 3) << "00ab0f";
    QTest::newRow("ff 10") << QByteArray("\xff\x10") << "ff10";
}

void TestUSBSigningManager::hexEncodedString() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, hex);
    QCOMPARE(::hexEncodedString(bytes), hex);
}

// Every row of the failure table, each preceded by the clean-up (logout, close session), and
// the carried text describing the failing step rather than the clean-up.
void TestUSBSigningManager::failureTable_data() {
    // setup picks how the attempt fails: a missing module file, a text file in place of a module,
    // the test module refusing C_Initialize or C_GetInfo, a slot without a token, or a wrong PIN.
    // carried is text the description must contain, and rows of other kinds expect an empty
    // payload.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<PKCS11ValidationError::Kind>("kind");
    QTest::addColumn<QString>("carried"); // for tokenFailedWithError

    // Initialize NO: a missing file, a file that is not a module, a module that refuses.
    QTest::newRow("moduleInfo, missing file")
        << "moduleInfo"
        << "missing" << Kind::tokenFailedWithError << "Cannot find the PKCS#11";
    QTest::newRow("moduleInfo, not a module")
        << "moduleInfo"
        << "textfile" << Kind::tokenFailedWithError << "Cannot load";
    QTest::newRow("moduleInfo, Initialize refused")
        << "moduleInfo"
        << "failinit" << Kind::tokenFailedWithError << "C_Initialize: CKR_DEVICE_ERROR";
    // checkToken reports a load or C_Initialize failure as noOccupiedSlots with no text, while
    // moduleInfo and login carry the loader's or module's reason.
    QTest::newRow("checkToken, missing file") << "checkToken"
                                              << "missing" << Kind::noOccupiedSlots << "";
    QTest::newRow("checkToken, not a module") << "checkToken"
                                              << "textfile" << Kind::noOccupiedSlots << "";
    QTest::newRow("checkToken, Initialize refused") << "checkToken"
                                                    << "failinit" << Kind::noOccupiedSlots << "";
    QTest::newRow("login, missing file")
        << "login"
        << "missing" << Kind::tokenFailedWithError << "Cannot find the PKCS#11";
    QTest::newRow("login, not a module")
        << "login"
        << "textfile" << Kind::tokenFailedWithError << "Cannot load";
    QTest::newRow("login, Initialize refused")
        << "login"
        << "failinit" << Kind::tokenFailedWithError << "C_Initialize: CKR_DEVICE_ERROR";
    // Discover NO.
    QTest::newRow("moduleInfo, Discover fails")
        << "moduleInfo"
        << "faildiscover" << Kind::tokenFailedWithError << "C_GetInfo: CKR_DEVICE_ERROR";
    QTest::newRow("checkToken, Discover fails")
        << "checkToken"
        << "faildiscover" << Kind::tokenFailedWithError << "C_GetInfo: CKR_DEVICE_ERROR";
    QTest::newRow("login, Discover fails")
        << "login"
        << "faildiscover" << Kind::tokenFailedWithError << "C_GetInfo: CKR_DEVICE_ERROR";
    // No slot holding a token (moduleInfo does not look: see moduleInfoReadsTheModule).
    QTest::newRow("checkToken, no token") << "checkToken"
                                          << "notoken" << Kind::noOccupiedSlots << "";
    QTest::newRow("login, no token") << "login"
                                     << "notoken" << Kind::noOccupiedSlots << "";
    // Login NO. (OpenSession NO: emptyTokenLeavesSessionOpenUntilNextAttempt.)
    QTest::newRow("login, wrong PIN") << "login"
                                      << "wrongpin" << Kind::invalidPin << "";
}

void TestUSBSigningManager::failureTable() {
    QFETCH(QString, operation);
    QFETCH(QString, setup);
    QFETCH(PKCS11ValidationError::Kind, kind);
    QFETCH(QString, carried);

    QTemporaryDir dir;
    std::unique_ptr<TemporaryToken> token;
    QString path = kSoftHsm;
    QString pin = TemporaryToken::kUserPin;
    // Clears any failure request left by another row, so only this row's setup applies.
    qunsetenv("QM_FAKE_PKCS11_FAIL");
    if (setup == "missing") {
        path = dir.filePath("no-such-module.so");
    } else if (setup == "textfile") {
        path = dir.filePath("module.so");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho not a module\n");
    } else if (setup == "failinit" || setup == "faildiscover") {
        path = QM_FAKE_PKCS11_MODULE;
        // The test module reads QM_FAKE_PKCS11_FAIL to choose which call to fail.
        qputenv("QM_FAKE_PKCS11_FAIL", setup == "failinit" ? "initialize" : "getinfo");
    } else if (setup == "notoken") {
        // A TemporaryToken with NoToken content gives the module a slot but no token in it.
        token = std::make_unique<TemporaryToken>("None", TemporaryToken::Content::NoToken);
    } else {
        token = std::make_unique<TemporaryToken>();
        QVERIFY(token->importTestPki(TestPki::shared()));
        // A filled token, with a PIN that is not the user PIN.
        pin = "000000";
    }

    // Every row must throw; reaching QFAIL means the operation returned.
    USBSigningManager manager;
    try {
        if (operation == "moduleInfo")
            manager.moduleInfo(path);
        else if (operation == "checkToken")
            manager.checkToken(path);
        else
            manager.loginAndListCertificates(path, pin.toStdString());
        QFAIL("no error thrown");
    } catch (const PKCS11ValidationError& error) {
        QCOMPARE(error.kind(), kind);
        if (kind == Kind::tokenFailedWithError) {
            QVERIFY2(error.errorDescription().contains(carried), error.what());
            // The description must name the failing step, not the clean-up that followed it.
            QVERIFY2(!error.errorDescription().contains("CloseSession"), error.what());
        } else {
            QVERIFY(error.payload().empty());
        }
        // The PIN must never show up in an error's text.
        QVERIFY(!error.errorDescription().contains(pin));
    }
    // The clean-up ran last: the kit's log is that of the close-session call.
    QVERIFY2(kitText(manager).startsWith("CloseSession:"), qPrintable(kitText(manager)));
    QVERIFY(!kitText(manager).contains(pin));
    // After clean-up the kit holds no certificates and the manager offers none.
    QCOMPARE(manager.pkcs11().numCerts(), 0);
    QVERIFY(manager.availableCertificates().empty());
    qunsetenv("QM_FAKE_PKCS11_FAIL");
}

// moduleInfo stops at the module's own information: with no token present it still returns
// SoftHSM's manufacturer and description, and the kit's last step is Discover.
void TestUSBSigningManager::moduleInfoReadsTheModule() {
    // Slots are not examined: a module without token still tells who made it.
    TemporaryToken empty("None", TemporaryToken::Content::NoToken);
    QVERIFY(empty.isValid());
    USBSigningManager manager;
    const auto [manufacturer, description] = manager.moduleInfo(kSoftHsm);
    QCOMPARE(manufacturer, QString("SoftHSM"));
    QCOMPARE(description, QString("Implementation of PKCS11"));
    QVERIFY(kitText(manager).startsWith("Discover:"));
}

// Of the five certificates on the token, only the two with a private key and digitalSignature
// usage are offered, in the order the token lists them. Each item has exactly the keys
// chainHexString, detail and name: name is the subject CN, detail equals the intermediate's CN,
// and chainHexString is the lower-case DER hex of the matching entry in availableCertificates.
void TestUSBSigningManager::listsUsableSignersInTokenOrder() {
    const TestPki& pki = TestPki::shared();
    TemporaryToken token;
    QVERIFY2(token.importTestPki(pki), qPrintable(token.errorText()));
    USBSigningManager manager;
    const auto items = manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);

    // All five are listed; only the two with a key and digitalSignature are usable.
    QCOMPARE(manager.allCertificates().size(), size_t(5));
    QStringList expected;
    // expected is built in allCertificates order, so comparing the names checks the order as well.
    for (const auto& cert : manager.allCertificates()) {
        const QString cn = QString::fromStdString(cert.subjectCN());
        if (cn == pki.signerDigitalSignature().commonName ||
            cn == pki.signerDigitalSignatureNonRepudiation().commonName)
            expected << cn;
    }
    QCOMPARE(expected.size(), 2);
    QStringList names;
    for (const auto& item : items) {
        QCOMPARE(item.keys(), QStringList({"chainHexString", "detail", "name"}));
        names << item.value("name");
        QCOMPARE(item.value("detail"), pki.intermediate().commonName);
    }
    QCOMPARE(names, expected);
    QCOMPARE(manager.availableCertificates().size(), size_t(2));
    for (int i = 0; i < items.size(); ++i) {
        const auto& der = manager.availableCertificates()[size_t(i)].der();
        QCOMPARE(
            items[i].value("chainHexString"),
            QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size())).toHex()));
    }
    // The digitalSignature signer must be among the items by its full DER hex.
    const QString dsHex = QString::fromLatin1(pki.signerDigitalSignature().certDer.toHex());
    QVERIFY(std::any_of(items.begin(), items.end(),
                        [&](const auto& item) { return item.value("chainHexString") == dsHex; }));
}

// A wrong PIN throws without leaving the PIN in the kit's error text, and the same manager can log
// in with the right PIN straight after.
void TestUSBSigningManager::wrongPinThenRightPin() {
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    USBSigningManager manager;
    const std::string wrong = "424242";
    QVERIFY_THROWS_EXCEPTION(PKCS11ValidationError,
                             manager.loginAndListCertificates(kSoftHsm, wrong));
    QVERIFY(!kitText(manager).contains(QString::fromStdString(wrong)));
    const auto items = manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);
    // The same two usable certificates as in listsUsableSignersInTokenOrder.
    QCOMPARE(items.size(), 2);
}

// Once a listing is open, a second call returns the same list from the open session without using
// the PIN: the kit's last step is GetCert, and all five certificates are still held.
void TestUSBSigningManager::alreadyListedSessionIgnoresPin() {
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    USBSigningManager manager;
    const auto first = manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);
    QCOMPARE(first.size(), 2);
    const auto again = manager.loginAndListCertificates(kSoftHsm, "not the PIN");
    QCOMPARE(again, first);
    // Listed straight away: no initialise, discover, session or login in between.
    QVERIFY2(kitText(manager).startsWith("GetCert:"), qPrintable(kitText(manager)));
    QCOMPARE(manager.allCertificates().size(), size_t(5));
}

// checkToken returns a pair: whether a token is present and whether a listing is open. Logging out
// and closing the session clears the second flag and allows a fresh login.
void TestUSBSigningManager::checkTokenReportsOpenListing() {
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    USBSigningManager manager;
    QCOMPARE(manager.checkToken(kSoftHsm), std::make_pair(true, false));
    manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);
    QCOMPARE(manager.checkToken(kSoftHsm), std::make_pair(true, true));
    // What the certificate list does after a successful post.
    manager.pkcs11().logout();
    manager.pkcs11().closeSession();
    QCOMPARE(manager.checkToken(kSoftHsm), std::make_pair(true, false));
    // And logging in again works.
    QCOMPARE(manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin).size(), 2);
}

// A token without objects lists nothing but leaves its session open, while checkToken still
// reports no open listing. The next attempt must then fail at OpenSession with "already open" and
// run the clean-up.
void TestUSBSigningManager::emptyTokenLeavesSessionOpenUntilNextAttempt() {
    TemporaryToken token; // initialised, no objects
    QVERIFY(token.isValid());
    USBSigningManager manager;
    QVERIFY(manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin).isEmpty());
    QCOMPARE(manager.checkToken(kSoftHsm), std::make_pair(true, false));

    // The session is still open, so the next attempt fails at OpenSession and cleans up.
    try {
        manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);
        QFAIL("no error thrown");
    } catch (const PKCS11ValidationError& error) {
        QCOMPARE(error.kind(), Kind::tokenFailedWithError);
        QVERIFY2(error.errorDescription().startsWith("OpenSession:"), error.what());
        QVERIFY(error.errorDescription().contains("already open"));
    }
    QVERIFY(kitText(manager).startsWith("CloseSession:"));
    // That clean-up closed the session, so the attempt after it succeeds and again lists nothing.
    QVERIFY(manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin).isEmpty());
}

// Each offered certificate signs through the kit's Rsa wrapper with its token key, and the
// signature must verify with OpenSSL under that certificate.
void TestUSBSigningManager::listedCertificatesSignVerifiably() {
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    USBSigningManager manager;
    manager.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin);
    QCOMPARE(manager.availableCertificates().size(), size_t(2));
    const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    for (const tokenkit::Certificate& cert : manager.availableCertificates()) {
        tokenkit::Rsa rsa;
        QVERIFY(rsa.setX509Cert(cert, true));
        const auto signature =
            rsa.signHash(std::vector<unsigned char>(digest.begin(), digest.end()), "sha256");
        QVERIFY2(signature, rsa.lastErrorText().c_str());
        QVERIFY(verifiesSha256(cert.der(), digest, *signature));
    }
}

// Whatever a module reports, the manager ends in PKCS11ValidationError with the reason, after
// the clean-up; a listing that could not be finished is an error, not an empty token.
void TestUSBSigningManager::misbehavingModuleEndsInATokenError_data() {
    // Each row gives a value for QM_FAKE_PKCS11_FAIL and the reason text the error must contain:
    // an absurd slot count, more object handles than the search buffer holds, a search that never
    // ends, attribute sizes of 2^40 or (CK_ULONG)-2 bytes, a buffer the module always calls too
    // small, and a search that repeats past the 4096-certificate limit.
    QTest::addColumn<QByteArray>("misbehaviour"); // of the test module, see FakePkcs11Module.cpp
    QTest::addColumn<QString>("reason");
    QTest::newRow("2^40 slots") << QByteArray("slot-count") << "1099511627776 slots";
    QTest::newRow("more handles than room")
        << QByteArray("find-overflow") << "356 objects in room for 256";
    QTest::newRow("search without end") << QByteArray("find-endless") << "did not end the search";
    QTest::newRow("attribute of 2^40 bytes")
        << QByteArray("attribute-huge") << "CKA_VALUE needs 1099511627776 bytes";
    QTest::newRow("attribute of (CK_ULONG)-2 bytes")
        << QByteArray("attribute-minus2") << "CKA_VALUE needs 18446744073709551614 bytes";
    QTest::newRow("listing that cannot finish")
        << QByteArray("buffer-too-small") << "C_GetAttributeValue: CKR_BUFFER_TOO_SMALL";
    QTest::newRow("listing beyond its budget")
        << QByteArray("find-repeat") << "more than 4096 certificates";
}

void TestUSBSigningManager::misbehavingModuleEndsInATokenError() {
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QString, reason);
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    // The scope guard unsets both variables even when a check fails and the slot returns early, so
    // they cannot leak into other tests.
    qputenv("QM_FAKE_PKCS11_BACKEND", kSoftHsm.toLocal8Bit());
    qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    USBSigningManager manager;
    try {
        manager.loginAndListCertificates(QM_FAKE_PKCS11_MODULE, TemporaryToken::kUserPin);
        QFAIL("no error thrown");
    } catch (const PKCS11ValidationError& error) {
        QCOMPARE(error.kind(), Kind::tokenFailedWithError);
        QVERIFY2(error.errorDescription().contains(reason), error.what());
    } catch (const std::exception& error) {
        QFAIL(qPrintable(QStringLiteral("escaped as %1").arg(error.what())));
    }
    // A listing that could not be finished still ends with the clean-up and no certificates, never
    // as an empty token.
    QVERIFY2(kitText(manager).startsWith("CloseSession:"), qPrintable(kitText(manager)));
    QVERIFY(manager.availableCertificates().empty());
    QCOMPARE(manager.pkcs11().numCerts(), 0);
}

// "Incorrect PIN" only for a PIN the token judged wrong: told so about the right PIN, a user
// tries others and locks the token.
void TestUSBSigningManager::refusedLoginSaysWhy_data() {
    // With an empty misbehaviour the test module just forwards, so SoftHSM itself judges "000000"
    // wrong; only that case may say "Incorrect PIN", while a locked PIN or a vanished token
    // becomes a tokenFailedWithError with its own reason.
    QTest::addColumn<QByteArray>("misbehaviour");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<PKCS11ValidationError::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong PIN") << QByteArray() << "000000" << Kind::invalidPin
                               << "Incorrect PIN. User login failed.";
    QTest::newRow("PIN locked") << QByteArray("pin-locked") << TemporaryToken::kUserPin
                                << Kind::tokenFailedWithError << "PIN is locked";
    QTest::newRow("token gone") << QByteArray("token-gone") << TemporaryToken::kUserPin
                                << Kind::tokenFailedWithError << "removed or stopped answering";
}

void TestUSBSigningManager::refusedLoginSaysWhy() {
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QString, pin);
    QFETCH(PKCS11ValidationError::Kind, kind);
    QFETCH(QString, text);
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    qputenv("QM_FAKE_PKCS11_BACKEND", kSoftHsm.toLocal8Bit());
    qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    USBSigningManager manager;
    try {
        manager.loginAndListCertificates(QM_FAKE_PKCS11_MODULE, pin.toStdString());
        QFAIL("no error thrown");
    } catch (const PKCS11ValidationError& error) {
        QCOMPARE(error.kind(), kind);
        QVERIFY2(error.errorDescription().contains(text), error.what());
        QVERIFY(!error.errorDescription().contains(pin));
    }
    QVERIFY(kitText(manager).startsWith("CloseSession:"));
}

// Two calls on one manager share its kit object: the second waits for the first, even when the
// first is stuck in a module and the second names another.
void TestUSBSigningManager::callsOnOneManagerTakeTurns() {
    // With "hang-initialize", the test module holds a call inside C_Initialize until
    // QMFakePkcs11Release is called, and QMFakePkcs11Waiting reports how many calls it holds. The
    // module is opened here only to reach those two functions; dlopen of the same path gives the
    // same loaded instance that the kit uses.
    TemporaryToken token;
    QVERIFY(token.isValid());
    qputenv("QM_FAKE_PKCS11_FAIL", "hang-initialize");
    const auto restore = qScopeGuard([] { qunsetenv("QM_FAKE_PKCS11_FAIL"); });
    void* fake = dlopen(QM_FAKE_PKCS11_MODULE, RTLD_NOW);
    QVERIFY(fake);
    const auto close = qScopeGuard([fake] { dlclose(fake); });
    const auto waiting = reinterpret_cast<int (*)()>(dlsym(fake, "QMFakePkcs11Waiting"));
    const auto release = reinterpret_cast<void (*)()>(dlsym(fake, "QMFakePkcs11Release"));
    QVERIFY(waiting && release);

    USBSigningManager manager;
    const auto probe = [&manager](const QString& path) {
        try {
            return manager.moduleInfo(path).first;
        } catch (const PKCS11ValidationError& error) {
            return QStringLiteral("error: ") + error.errorDescription();
        }
    };
    // The first call runs on its own thread and gets stuck; QTRY_COMPARE polls until it is held
    // inside the module.
    auto first = std::async(std::launch::async, probe, QStringLiteral(QM_FAKE_PKCS11_MODULE));
    // Releases the stuck call and waits for it even when a check fails, so the thread finishes
    // before the manager and the module handle go away.
    const auto releaseAtEnd = qScopeGuard([&] {
        release();
        if (first.valid())
            first.wait();
    });
    QTRY_COMPARE(waiting(), 1);
    // The second call names SoftHSM; if it is still not done after 1.5 s, it must be waiting for
    // the first to leave the kit object.
    auto second = std::async(std::launch::async, probe, kSoftHsm);
    const bool secondWaited =
        second.wait_for(std::chrono::milliseconds(1500)) == std::future_status::timeout;
    release();
    QVERIFY2(secondWaited, "the second call went into the kit object while the first was in it");
    // The stuck one had no token behind it; the second then read SoftHSM, and the kit object is
    // left on the module the last call named.
    QVERIFY2(first.get().contains("C_GetInfo: CKR_DEVICE_ERROR"), "first call");
    QCOMPARE(second.get(), QStringLiteral("SoftHSM"));
    QCOMPARE(manager.pkcs11().sharedLibPath(), kSoftHsm.toStdString());
}

// A listing that fails leaves no list behind, neither its own half nor the one before it: the
// certificates of a session the failure closed cannot sign.
void TestUSBSigningManager::failedListingDropsTheEarlierOne() {
    // After a good listing through the test module, findCertificates runs again with the
    // find-repeat fault; its failure must empty both the usable list and the full list rather than
    // leave the earlier five behind.
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    qputenv("QM_FAKE_PKCS11_BACKEND", kSoftHsm.toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    USBSigningManager manager;
    QCOMPARE(
        manager.loginAndListCertificates(QM_FAKE_PKCS11_MODULE, TemporaryToken::kUserPin).size(),
        2);
    QCOMPARE(manager.allCertificates().size(), size_t(5));

    qputenv("QM_FAKE_PKCS11_FAIL", "find-repeat");
    QVERIFY_THROWS_EXCEPTION(PKCS11ValidationError, manager.findCertificates());
    QVERIFY(manager.availableCertificates().empty());
    QVERIFY(manager.allCertificates().empty());
}

// A second screen's manager on the module the first is logged in to (a link arrived, the user
// logged in again): the second finds the token logged in, and whether it goes away after
// signing or after a refused login, the first stays logged in. The last one out logs out.
void TestUSBSigningManager::secondManagerLeavesTheFirstLoggedIn_data() {
    // With no fault, the second manager logs in, signs and logs out as after a completed signing;
    // with pin-locked, its login through the test module in front of the same token is refused.
    QTest::addColumn<QByteArray>("misbehaviour"); // of the fake module in front of SoftHSM
    QTest::newRow("second logs in, signs and logs out") << QByteArray();
    QTest::newRow("second's login refused") << QByteArray("pin-locked");
}

void TestUSBSigningManager::secondManagerLeavesTheFirstLoggedIn() {
    QFETCH(QByteArray, misbehaviour);
    TemporaryToken token;
    QVERIFY(token.importTestPki(TestPki::shared()));
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    // True when the manager's first usable certificate can sign the digest through the token,
    // which needs the token's login to still hold.
    const auto signs = [&digest](USBSigningManager& manager) {
        if (manager.availableCertificates().empty())
            return false;
        tokenkit::Rsa rsa;
        return rsa.setX509Cert(manager.availableCertificates().front(), true) &&
               rsa.signHash(std::vector<unsigned char>(digest.begin(), digest.end()), "sha256");
    };

    USBSigningManager first;
    QCOMPARE(first.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin).size(), 2);
    {
        // Scoped so that the second manager's clean-up and destruction happen before the first
        // signs again.
        USBSigningManager second;
        if (misbehaviour.isEmpty()) {
            QCOMPARE(second.loginAndListCertificates(kSoftHsm, TemporaryToken::kUserPin).size(), 2);
            QVERIFY(signs(second));
            // As after a completed signing.
            QVERIFY(second.pkcs11().logout());
            QVERIFY(second.pkcs11().closeSession());
        } else {
            // The same token through another module file: the refusal's clean-up must not end
            // the login that the first made.
            qputenv("QM_FAKE_PKCS11_BACKEND", kSoftHsm.toLocal8Bit());
            qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
            QVERIFY_THROWS_EXCEPTION(
                PKCS11ValidationError,
                second.loginAndListCertificates(QM_FAKE_PKCS11_MODULE, TemporaryToken::kUserPin));
        }
    }
    // The first manager must still be able to sign once the second is gone.
    QVERIFY2(signs(first), qPrintable(kitText(first)));

    // Once the first logs out, signing fails, so the earlier success rested on the first manager's
    // login.
    QVERIFY(first.pkcs11().logout());
    QVERIFY(!signs(first));
}

QTEST_GUILESS_MAIN(TestUSBSigningManager)
#include "tst_USBSigningManager.moc"
