/*
 * Tests that the token-backed Rsa signer makes RSASSA-PKCS1-v1_5 SHA-256 signatures and names the
 * failing step when it cannot. QTest runs init before every test function: it creates a fresh
 * temporary token with the shared test PKI imported, then logs a Pkcs11 kit object in to it and
 * lists its certificates. cleanup destroys both afterwards. Tests pick a listed certificate by
 * common name, bind an Rsa to it with setX509Cert, and sign a SHA-256 digest. Each signature is
 * checked by OpenSSL against the certificate and against a software signature made with the same
 * key. Some tests call cleanup themselves and rebuild the token with only the objects they need.
 */
#include "Pkcs11.h"
#include "Rsa.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace qmtest;
using tokenkit::Certificate;
using tokenkit::JsonObject;
using tokenkit::Pkcs11;
using tokenkit::Rsa;

namespace {

using Bytes = std::vector<unsigned char>;

// For SHA-256 the hash is always 32 bytes; it is copied into the byte vector type that signHash
// and the OpenSSL helpers take.
Bytes sha256(const QByteArray& data) {
    const QByteArray d = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return Bytes(d.begin(), d.end());
}

// RSASSA-PKCS1-v1_5 with SHA-256, checked by OpenSSL against the certificate's public key.
bool verifies(const Bytes& certDer, const Bytes& digest, const Bytes& signature) {
    // d2i_X509 advances the pointer it is given, so a copy is passed; unparsable DER leaves cert
    // null and counts as not verifying.
    const unsigned char* p = certDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(certDer.size())),
                                                     X509_free);
    if (!cert)
        return false;
    // The key is borrowed from cert, so ctx is declared after cert and is therefore destroyed
    // before it.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    // The padding and digest settings make OpenSSL expect the SHA-256 DigestInfo inside the
    // signature. Because of the short-circuit, any setup error or a verify result other than 1
    // (mismatch or error) gives false.
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                           digest.size()) == 1;
}

// The same signature made in software with the key the token got (PKCS#1 v1.5 is
// deterministic), to pin the byte order and the DigestInfo.
Bytes softwareSignature(EVP_PKEY* key, const Bytes& digest) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    size_t size = 0;
    // The first call, with a null output buffer, only reports the largest signature size (the
    // modulus length); the second call writes the signature.
    EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size());
    Bytes out(size);
    EVP_PKEY_sign(ctx.get(), out.data(), &size, digest.data(), digest.size());
    // Trims the vector to the length the second call actually wrote.
    out.resize(size);
    return out;
}

} // namespace

class TestRsa : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signsWithEachTokenKey_data();
    void signsWithEachTokenKey();
    void refusesWhatItCannotSign_data();
    void refusesWhatItCannotSign();
    void signingNeedsTheSessionAndLogin();
    void tokenGoneMidSessionIsReportedByName();
    void signsWithKeysOfEverySize_data();
    void signsWithKeysOfEverySize();
    void refusesAKeyThatIsNotTheCertificates();

private:
    // A kit object logged in to the current token, with its certificates listed.
    bool loginAndList();
    Certificate listed(const PkiIdentity& identity);

    // Owns the temporary token; in cleanup it is reset after m_kit, so the kit's session closes
    // while the token still exists.
    std::unique_ptr<TemporaryToken> m_token;
    std::unique_ptr<Pkcs11> m_kit;
};

void TestRsa::initTestCase() {
    // Fetches the shared PKI before any test runs; init and the tests then use that same object.
    TestPki::shared();
}

void TestRsa::init() {
    m_token = std::make_unique<TemporaryToken>();
    // A failed import aborts the current test function before any login is attempted.
    QVERIFY2(m_token->importTestPki(TestPki::shared()), qPrintable(m_token->errorText()));
    QVERIFY2(loginAndList(), m_kit->lastErrorText().c_str());
}

bool TestRsa::loginAndList() {
    m_kit = std::make_unique<Pkcs11>();
    m_kit->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    JsonObject json;
    // Only the first discovered slot is used; a missing slot id is reported as failure rather than
    // dereferenced.
    if (!m_kit->initialize() || !m_kit->discover(true, json) || !json.intOf("slot[0].id"))
        return false;
    // Steps run in order: open session, log in as the user (type 1, CKU_USER in PKCS#11) with the
    // token's PIN, then list certificates, so the later lookups see this session's view.
    return m_kit->openSession(static_cast<unsigned long>(*json.intOf("slot[0].id")), true) &&
           m_kit->login(1, TemporaryToken::kUserPin) && m_kit->findAllCerts();
}

void TestRsa::cleanup() {
    m_kit.reset();
    m_token.reset();
}

// Linear search by subject CN; with no match it returns a default Certificate, which setX509Cert
// rejects (see signingNeedsTheSessionAndLogin).
Certificate TestRsa::listed(const PkiIdentity& identity) {
    for (int i = 0; i < m_kit->numCerts(); ++i) {
        Certificate cert;
        m_kit->getCert(i, cert);
        if (QString::fromStdString(cert.subjectCN()) == identity.commonName)
            return cert;
    }
    return Certificate();
}

