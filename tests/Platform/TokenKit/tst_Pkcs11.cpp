/*
 * Tests the Pkcs11 kit against SoftHSM tokens made per test by TemporaryToken, against a fake
 * module placed in front of SoftHSM and steered through environment variables, and against an
 * in-process C_GetAttributeValue that reads from a FakeObject. Calls follow the kit's own order:
 * setSharedLibPath, initialize, discover, openSession, login, findAllCerts, then getCert or
 * signing through tokenkit::Rsa. Each step's reason and logged module calls are read back through
 * lastErrorText. State shared between tests lives in the global fakeObject pointer, in the
 * QM_FAKE_PKCS11_* variables, which guards clear on every exit, and in the module a kit keeps
 * loaded for its path.
 */
#include "Pkcs11.h"
#include "Pkcs11Module.h"
#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <cstring>
#include <future>
#include <map>
#include <set>

using namespace qmtest;
using tokenkit::Certificate;
using tokenkit::JsonObject;
using tokenkit::Pkcs11;

namespace {

// Path of the SoftHSM module, fixed once at static initialisation. The helpers load it directly,
// and the tests behind the fake module hand it on as the backend the fake forwards to.
const std::string kModule = TemporaryToken::modulePath().toStdString();

// The kit's last error text, as a QString that tests search with contains and endsWith. It also
// carries the logged module calls, such as "C_Login: CKR_OK".
QString text(const Pkcs11& kit) {
    return QString::fromStdString(kit.lastErrorText());
}

// Opens a session on the first slot holding a token, as the application does.
bool openFirstToken(Pkcs11& kit) {
    kit.setSharedLibPath(kModule);
    JsonObject json;
    // Discovery with true lists only slots that hold a token, so a module without one ends here
    // with false rather than opening some slot.
    if (!kit.initialize() || !kit.discover(true, json) || json.sizeOfArray("slot") < 1)
        return false;
    // The size check above makes sure a slot is listed before its id is read and narrowed to the
    // slot type openSession takes.
    return kit.openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true);
}

// One object behind C_GetAttributeValue, answering as the standard says, with the freedoms
// modules take: what they put in ulValueLen when a buffer is too small, and which of several
// problems the return value names.
struct FakeObject {
    // Attribute values by type, as raw bytes; a type missing here answers as absent.
    std::map<CK_ATTRIBUTE_TYPE, QByteArray> values;
    // Types answered as sensitive even when values holds bytes for them.
    std::set<CK_ATTRIBUTE_TYPE> sensitive;
    bool tellsNeededSize = false; // else CK_UNAVAILABLE_INFORMATION, as v2.40 asks
    CK_RV problemAnswer = CKR_OK; // when set, named for any problem instead of the last one
    CK_RV refusal = CKR_OK;       // when set, the answer to every call
    // Counts every C_GetAttributeValue call, refused ones too, so tests can check how many round
    // trips a read took.
    int calls = 0;
};
// The object fakeGetAttributeValue answers for. Each test points it at its own local FakeObject
// before the reading code runs.
FakeObject* fakeObject = nullptr;

// Fills each requested attribute in turn. Absent or sensitive types get
// CK_UNAVAILABLE_INFORMATION. A non-null pValue whose ulValueLen is below the value's size gets
// the needed size or CK_UNAVAILABLE_INFORMATION, as tellsNeededSize picks. A null pValue is a size
// query and only gets the size. rv keeps the last problem seen: with CKA_ID absent and CKA_VALUE
// too big, asked in the order CLASS, ID, VALUE, the answer is CKR_BUFFER_TOO_SMALL unless
// problemAnswer replaces it.
CK_RV fakeGetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes,
                            CK_ULONG count) {
    FakeObject& object = *fakeObject;
    ++object.calls;
    // A refusal returns before any attribute is touched, leaving every ulValueLen as the caller
    // set it.
    if (object.refusal != CKR_OK)
        return object.refusal;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        const auto value = object.values.find(attribute.type);
        if (object.sensitive.count(attribute.type) || value == object.values.end()) {
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // Sensitive wins over absent: a sensitive type with no value still answers
            // CKR_ATTRIBUTE_SENSITIVE.
            rv = object.sensitive.count(attribute.type) ? CKR_ATTRIBUTE_SENSITIVE
                                                        : CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        const CK_ULONG size = CK_ULONG(value->second.size());
        // The fit check applies only when a buffer is offered, and equal sizes fit, so 1500 bytes
        // in a 1500-byte buffer are copied.
        if (attribute.pValue && attribute.ulValueLen < size) {
            attribute.ulValueLen = object.tellsNeededSize ? size : CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
            continue;
        }
        if (attribute.pValue)
            std::memcpy(attribute.pValue, value->second.constData(), size);
        attribute.ulValueLen = size;
    }
    // problemAnswer replaces only a failing answer. With every attribute filled, CKR_OK is
    // returned whatever problemAnswer holds.
    return rv != CKR_OK && object.problemAnswer != CKR_OK ? object.problemAnswer : rv;
}

