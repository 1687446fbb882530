// TokenKit first: its JsonObject::emit must not meet Qt's keyword macros.
#include "Pkcs11.h"

#include "GuestApiStandIn.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "TokenCertificateSigner.h"

#include <QCryptographicHash>
#include <QTest>

using qmtest::TemporaryToken;

// Works on one token holding the whole test PKI, listed once through a logged-in session;
// reportsTheTokensRefusal must run last because it logs that session out, which the other slots
// depend on.
class TestTokenCertificateSigner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void matchesTheRowsCertificate();
    void signsWithTheMatchedKey();
    void reportsTheTokensRefusal(); // last: it logs the session out

private:
    // The same shared PKI instance the token was filled from.
    const qmtest::TestPki& pki() const { return qmtest::TestPki::shared(); }
    std::unique_ptr<TemporaryToken> m_token;
    std::unique_ptr<tokenkit::Pkcs11> m_pkcs11;
    std::vector<tokenkit::Certificate> m_listed;
};

// Requires exactly five listed certificates, the number that importTestPki leaves on this token;
// findMatch is checked against this list.
void TestTokenCertificateSigner::initTestCase() {
    m_token = std::make_unique<TemporaryToken>();
    QVERIFY2(m_token->isValid() && m_token->importTestPki(pki()), qPrintable(m_token->errorText()));
    m_pkcs11 = std::make_unique<tokenkit::Pkcs11>();
    m_pkcs11->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    tokenkit::JsonObject discovery;
    QVERIFY(m_pkcs11->initialize());
    QVERIFY(m_pkcs11->discover(true, discovery));
    // Dereferences the first slot id from discovery directly, so discovery must report one.
    QVERIFY(
        m_pkcs11->openSession(static_cast<unsigned long>(*discovery.intOf("slot[0].id")), true));
    QVERIFY(m_pkcs11->login(1, TemporaryToken::kUserPin));
    QVERIFY(m_pkcs11->findAllCerts());
    m_listed.clear();
    for (int i = 0; i < m_pkcs11->numCerts(); ++i) {
        tokenkit::Certificate certificate;
        QVERIFY(m_pkcs11->getCert(i, certificate));
        m_listed.push_back(certificate);
    }
    QCOMPARE(m_listed.size(), size_t(5));
}

void TestTokenCertificateSigner::cleanupTestCase() {
    m_listed.clear();
    m_pkcs11.reset();
    m_token.reset();
}

// findMatch finds a listed certificate by the hex text of its DER. The test expects a match for
// three signers, one of them without a key on the token, and none for a certificate that is not on
// the token, for upper-case hex, or for an empty string, even against a default-constructed
// certificate.
void TestTokenCertificateSigner::matchesTheRowsCertificate() {
    for (const qmtest::PkiIdentity* identity :
         {&pki().signerDigitalSignature(), &pki().signerNonRepudiation(),
          &pki().signerWithoutTokenKey()}) {
        const tokenkit::Certificate* match = TokenCertificateSigner::findMatch(
            m_listed, QString::fromLatin1(identity->certDer.toHex()));
        QVERIFY2(match, qPrintable(identity->name));
        // The matched certificate's DER must equal the identity's byte for byte.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(match->der().data()),
                            qsizetype(match->der().size())),
                 identity->certDer);
    }
    // Not on the token, upper-case hex, and nothing at all: no match.
    QVERIFY(!TokenCertificateSigner::findMatch(
        m_listed, QString::fromLatin1(pki().intermediate().certDer.toHex())));
    QVERIFY(!TokenCertificateSigner::findMatch(
        m_listed, QString::fromLatin1(pki().signerDigitalSignature().certDer.toHex().toUpper())));
    QVERIFY(!TokenCertificateSigner::findMatch(m_listed, QString()));
    // An empty string must not match even a certificate whose DER is empty.
    QVERIFY(!TokenCertificateSigner::findMatch({tokenkit::Certificate()}, QString()));
}

// signerFor wraps the matched certificate's token key as a callable that takes a digest and an
// error string and returns an optional signature.
void TestTokenCertificateSigner::signsWithTheMatchedKey() {
    const QByteArray der = pki().signerDigitalSignatureNonRepudiation().certDer;
    const tokenkit::Certificate* match =
        TokenCertificateSigner::findMatch(m_listed, QString::fromLatin1(der.toHex()));
    QVERIFY(match);
    const auto signer = TokenCertificateSigner::signerFor(*match);

    const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    QString error;
    const std::optional<QByteArray> signature = signer(digest, error);
    QVERIFY2(signature, qPrintable(error));
    // A 2048-bit RSA key gives a 256-byte signature.
    QCOMPARE(signature->size(), 256); // RSA-2048
    QString why;
    // The signature must verify under this certificate and fail under another signer's.
    QVERIFY2(qmtest::GuestApiStandIn::verifySignature(der, digest, *signature, &why),
             qPrintable(why));
    // Not under another signer's key.
    QVERIFY(!qmtest::GuestApiStandIn::verifySignature(pki().signerDigitalSignature().certDer,
                                                      digest, *signature));
}

// After logout, signing must fail with a PKCS#11 "CKR_" code in the error; for a certificate with
// no key on the token, signing fails with some error text whatever the session state.
void TestTokenCertificateSigner::reportsTheTokensRefusal() {
    const tokenkit::Certificate* match = TokenCertificateSigner::findMatch(
        m_listed, QString::fromLatin1(pki().signerDigitalSignature().certDer.toHex()));
    QVERIFY(match);
    const auto signer = TokenCertificateSigner::signerFor(*match);
    const QByteArray digest(32, '\x5a');

    // The session loses its login: the key is out of reach.
    QVERIFY(m_pkcs11->logout());
    QString error;
    QVERIFY(!signer(digest, error));
    QVERIFY2(error.contains(QStringLiteral("CKR_")), qPrintable(error));

    // A certificate without its key on the token cannot sign at all.
    const tokenkit::Certificate* keyless = TokenCertificateSigner::findMatch(
        m_listed, QString::fromLatin1(pki().signerWithoutTokenKey().certDer.toHex()));
    QVERIFY(keyless);
    QString keylessError;
    QVERIFY(!TokenCertificateSigner::signerFor(*keyless)(digest, keylessError));
    QVERIFY(!keylessError.isEmpty());
}

QTEST_GUILESS_MAIN(TestTokenCertificateSigner)
#include "tst_TokenCertificateSigner.moc"