void TestRsa::signsWithEachTokenKey_data() {
    QTest::addColumn<int>("which");
    // Row names give the key-usage byte; the int indexes the identities array below in the same
    // order, with 3 meaning no key usage extension.
    QTest::newRow("0x80") << 0;
    QTest::newRow("0xC0") << 1;
    QTest::newRow("0x40") << 2;
    QTest::newRow("no key usage") << 3;
}

void TestRsa::signsWithEachTokenKey() {
    QFETCH(int, which);
    const TestPki& pki = TestPki::shared();
    const PkiIdentity* identities[] = {&pki.signerDigitalSignature(),
                                       &pki.signerDigitalSignatureNonRepudiation(),
                                       &pki.signerNonRepudiation(), &pki.signerWithoutKeyUsage()};
    const PkiIdentity& identity = *identities[which];
    const Certificate cert = listed(identity);
    QVERIFY(cert.hasPrivateKey());

    Rsa rsa;
    QVERIFY2(rsa.setX509Cert(cert, true), rsa.lastErrorText().c_str());
    for (const QByteArray& document : {QByteArray("first document"), QByteArray(1000, 'x')}) {
        const Bytes digest = sha256(document);
        const auto signature = rsa.signHash(digest, "sha256");
        QVERIFY2(signature, rsa.lastErrorText().c_str());
        // The shared PKI keys are 2048-bit, so every signature is 2048 / 8 = 256 bytes.
        QCOMPARE(signature->size(), size_t(256));
        QVERIFY(verifies(cert.der(), digest, *signature));
        // PKCS#1 v1.5 is deterministic, so byte equality with OpenSSL's signature confirms the
        // DigestInfo prefix and the byte order.
        QVERIFY(*signature == softwareSignature(identity.key.get(), digest));
        // Another certificate's public key must not accept it.
        QVERIFY(!verifies(listed(identity.name == "signer-ds" ? pki.signerNonRepudiation()
                                                              : pki.signerDigitalSignature())
                              .der(),
                          digest, *signature));
    }
    // lastErrorText still holds the step log after a successful sign, so the C_Sign result can be
    // checked here.
    QVERIFY(QString::fromStdString(rsa.lastErrorText()).contains("C_Sign: CKR_OK"));
}

void TestRsa::refusesWhatItCannotSign_data() {
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digestSize");
    QTest::addColumn<QString>("reason");
    // In the long digest row the name "SHA-256" is accepted and the error is about size, so both
    // spellings reach the length check.
    QTest::newRow("sha1 name") << "sha1" << 32 << "Unsupported hash algorithm";
    QTest::newRow("short digest") << "sha256" << 20 << "32 bytes, not 20";
    QTest::newRow("long digest") << "SHA-256" << 33 << "32 bytes, not 33";
    QTest::newRow("empty digest") << "sha256" << 0 << "32 bytes, not 0";
}

void TestRsa::refusesWhatItCannotSign() {
    QFETCH(QString, algorithm);
    QFETCH(int, digestSize);
    QFETCH(QString, reason);
    Rsa rsa;
    QVERIFY(rsa.setX509Cert(listed(TestPki::shared().signerDigitalSignature()), true));
    // The digest bytes are all 0x11; only its length and the algorithm name decide the refusal.
    QVERIFY(!rsa.signHash(Bytes(size_t(digestSize), 0x11), algorithm.toStdString()));
    QVERIFY2(QString::fromStdString(rsa.lastErrorText()).contains(reason),
             rsa.lastErrorText().c_str());
}

void TestRsa::signingNeedsTheSessionAndLogin() {
    const TestPki& pki = TestPki::shared();
    Rsa rsa;
    // That certificate is on the token but has no matching private key, so binding must fail
    // before any signing.
    QVERIFY(!rsa.setX509Cert(listed(pki.signerWithoutTokenKey()), true));
    QVERIFY(QString::fromStdString(rsa.lastErrorText()).contains("no private key"));
    QVERIFY(!rsa.setX509Cert(Certificate(), true));
    QVERIFY(!rsa.signHash(sha256("x"), "sha256")); // nothing set
    // A certificate parsed from DER is not one listed from the token, and setX509Cert refuses it
    // even though the same key is present.
    auto fromDer = Certificate::fromDer(Bytes(pki.signerDigitalSignature().certDer.begin(),
                                              pki.signerDigitalSignature().certDer.end()));
    QVERIFY(!rsa.setX509Cert(*fromDer, true));

    const Certificate cert = listed(pki.signerDigitalSignature());
    QVERIFY(rsa.setX509Cert(cert, true));
    // After logout the private key is no longer usable, and the failure is reported at C_SignInit
    // with some CKR_ code.
    QVERIFY(m_kit->logout());
    QVERIFY(!rsa.signHash(sha256("x"), "sha256"));
    QVERIFY2(QString::fromStdString(rsa.lastErrorText()).contains("C_SignInit: CKR_"),
             rsa.lastErrorText().c_str());

    // With the session closed, the error names the session instead of a PKCS#11 call.
    QVERIFY(m_kit->closeSession());
    QVERIFY(!rsa.signHash(sha256("x"), "sha256"));
    QVERIFY(QString::fromStdString(rsa.lastErrorText()).contains("session"));
}