// Views a byte vector from the kit as a QByteArray so QCOMPARE can match it against test data.
QByteArray asBytes(const std::vector<unsigned char>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The CK_ULONG in host byte order and width, the form in which a CKA_CLASS value is read back;
// with a 64-bit CK_ULONG that is 8 bytes.
QByteArray numberBytes(CK_ULONG number) {
    return QByteArray(reinterpret_cast<const char*>(&number), sizeof number);
}

// The signer's certificate grown past what a first read offers room for, signed again.
QByteArray oversizedCertificate(const PkiIdentity& signer, int extraBytes) {
    // Duplicates the signer's certificate and adds a non-critical extension whose octet string
    // holds extraBytes of 'x'. It then re-signs with the signer's key using SHA-256 and returns
    // the DER, so the result is longer than extraBytes. A failure to build or add the extension,
    // or to sign, returns an empty array. Working on a copy leaves the shared PKI's certificate as
    // it is, and the deleters free every OpenSSL object on each return path.
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_dup(signer.cert.get()), X509_free);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> filler(
        ASN1_OCTET_STRING_new(), ASN1_OCTET_STRING_free);
    const QByteArray bytes(extraBytes, 'x');
    ASN1_OCTET_STRING_set(filler.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                          extraBytes);
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
        OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1), ASN1_OBJECT_free);
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, filler.get()), X509_EXTENSION_free);
    if (!extension || !X509_add_ext(cert.get(), extension.get(), -1) ||
        !X509_sign(cert.get(), signer.key.get(), EVP_sha256()))
        return {};
    unsigned char* der = nullptr;
    // i2d_X509 allocates der because it starts as null, which is why OPENSSL_free follows the copy
    // into the QByteArray.
    const int size = i2d_X509(cert.get(), &der);
    QByteArray result(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return result;
}

} // namespace

// Qt Test runs each slot in turn, feeding each _data slot's rows to the test of the same name.
// Every test that needs a token builds its own local TemporaryToken.
class TestPkcs11 : public QObject {
    Q_OBJECT
private slots:
    void initializeRefusesWhatIsNotAModule_data();
    void initializeRefusesWhatIsNotAModule();
    void discoverReadsModuleSlotsAndTokens();
    void moduleWithoutTokenListsNoSlot();
    void sessionAndLogin();
    void listingMatchesKeysByIdOnceLoggedIn();
    void listingTakesWhatParsesAsX509_data();
    void listingTakesWhatParsesAsX509();
    void attributesReadInOneCallWhenTheyFit_data();
    void attributesReadInOneCallWhenTheyFit();
    void refusedAttributeReadIsLogged();
    void listsCertificatesLargerThanTheFirstRead();
    void newPathUnloadsTheOldModule();
    void kitObjectsOnOneModuleDoNotFinaliseEachOther();
    void misbehavingModuleFailsWithItsReason_data();
    void misbehavingModuleFailsWithItsReason();
    void shortSignatureSizeIsAskedAgain();
    void listingHasATotalBudget_data();
    void listingHasATotalBudget();
    void tokenTextsAreFitToShow();
    void sessionsShareTheTokensLogin();
    void moduleThatCannotLockGetsOneCallAtATime_data();
    void moduleThatCannotLockGetsOneCallAtATime();
    void moduleHangingInInitializeHoldsUpOnlyItself();
};

void TestPkcs11::initializeRefusesWhatIsNotAModule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    Dl_info info{};
    // dladdr on a libcrypto function gives the path of the shared object holding it: a real
    // library that loads but is not a PKCS#11 module.
    dladdr(reinterpret_cast<void*>(&EVP_sha256), &info);
    QTest::newRow("missing file") << "/nonexistent/libtoken.so"
                                  << "Cannot find the PKCS#11 module";
    QTest::newRow("no path") << ""
                             << "No PKCS#11 module path is set";
    QTest::newRow("directory") << "/usr/lib"
                               << "is not a file";
    // TEXTFILE is a marker the test replaces with a file it writes into a temporary directory.
    QTest::newRow("text file") << "TEXTFILE"
                               << "Cannot load";
    QTest::newRow("library without PKCS#11")
        << QString(info.dli_fname) << "is not a PKCS#11 module";
    // A name without a directory is not looked up on the loader's search path; it fails as a
    // missing file does.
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
    // Each failed operation's text ends with this line, after its reason.
    QVERIFY(text(kit).endsWith("Failed.\n"));
    JsonObject json;
    // A kit whose initialize failed also refuses discovery and sessions, and says it is not
    // initialised.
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
    // A second initialize on a loaded module must succeed rather than fail on the module already
    // being initialised.
    QVERIFY2(kit.initialize(), qPrintable(text(kit))); // again: still fine

    JsonObject present;
    QVERIFY2(kit.discover(true, present), qPrintable(text(kit)));
    QCOMPARE(present.stringOf("manufacturerID"), std::optional<std::string>("SoftHSM"));
    QCOMPARE(present.stringOf("libraryDescription"),
             std::optional<std::string>("Implementation of PKCS11"));
    QCOMPARE(present.sizeOfArray("slot"), 1);
    // Only checks that an id was read; its value is up to the module.
    QVERIFY(present.intOf("slot[0].id"));
    QCOMPARE(present.stringOf("slot[0].token.label"), std::optional<std::string>("Discovery"));
    QCOMPARE(present.stringOf("slot[0].token.initialized"), std::optional<std::string>("true"));
    // Discovery leaves its module calls in the text; this checks that the token query ran and
    // succeeded.
    QVERIFY(text(kit).contains("C_GetTokenInfo: CKR_OK"));

    // Asked for every slot, SoftHSM's free slot with its blank token shows too.
    JsonObject all;
    QVERIFY(kit.discover(false, all));
    QCOMPARE(all.sizeOfArray("slot"), 2);
    QCOMPARE(all.stringOf("slot[1].token.initialized"), std::optional<std::string>("false"));
}

void TestPkcs11::moduleWithoutTokenListsNoSlot() {
    // NoToken: the module loads with no token, yet discovery still succeeds and reports the
    // library's own info.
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

    // One session per kit: a second openSession fails while one is open, whatever the slot.
    QVERIFY(!kit.openSession(0, true));
    QVERIFY(text(kit).contains("already open"));

    const std::string wrongPin = "987123";
    QVERIFY(!kit.login(1, wrongPin));
    QVERIFY2(text(kit).contains("C_Login: CKR_PIN_INCORRECT"), qPrintable(text(kit)));
    // The PIN never appears in the log text, whether login fails or succeeds.
    QVERIFY(!text(kit).contains(QString::fromStdString(wrongPin)));

    QVERIFY2(kit.login(1, TemporaryToken::kUserPin), qPrintable(text(kit)));
    QVERIFY(!text(kit).contains(TemporaryToken::kUserPin));
    // Logged in already: the token says so, and that is a login.
    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    QVERIFY(text(kit).contains("C_Login: CKR_USER_ALREADY_LOGGED_IN"));

    QVERIFY(kit.logout());
    QVERIFY(text(kit).contains("C_Logout: CKR_OK"));
    QVERIFY(kit.closeSession());
    // Closing twice fails the second time, and without a session logout fails with the same text
    // that login gave before any session.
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
    // importTestPki puts five certificates on the token. Before login the private keys are not
    // visible, so each lists without one.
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
        // Each certificate carries the other four as companions and never its own DER.
        QCOMPARE(companions.size(), size_t(4));
        QVERIFY(std::find(companions.begin(), companions.end(), cert.der()) == companions.end());
    }
    struct Expect {
        const PkiIdentity* identity;
        bool key;
        int usage;
    };
    // One row per test identity: whether a key was matched, the key usage read from the
    // certificate, and that the DER is the imported one byte for byte. signerWithoutTokenKey has
    // its certificate on the token but no key.
    for (const Expect& e : {Expect{&pki.signerDigitalSignature(), true, 0x80},
                            Expect{&pki.signerDigitalSignatureNonRepudiation(), true, 0xC0},
                            Expect{&pki.signerNonRepudiation(), true, 0x40},
                            Expect{&pki.signerWithoutKeyUsage(), true, 0},
                            Expect{&pki.signerWithoutTokenKey(), false, 0xC0}}) {
        QVERIFY2(byName.contains(e.identity->commonName), qPrintable(e.identity->commonName));
        const Certificate& cert = byName[e.identity->commonName];
        QCOMPARE(cert.hasPrivateKey(), e.key);
        QCOMPARE(cert.intendedKeyUsage(), std::optional<int>(e.usage));
        QCOMPARE(asBytes(cert.der()), e.identity->certDer);
    }

    Certificate out;
    // Index 5 is one past the last of five; -1 is refused the same way.
    QVERIFY(!kit.getCert(5, out));
    QVERIFY(text(kit).contains("outside the list"));
    QVERIFY(!kit.getCert(-1, out));

    QVERIFY(kit.closeSession());
    // Closing the session also drops the listing, and listing again needs a new session.
    QCOMPARE(kit.numCerts(), 0);
    QVERIFY(!kit.findAllCerts());
    QVERIFY(text(kit).contains("No session is open"));
}

void TestPkcs11::listingTakesWhatParsesAsX509_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qulonglong>("certificateType");
    QTest::addColumn<bool>("listed");

    const QByteArray der = TestPki::shared().signerNonRepudiation().certDer;
    // Every row stores an object of type CKC_X_509 and only its value varies, so the listing must
    // parse the bytes rather than trust the type. A trailing byte is refused as firmly as a
    // missing one: the value must be exactly one DER certificate.
    QTest::newRow("X.509 type, not a certificate")
        << QByteArray("not DER") << qulonglong(CKC_X_509) << false;
    QTest::newRow("X.509 type, cut short")
        << der.left(der.size() - 1) << qulonglong(CKC_X_509) << false;
    QTest::newRow("X.509 type, trailing byte") << der + '\0' << qulonglong(CKC_X_509) << false;
    QTest::newRow("X.509 certificate") << der << qulonglong(CKC_X_509) << true;
}

// Whatever else the token holds, the listing keeps every certificate that parses, skips the
// rest with a note, and leaves the keys' matching alone.
void TestPkcs11::listingTakesWhatParsesAsX509() {
    QFETCH(QByteArray, value);
    QFETCH(qulonglong, certificateType);
    QFETCH(bool, listed);
    const TestPki& pki = TestPki::shared();
    TemporaryToken token;
    // IDs 01, 02 and 03 keep each key with its own certificate. The object under test sits between
    // two identities, so skipping it must not shift the matching of the objects around it.
    QVERIFY2(token.importIdentity(pki.signerDigitalSignature(), "\x01"),
             qPrintable(token.errorText()));
    QVERIFY2(token.importCertificateObject(value, certificateType, "\x02"),
             qPrintable(token.errorText()));
    QVERIFY2(token.importIdentity(pki.signerWithoutKeyUsage(), "\x03"),
             qPrintable(token.errorText()));
    Pkcs11 kit;
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit)));
    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    // Saved at once, as later calls such as getCert can replace the text.
    const QString listingLog = text(kit);

    QMap<QString, bool> keyByName;
    for (int i = 0; i < kit.numCerts(); ++i) {
        Certificate cert;
        QVERIFY(kit.getCert(i, cert));
        keyByName.insert(QString::fromStdString(cert.subjectCN()), cert.hasPrivateKey());
    }
    QMap<QString, bool> expected{{pki.signerDigitalSignature().commonName, true},
                                 {pki.signerWithoutKeyUsage().commonName, true}};
    // The certificate stored as the tested object has no key on the token, so when listed it comes
    // without one.
    if (listed)
        expected.insert(pki.signerNonRepudiation().commonName, false);
    QCOMPARE(keyByName, expected);
    // The skip note appears exactly when the object was not listed.
    QCOMPARE(listingLog.contains("does not hold a DER X.509 certificate; skipped"), !listed);
}