void TestRsa::tokenGoneMidSessionIsReportedByName() {
    // SoftHSM's stand-in for pulling the token: its folder disappears under the open session.
    Rsa rsa;
    QVERIFY(rsa.setX509Cert(listed(TestPki::shared().signerDigitalSignature()), true));
    // Deletes the token's storage folder while the session is open.
    QVERIFY(QDir(m_token->directory() + "/tokens").removeRecursively());
    QVERIFY(!rsa.signHash(sha256("x"), "sha256"));
    const QString log = QString::fromStdString(rsa.lastErrorText());
    // Depending on when the module notices the loss, the failure shows at C_SignInit or at C_Sign.
    QVERIFY2(log.contains(QRegularExpression("C_Sign(Init)?: CKR_[A-Z_]+")), qPrintable(log));
    QVERIFY(log.endsWith("Failed.\n"));
}

// Signatures are as long as the key's modulus; the kit's bound on their size must leave room
// for the larger keys in use.
void TestRsa::signsWithKeysOfEverySize_data() {
    QTest::addColumn<int>("bits");
    QTest::newRow("RSA-2048") << 2048;
    QTest::newRow("RSA-3072") << 3072;
    QTest::newRow("RSA-4096") << 4096;
}

void TestRsa::signsWithKeysOfEverySize() {
    QFETCH(int, bits);
    // Issues a new signer whose key has the requested size, with the digital-signature key usage
    // bit set.
    const PkiIdentity identity = TestPki::shared().issueSigner(
        QStringLiteral("signer-%1").arg(bits), QStringLiteral("Test Signer RSA-%1").arg(bits),
        kKeyUsageDigitalSignature, nullptr, {}, unsigned(bits));
    // Drops the token from init and replaces it with one holding only this identity, under CKA_ID
    // 0x01.
    cleanup();
    m_token = std::make_unique<TemporaryToken>();
    QVERIFY2(m_token->importIdentity(identity, "\x01"), qPrintable(m_token->errorText()));
    QVERIFY2(loginAndList(), m_kit->lastErrorText().c_str());

    Rsa rsa;
    QVERIFY2(rsa.setX509Cert(listed(identity), true), rsa.lastErrorText().c_str());
    const Bytes digest = sha256("document");
    const auto signature = rsa.signHash(digest, "sha256");
    QVERIFY2(signature, rsa.lastErrorText().c_str());
    // For example 3072 bits gives 384 bytes and 4096 bits gives 512, so the kit's signature buffer
    // must hold at least 512 bytes.
    QCOMPARE(signature->size(), size_t(bits / 8));
    QVERIFY(*signature == softwareSignature(identity.key.get(), digest));
}

// The token signs with the private key that carries the certificate's CKA_ID, whatever key that
// is. A key that is not the certificate's makes signatures that no one can verify with it: the
// kit refuses to hand them on, and the session signs on with a key that fits.
void TestRsa::refusesAKeyThatIsNotTheCertificates() {
    const TestPki& pki = TestPki::shared();
    cleanup();
    m_token = std::make_unique<TemporaryToken>();
    // Id 0x01 pairs the digital-signature certificate with the non-repudiation key. Id 0x02 holds
    // a certificate with its own key.
    QVERIFY2(m_token->importObjects({
                 {pki.signerDigitalSignature().certDer, pki.signerNonRepudiation().key, "\x01",
                  "mismatched"},
                 {pki.signerWithoutKeyUsage().certDer, pki.signerWithoutKeyUsage().key, "\x02",
                  "matched"},
             }),
             qPrintable(m_token->errorText()));
    QVERIFY2(loginAndList(), m_kit->lastErrorText().c_str());

    const Bytes digest = sha256("document");
    Rsa mismatched;
    QVERIFY(mismatched.setX509Cert(listed(pki.signerDigitalSignature()), true));
    // The token does sign (C_Sign reports CKR_OK), but the result fails the check against the
    // certificate, so signHash returns nothing.
    QVERIFY(!mismatched.signHash(digest, "sha256"));
    const QString log = QString::fromStdString(mismatched.lastErrorText());
    QVERIFY2(log.contains("C_Sign: CKR_OK") &&
                 log.contains("does not verify with the certificate's public key"),
             qPrintable(log));
    QVERIFY(log.endsWith("Failed.\n"));

    Rsa matched;
    QVERIFY(matched.setX509Cert(listed(pki.signerWithoutKeyUsage()), true));
    const auto signature = matched.signHash(digest, "sha256");
    QVERIFY2(signature, matched.lastErrorText().c_str());
    // The matching pair on the same token still signs, and OpenSSL accepts the signature.
    QVERIFY(verifies(listed(pki.signerWithoutKeyUsage()).der(), digest, *signature));
}

QTEST_GUILESS_MAIN(TestRsa)
#include "tst_Rsa.moc"