void TestPkcs11::attributesReadInOneCallWhenTheyFit_data() {
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<QString>("id"); // "absent", "sensitive" or the bytes
    QTest::addColumn<bool>("tellsNeededSize");
    QTest::addColumn<qulonglong>("problemAnswer");
    QTest::addColumn<int>("calls");

    // calls counts C_GetAttributeValue calls. A 1500-byte value lets one read fill all three
    // attributes, while 6000 bytes takes a first read, a size query and a second read.
    QTest::newRow("certificate that fits: one call") << 1500 << "01" << false << 0ull << 1;
    // An empty hex string gives a zero-length CKA_ID, which must read as present, not missing.
    QTest::newRow("empty CKA_ID is present") << 1500 << "" << false << 0ull << 1;
    // Too big: the first read, then a size query and the value.
    QTest::newRow("value too big, size left out (v2.40)") << 6000 << "01" << false << 0ull << 3;
    QTest::newRow("value too big, needed size told") << 6000 << "01" << true << 0ull << 3;
    // Missing or hidden: the first read cannot tell that from too big; a size query can.
    QTest::newRow("no CKA_ID") << 1500 << "absent" << false << 0ull << 2;
    QTest::newRow("sensitive CKA_ID") << 1500 << "sensitive" << false << 0ull << 2;
    // ID and value both fail in the first read, and problemAnswer picks which code the module
    // names. Either way the read takes three calls, with the ID absent and the value read.
    QTest::newRow("no CKA_ID, value too big, answer names the ID")
        << 6000 << "absent" << false << qulonglong(CKR_ATTRIBUTE_TYPE_INVALID) << 3;
    QTest::newRow("no CKA_ID, value too big, answer names the buffer")
        << 6000 << "absent" << false << qulonglong(CKR_BUFFER_TOO_SMALL) << 3;
}

// The listing's read of one object: everything in one call when it fits the first buffers;
// what does not fit, or what the module leaves unexplained, is read again, and an absent or
// hidden attribute reads as absent without voiding the others.
void TestPkcs11::attributesReadInOneCallWhenTheyFit() {
    QFETCH(int, valueSize);
    QFETCH(QString, id);
    QFETCH(bool, tellsNeededSize);
    QFETCH(qulonglong, problemAnswer);
    QFETCH(int, calls);

    FakeObject object;
    // A changing byte pattern, so a partial or shifted copy shows in the comparison.
    QByteArray value(valueSize, '\0');
    for (int i = 0; i < valueSize; ++i)
        value[i] = char(i * 7);
    object.values[CKA_CLASS] = numberBytes(CKO_CERTIFICATE);
    object.values[CKA_VALUE] = value;
    if (id == "sensitive")
        object.sensitive.insert(CKA_ID);
    if (id != "absent")
        object.values[CKA_ID] = QByteArray::fromHex(id.toLatin1());
    object.tellsNeededSize = tellsNeededSize;
    object.problemAnswer = CK_RV(problemAnswer);
    fakeObject = &object;
    // A zeroed function list with only C_GetAttributeValue set, so the reading code can reach no
    // other module function.
    CK_FUNCTION_LIST functions{};
    functions.C_GetAttributeValue = fakeGetAttributeValue;

    using tokenkit::detail::Pkcs11Module;
    std::vector<Pkcs11Module::Attribute> read;
    for (CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_ID, CKA_VALUE})
        read.push_back({type, std::nullopt, false});
    tokenkit::detail::Pkcs11CallLog log;
    log.begin("Read");
    // The session and object handles 1 and 2 are passed through and ignored by the function.
    // readAttributes makes the first read, and settleAttributes reads again what that left open;
    // afterwards no attribute may stay unsettled.
    QVERIFY(Pkcs11Module::readAttributes(functions, 1, 2, read, log));
    QVERIFY(Pkcs11Module::settleAttributes(functions, 1, 2, read, log));
    for (const auto& attribute : read)
        QVERIFY(!attribute.unsettled);

    QCOMPARE(object.calls, calls);
    QVERIFY(read[0].value);
    QCOMPARE(asBytes(*read[0].value), numberBytes(CKO_CERTIFICATE));
    QVERIFY(read[2].value);
    QCOMPARE(asBytes(*read[2].value), value);
    if (id == "absent" || id == "sensitive") {
        QVERIFY(!read[1].value);
    } else {
        QVERIFY(read[1].value);
        QCOMPARE(asBytes(*read[1].value), QByteArray::fromHex(id.toLatin1()));
    }
}

void TestPkcs11::refusedAttributeReadIsLogged() {
    FakeObject object;
    // Every call is refused, so both the first read and the settling fail, each logs the refusal
    // code, and no value is kept.
    object.refusal = CKR_OBJECT_HANDLE_INVALID;
    fakeObject = &object;
    CK_FUNCTION_LIST functions{};
    functions.C_GetAttributeValue = fakeGetAttributeValue;
    using tokenkit::detail::Pkcs11Module;
    std::vector<Pkcs11Module::Attribute> read{{CKA_VALUE, std::nullopt, true}};
    tokenkit::detail::Pkcs11CallLog log;
    log.begin("Read");
    QVERIFY(!Pkcs11Module::readAttributes(functions, 1, 2, read, log));
    QVERIFY2(QString::fromStdString(log.text())
                 .contains("C_GetAttributeValue: CKR_OBJECT_HANDLE_INVALID"),
             log.text().c_str());
    log.begin("Settle");
    QVERIFY(!Pkcs11Module::settleAttributes(functions, 1, 2, read, log));
    QVERIFY(QString::fromStdString(log.text()).contains("CKR_OBJECT_HANDLE_INVALID"));
    QVERIFY(!read[0].value);
}

void TestPkcs11::listsCertificatesLargerThanTheFirstRead() {
    const TestPki& pki = TestPki::shared();
    // 6000 extra bytes put this certificate past what the first read holds while the other fits,
    // so one listing takes both paths.
    const QByteArray big = oversizedCertificate(pki.signerDigitalSignature(), 6000);
    QVERIFY(big.size() > 6000);
    TemporaryToken token;
    QVERIFY2(
        token.importObjects({
            TokenObject{pki.signerNonRepudiation().certDer, pki.signerNonRepudiation().key,
                        QByteArray::fromHex("01"), "small"},
            TokenObject{big, pki.signerDigitalSignature().key, QByteArray::fromHex("02"), "big"},
        }),
        qPrintable(token.errorText()));
    Pkcs11 kit;
    QVERIFY2(openFirstToken(kit), qPrintable(text(kit)));
    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    QCOMPARE(kit.numCerts(), 2);
    QSet<QByteArray> listed;
    for (int i = 0; i < kit.numCerts(); ++i) {
        Certificate cert;
        QVERIFY(kit.getCert(i, cert));
        QVERIFY(cert.hasPrivateKey());
        listed.insert(asBytes(cert.der()));
    }
    QCOMPARE(listed, QSet<QByteArray>({pki.signerNonRepudiation().certDer, big}));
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
    // Setting the path already loaded keeps the module, session and listing as they were.
    kit.setSharedLibPath(kModule);
    QCOMPARE(kit.numCerts(), 5);
    JsonObject json;
    QVERIFY(kit.discover(true, json));
    QCOMPARE(json.stringOf("slot[0].token.label"), std::optional<std::string>("First"));

    // A different path, even one that does not exist, unloads the old module at once, before any
    // initialize, and its listing and session go with it.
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
    // Destroying the first kit must not finalise the module the second still uses; the second's
    // session and login survive it.
    first.reset();
    QVERIFY2(second.findAllCerts(), qPrintable(text(second)));
    JsonObject json;
    QVERIFY(second.discover(true, json));
    QCOMPARE(json.sizeOfArray("slot"), 1);
}

// Sizes and counts that a broken or hostile module reports: each ends its operation with the
// reason, without allocating or reading what the module claims, and nothing half-done stays.
void TestPkcs11::misbehavingModuleFailsWithItsReason_data() {
    QTest::addColumn<QByteArray>("misbehaviour"); // of the test module, see FakePkcs11Module.cpp
    QTest::addColumn<QString>("step");            // the operation it shows in
    QTest::addColumn<QString>("reason");
    QTest::newRow("function list without C_Sign") << QByteArray("no-sign") << "initialize"
                                                  << "function list without C_Sign";
    // The reasons quote the module's numbers: 2^40 = 1099511627776, and (CK_ULONG)-2 =
    // 18446744073709551614 with a 64-bit CK_ULONG.
    QTest::newRow("2^40 slots") << QByteArray("slot-count") << "discover"
                                << "The module reports 1099511627776 slots";
    QTest::newRow("more handles than room") << QByteArray("find-overflow") << "list"
                                            << "C_FindObjects reported 356 objects in room for 256";
    QTest::newRow("search without end") << QByteArray("find-endless") << "list"
                                        << "C_FindObjects did not end the search after 65536";
    QTest::newRow("attribute of 2^40 bytes") << QByteArray("attribute-huge") << "list"
                                             << "CKA_VALUE needs 1099511627776 bytes";
    QTest::newRow("attribute of (CK_ULONG)-2 bytes")
        << QByteArray("attribute-minus2") << "list"
        << "CKA_VALUE needs 18446744073709551614 bytes";
    // Every retry is told the buffer is too small; the listing gives up and names the module's
    // code.
    QTest::newRow("buffer always too small") << QByteArray("buffer-too-small") << "list"
                                             << "C_GetAttributeValue: CKR_BUFFER_TOO_SMALL";
    QTest::newRow("signature of 2^40 bytes") << QByteArray("sign-size") << "sign"
                                             << "size query answered 1099511627776 bytes";
    QTest::newRow("buffer never big enough for the signature")
        << QByteArray("sign-always-too-small") << "sign"
        << "C_Sign: CKR_BUFFER_TOO_SMALL";
    // The module answers with bytes that do not verify, and the kit checks the signature against
    // the certificate before handing it out.
    QTest::newRow("signature of garbage") << QByteArray("sign-garbage") << "sign"
                                          << "does not verify with the certificate's public key";
}

void TestPkcs11::misbehavingModuleFailsWithItsReason() {
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    TemporaryToken token;
    QVERIFY2(token.importTestPki(TestPki::shared()), qPrintable(token.errorText()));
    // The fake module forwards to SoftHSM at this path. The guard clears both variables whichever
    // row runs and wherever the test returns.
    qputenv("QM_FAKE_PKCS11_BACKEND", QByteArray::fromStdString(kModule));
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    // Turns the misbehaviour on only at the row's own step, so every earlier step runs against a
    // well-behaved module, and says whether this is that step.
    const auto reaching = [&](const char* now) {
        if (step == QLatin1String(now))
            qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
        return step == QLatin1String(now);
    };

    Pkcs11 kit;
    kit.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
    if (reaching("initialize")) {
        QVERIFY(!kit.initialize());
        QVERIFY2(text(kit).contains(reason), qPrintable(text(kit)));
        return;
    }
    QVERIFY2(kit.initialize(), qPrintable(text(kit)));
    JsonObject json;
    if (reaching("discover")) {
        QVERIFY(!kit.discover(true, json));
        QVERIFY2(text(kit).contains(reason), qPrintable(text(kit)));
        return;
    }
    QVERIFY2(kit.discover(true, json), qPrintable(text(kit)));
    QVERIFY(kit.openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true));
    QVERIFY(kit.login(1, TemporaryToken::kUserPin));
    if (reaching("list")) {
        QVERIFY(!kit.findAllCerts());
        QVERIFY2(text(kit).contains(reason), qPrintable(text(kit)));
        QCOMPARE(kit.numCerts(), 0);
        return;
    }
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    Certificate signer;
    for (int i = 0; i < kit.numCerts() && !signer.hasPrivateKey(); ++i)
        QVERIFY(kit.getCert(i, signer));
    QVERIFY(signer.hasPrivateKey());
    tokenkit::Rsa rsa;
    QVERIFY(rsa.setX509Cert(signer, true));
    const std::vector<unsigned char> digest(32, 0x5a);
    // The earlier steps returned for their rows, so only sign rows get here, and this call
    // switches the fault on.
    QVERIFY(reaching("sign"));
    QVERIFY(!rsa.signHash(digest, "sha256"));
    QVERIFY2(QString::fromStdString(rsa.lastErrorText()).contains(reason),
             rsa.lastErrorText().c_str());
    // The refused signing ended its operation: once the module behaves, the session signs.
    qunsetenv("QM_FAKE_PKCS11_FAIL");
    const auto signature = rsa.signHash(digest, "sha256");
    QVERIFY2(signature, rsa.lastErrorText().c_str());
    // 256 bytes is the size of a signature made with a 2048-bit RSA key.
    QCOMPARE(signature->size(), size_t(256));
}

namespace {

// The fake module in front of SoftHSM, misbehaving as QM_FAKE_PKCS11_FAIL says from the moment
// it is set; both variables go when the object does.
struct FakeInFront {
    FakeInFront() { qputenv("QM_FAKE_PKCS11_BACKEND", QByteArray::fromStdString(kModule)); }
    ~FakeInFront() {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    }
    // Changes the fault while the object lives; an empty string asks for none.
    static void misbehave(const QByteArray& misbehaviour) {
        qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
    }
};

// Opens a session on the fake module's first token and logs in.
bool loginThroughFake(Pkcs11& kit) {
    // Loads the fake in place of SoftHSM. Each step short-circuits the next, so the first failure
    // leaves its reason in the kit.
    kit.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
    JsonObject json;
    return kit.initialize() && kit.discover(true, json) && json.sizeOfArray("slot") >= 1 &&
           kit.openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true) &&
           kit.login(1, TemporaryToken::kUserPin);
}

// A function the fake module exports for its tests.
template <typename Function> Function* fakeFunction(void* fake, const char* name) {
    // dlsym gives null for a name the module does not export, so callers check before calling.
    return reinterpret_cast<Function*>(dlsym(fake, name));
}

std::vector<unsigned char> digestOf(const char* text) {
    // SHA-256 of the text as 32 bytes, the form signHash takes with "sha256".
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    return std::vector<unsigned char>(digest.begin(), digest.end());
}

} // namespace

// A module whose size query names too small a buffer says how much it needs when the buffer
// is offered, and keeps the operation for one more call: the signature is had, and the next
// one too.
void TestPkcs11::shortSignatureSizeIsAskedAgain() {
    TemporaryToken token;
    QVERIFY2(token.importTestPki(TestPki::shared()), qPrintable(token.errorText()));
    FakeInFront fake;
    Pkcs11 kit;
    QVERIFY2(loginThroughFake(kit), qPrintable(text(kit)));
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit)));
    Certificate signer;
    for (int i = 0; i < kit.numCerts() && !signer.hasPrivateKey(); ++i)
        QVERIFY(kit.getCert(i, signer));
    tokenkit::Rsa rsa;
    QVERIFY(rsa.setX509Cert(signer, true));

    // Set after the listing so only signing misbehaves. The loop signs twice to show that the kept
    // operation does not spill into the next signature.
    FakeInFront::misbehave("sign-size-short");
    for (const char* document : {"first", "second"}) {
        const auto signature = rsa.signHash(digestOf(document), "sha256");
        QVERIFY2(signature, rsa.lastErrorText().c_str());
        QCOMPARE(signature->size(), size_t(256));
        // Each signature is checked against the certificate's key, so bytes of the right size but
        // the wrong content fail here.
        QVERIFY(signer.verifiesSha256Signature(digestOf(document), *signature));
        QVERIFY2(QString::fromStdString(rsa.lastErrorText()).contains("asked again"),
                 rsa.lastErrorText().c_str());
    }
}

// However many certificates and bytes a module hands out, one listing keeps no more than its
// budget: beyond it the listing fails with the reason and keeps nothing.
void TestPkcs11::listingHasATotalBudget_data() {
    QTest::addColumn<int>("extraBytes"); // grown into the one certificate; 0: the test PKI
    QTest::addColumn<QString>("reason");
    // Five certificates, each handed out 1000 times.
    QTest::newRow("certificates") << 0 << "more than 4096 certificates";
    // One certificate of 20 kB, 1000 times: 20 MB.
    QTest::newRow("bytes") << 20000 << "take more than 16777216 bytes";
}

void TestPkcs11::listingHasATotalBudget() {
    QFETCH(int, extraBytes);
    QFETCH(QString, reason);
    const TestPki& pki = TestPki::shared();
    TemporaryToken token;
    // With extraBytes 0 the five test identities come in; otherwise one certificate over 20000
    // bytes. Handed out 1000 times, that is 1000 certificates, under 4096, but over 20000000
    // bytes, past 16777216, so only the byte budget is hit.
    if (extraBytes == 0) {
        QVERIFY2(token.importTestPki(pki), qPrintable(token.errorText()));
    } else {
        const QByteArray big = oversizedCertificate(pki.signerDigitalSignature(), extraBytes);
        QVERIFY(big.size() > extraBytes);
        QVERIFY2(token.importObjects({TokenObject{big, pki.signerDigitalSignature().key,
                                                  QByteArray::fromHex("01"), "big"}}),
                 qPrintable(token.errorText()));
    }
    FakeInFront fake;
    Pkcs11 kit;
    QVERIFY2(loginThroughFake(kit), qPrintable(text(kit)));
    QVERIFY2(kit.findAllCerts(), qPrintable(text(kit))); // within the budget as it is
    QVERIFY(kit.numCerts() > 0);

    // From here the module hands each certificate out again and again. Five certificates 1000
    // times each are 5000, over 4096.
    FakeInFront::misbehave("find-repeat");
    QVERIFY(!kit.findAllCerts());
    QVERIFY2(text(kit).contains(reason), qPrintable(text(kit)));
    // The failed listing keeps none of the earlier successful listing either.
    QCOMPARE(kit.numCerts(), 0);
}

// What a module says of itself and of its token is handed on as it can be shown: nothing
// hidden behind a NUL, no line break, no reversal.
void TestPkcs11::tokenTextsAreFitToShow() {
    TemporaryToken token("Label");
    QVERIFY(token.isValid());
    FakeInFront fake;
    // Set before the module is loaded, so the library info as well as the token label come through
    // the fault.
    FakeInFront::misbehave("label-controls");
    Pkcs11 kit;
    kit.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
    QVERIFY2(kit.initialize(), qPrintable(text(kit)));
    JsonObject json;
    QVERIFY2(kit.discover(true, json), qPrintable(text(kit)));
    // All three texts are expected as this one string, so the library info and the token label are
    // cleaned the same way.
    const std::optional<std::string> shown("GoodVendorevilHidden");
    QCOMPARE(json.stringOf("manufacturerID"), shown);
    QCOMPARE(json.stringOf("libraryDescription"), shown);
    QCOMPARE(json.stringOf("slot[0].token.label"), shown);
}

// The token's login is the program's: a second session finds it made and uses it, and only
// the last session to log out ends it.
void TestPkcs11::sessionsShareTheTokensLogin() {
    TemporaryToken token;
    QVERIFY2(token.importTestPki(TestPki::shared()), qPrintable(token.errorText()));
    Pkcs11 first, second;
    QVERIFY(openFirstToken(first) && openFirstToken(second));
    QVERIFY2(first.login(1, TemporaryToken::kUserPin), qPrintable(text(first)));
    // The module answers "already logged in" before it looks at the PIN: a wrong one must not
    // get in through the first session's login, and reads as a wrong PIN.
    for (const char* wrong : {"000000", "1234567"}) {
        QVERIFY2(!second.login(1, wrong), qPrintable(text(second)));
        // lastReturnValue holds the module code of the failed call as well as its text.
        QCOMPARE(second.lastReturnValue(), CKR_PIN_INCORRECT);
    }
    // The right PIN on the second session counts as a login even though the module answers that
    // the user is already logged in.
    QVERIFY2(second.login(1, TemporaryToken::kUserPin), qPrintable(text(second)));
    QVERIFY2(text(second).contains("C_Login: CKR_USER_ALREADY_LOGGED_IN"),
             qPrintable(text(second)));

    // Lists, then signs with the first certificate that has a key and accepts an Rsa setup. It
    // gives false when listing fails or no such certificate is found; getCert's result is not
    // checked, since i stays inside numCerts.
    const auto signs = [](Pkcs11& kit) {
        if (!kit.findAllCerts())
            return false;
        for (int i = 0; i < kit.numCerts(); ++i) {
            Certificate cert;
            kit.getCert(i, cert);
            tokenkit::Rsa rsa;
            if (cert.hasPrivateKey() && rsa.setX509Cert(cert, true))
                return rsa.signHash(digestOf("document"), "sha256").has_value();
        }
        return false;
    };
    QVERIFY(signs(first) && signs(second));

    // The second leaves first: the first still signs.
    QVERIFY2(second.logout(), qPrintable(text(second)));
    // The second's logout succeeds without reaching the module, because the first session still
    // holds the login.
    QVERIFY2(!text(second).contains("C_Logout"), qPrintable(text(second)));
    QVERIFY(second.closeSession());
    QVERIFY(signs(first));
    // The last one out logs the token out.
    QVERIFY2(first.logout(), qPrintable(text(first)));
    QVERIFY(text(first).contains("C_Logout: CKR_OK"));
    // With the token logged out, the first session can no longer sign.
    QVERIFY(!signs(first));
    // A session that never logged in has no login to end, and ends none of another's.
    QVERIFY(first.login(1, TemporaryToken::kUserPin));
    QVERIFY(openFirstToken(second));
    // This session never logged in, so its logout fails and must not end the first session's
    // login.
    QVERIFY(!second.logout());
    QVERIFY(signs(first));
}

// Two kit objects on one module, one of them inside a call (a login that waits): the other's
// call runs beside it, unless the module could not lock for itself.
void TestPkcs11::moduleThatCannotLockGetsOneCallAtATime_data() {
    QTest::addColumn<bool>("cantLock");
    QTest::newRow("module that locks") << false;
    QTest::newRow("module that cannot lock") << true;
}

void TestPkcs11::moduleThatCannotLockGetsOneCallAtATime() {
    QFETCH(bool, cantLock);
    TemporaryToken token;
    QVERIFY(token.isValid());
    FakeInFront fake;
    // The empty string keeps the fake well-behaved for the row of a module that locks.
    FakeInFront::misbehave(cantLock ? "cant-lock" : "");
    Pkcs11 waiting, other;
    waiting.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
    other.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
    QVERIFY2(waiting.initialize(), qPrintable(text(waiting)));
    // With cant-lock the module answers CKR_CANT_LOCK to C_Initialize; the kit logs it, yet
    // initialize still succeeds.
    QCOMPARE(text(waiting).contains("C_Initialize: CKR_CANT_LOCK"), cantLock);
    JsonObject json;
    // other initialises on the same path, so both kits now work with one loaded module.
    QVERIFY2(other.initialize() && waiting.discover(true, json), qPrintable(text(waiting)));
    QVERIFY(waiting.openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true));

    // dlopen of a path already loaded gives a handle on that same object, so the counters read
    // here are the ones the kits' calls change.
    void* module = dlopen(QM_FAKE_PKCS11_MODULE, RTLD_NOW);
    QVERIFY(module);
    const auto close = qScopeGuard([module] { dlclose(module); });
    const auto waitingCalls = fakeFunction<int()>(module, "QMFakePkcs11Waiting");
    const auto release = fakeFunction<void()>(module, "QMFakePkcs11Release");
    const auto overlaps = fakeFunction<int()>(module, "QMFakePkcs11Overlaps");
    QVERIFY(waitingCalls && release && overlaps);
    // Taken before the hanging login, so overlaps from the setup calls do not count.
    const int overlapsBefore = overlaps();

    // Switched only now, so that just the coming login hangs.
    FakeInFront::misbehave(cantLock ? "cant-lock,hang-login" : "hang-login");
    auto login =
        std::async(std::launch::async, [&] { return waiting.login(1, TemporaryToken::kUserPin); });
    // Releases the hang and waits for the login on any exit, including a failed QVERIFY. A
    // std::async future's destructor blocks until its task ends, so an unreleased login would hang
    // the test.
    const auto releaseAtEnd = qScopeGuard([&] {
        release();
        if (login.valid())
            login.wait();
    });
    // Polls until the login is inside the module and waiting.
    QTRY_COMPARE(waitingCalls(), 1);
    // A module that locks gets up to 20 seconds, a generous limit, to finish the discovery. Before
    // one that cannot, one second is enough to show the discovery has not got through.
    auto discovery = std::async(std::launch::async, [&] {
        JsonObject found;
        return other.discover(true, found);
    });
    // Beside a module that locks, the discovery is done while the login waits; before one that
    // cannot, it waits for the login.
    const bool doneBeside =
        discovery.wait_for(std::chrono::seconds(cantLock ? 1 : 20)) == std::future_status::ready;
    // Read before release, to show the login was still held while the discovery was timed.
    const int stillWaiting = waitingCalls();
    release();
    QVERIFY(login.get());
    QVERIFY2(discovery.get(), qPrintable(text(other)));
    QCOMPARE(stillWaiting, 1);
    QCOMPARE(doneBeside, !cantLock);
    // overlaps rises only when two calls were inside the module at the same time.
    QCOMPARE(overlaps() > overlapsBefore, !cantLock);
}

// A module that never returns from C_Initialize holds up the loading of that file only.
void TestPkcs11::moduleHangingInInitializeHoldsUpOnlyItself() {
    TemporaryToken token;
    QVERIFY(token.isValid());
    // Set before the kit loads the module, so its first C_Initialize hangs.
    qputenv("QM_FAKE_PKCS11_FAIL", "hang-initialize");
    const auto restore = qScopeGuard([] { qunsetenv("QM_FAKE_PKCS11_FAIL"); });
    auto hanging = std::async(std::launch::async, [] {
        Pkcs11 kit;
        kit.setSharedLibPath(QM_FAKE_PKCS11_MODULE);
        return kit.initialize();
    });
    // The test's own handle on the module the kit loads, for its wait and release.
    void* fake = dlopen(QM_FAKE_PKCS11_MODULE, RTLD_NOW);
    QVERIFY(fake);
    const auto close = qScopeGuard([fake] { dlclose(fake); });
    const auto waiting = reinterpret_cast<int (*)()>(dlsym(fake, "QMFakePkcs11Waiting"));
    const auto release = reinterpret_cast<void (*)()>(dlsym(fake, "QMFakePkcs11Release"));
    QVERIFY(waiting && release);
    // Releases only while the result has not been taken, and waits, so the future's destructor
    // cannot block on a hung call.
    const auto releaseAtEnd = qScopeGuard([&] {
        if (hanging.valid()) {
            release();
            hanging.wait();
        }
    });
    QTRY_COMPARE(waiting(), 1);

    // This kit loads SoftHSM itself, a different file, and must open and close a session while the
    // other load is stuck.
    auto other = std::async(std::launch::async, [] {
        Pkcs11 kit;
        return openFirstToken(kit) && kit.closeSession();
    });
    // 20 seconds is a generous limit for a load that does not wait on the hanging one.
    const bool otherDone = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const int stillWaiting = waiting();
    release();
    const bool otherOpened = other.get();
    // Once released, the held C_Initialize returns and the kit's initialize succeeds.
    QVERIFY(hanging.get());
    QVERIFY2(otherDone, "loading another module waited for the hanging one");
    QVERIFY(otherOpened);
    QCOMPARE(stillWaiting, 1);
}

// Runs the tests without a GUI application object; the moc include supplies the Q_OBJECT code for
// the class defined in this file.
QTEST_GUILESS_MAIN(TestPkcs11)
#include "tst_Pkcs11.moc"
