/*
 * Tests the kit's Certificate and CertVault against certificates from the shared test PKI. It
 * checks reading key usage and common names, refusing input that is not exactly one DER
 * certificate, and matching d2i_X509 on damaged bytes. It also checks the CRLF-wrapped Base64
 * encoding, cleaning of names for display, and RSA SHA-256 signature checks. The helpers in the
 * anonymous namespace turn QByteArray into byte vectors, pick a PKI identity by a short key,
 * re-sign a certificate under a chosen common name, and make PKCS#1 v1.5 signatures over a given
 * digest. Each data-driven slot fetches by column name the rows its _data function adds.
 */
#include "CertVault.h"
#include "Certificate.h"
#include "CertificateReading.h"
#include "OpenSslSupport.h"
#include "TestPki.h"

#include <QTest>

#include <openssl/rsa.h>

using namespace qmtest;
using certcheck::readWithKit;
using certcheck::readWithOpenSsl;
using tokenkit::Certificate;

namespace {
// Copies the bytes into the vector type that Certificate::fromDer and CertVault::addCertificateDer
// take; an empty array gives an empty vector.
std::vector<unsigned char> bytes(const QByteArray& a) {
    return std::vector<unsigned char>(a.begin(), a.end());
}

// Maps a row's short key to one of the shared PKI's identities, for example "dsnr" to
// signerDigitalSignatureNonRepudiation; any key not matched, an empty one included, falls through
// to the root.
const PkiIdentity& identity(const QString& which) {
    const TestPki& pki = TestPki::shared();
    if (which == "ds")
        return pki.signerDigitalSignature();
    if (which == "dsnr")
        return pki.signerDigitalSignatureNonRepudiation();
    if (which == "nr")
        return pki.signerNonRepudiation();
    if (which == "noku")
        return pki.signerWithoutKeyUsage();
    if (which == "intermediate")
        return pki.intermediate();
    if (which == "tls")
        return pki.tlsServer();
    return pki.root();
}
// The certificate again, with one common name as subject and issuer: a UTF8String of any
// length and content, as a certificate made to disturb may carry.
QByteArray withCommonName(const PkiIdentity& base, const QByteArray& commonName) {
    // Works on a duplicate so the shared PKI's certificate stays as it is; the smart pointers free
    // the duplicate, name and entry on every return path.
    tokenkit::X509Ptr cert(X509_dup(base.cert.get()));
    tokenkit::OpenSslPtr<X509_NAME, X509_NAME_free> name(X509_NAME_new());
    // The entry is built from the raw bytes with their explicit length, so an embedded NUL or a
    // 200 000-byte name goes in whole.
    tokenkit::OpenSslPtr<X509_NAME_ENTRY, X509_NAME_ENTRY_free> entry(X509_NAME_ENTRY_create_by_NID(
        nullptr, NID_commonName, V_ASN1_UTF8STRING,
        reinterpret_cast<const unsigned char*>(commonName.constData()), int(commonName.size())));
    // Any failing step gives an empty array, which the caller rejects with isEmpty. The same name
    // becomes subject and issuer, so one row exercises both subjectCN and issuerCN; the body is
    // re-signed with the base key after the names change.
    if (!cert || !name || !entry || !X509_NAME_add_entry(name.get(), entry.get(), -1, 0) ||
        !X509_set_subject_name(cert.get(), name.get()) ||
        !X509_set_issuer_name(cert.get(), name.get()) ||
        !X509_sign(cert.get(), base.key.get(), EVP_sha256()))
        return {};
    // Serialises the re-signed certificate to DER, the form fromDer reads back.
    const tokenkit::Bytes der = tokenkit::x509ToDer(cert.get());
    return QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size()));
}

// Signs a ready digest, not a message: EVP_PKEY_sign hashes nothing, and with the signature digest
// set to SHA-256 it wraps the 32 bytes in a DigestInfo before PKCS#1 v1.5 padding. Returns an
// empty vector on any failure.
tokenkit::Bytes sign(EVP_PKEY* key, const tokenkit::Bytes& digest) {
    tokenkit::OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t size = 0;
    // The first EVP_PKEY_sign call, given a null output buffer, only reports how large a signature
    // this key can produce.
    if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1)
        return {};
    tokenkit::Bytes signature(size);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1)
        return {};
    // Trims to the length the second call actually wrote.
    signature.resize(size);
    return signature;
}

} // namespace

// Qt Test runs each private slot as a test case; a slot named X_data adds the rows that X then
// fetches.
class TestCertificate : public QObject {
    Q_OBJECT
private slots:
    void readsKeyUsageAndNames_data();
    void readsKeyUsageAndNames();
    void rejectsWhatIsNotOneCertificate_data();
    void rejectsWhatIsNotOneCertificate();
    void readsDamagedInputAsOpenSslDoes_data();
    void readsDamagedInputAsOpenSslDoes();
    void encodedFormIsBase64InCrlfLines();
    void emptyCertificateAnswersNothing();
    void vaultTakesOnlyCertificates();
    void namesAreFitToShow_data();
    void namesAreFitToShow();
    void verifiesOnlyWhatItsKeySigned_data();
    void verifiesOnlyWhatItsKeySigned();
};

// Columns are the identity key, the value intendedKeyUsage must give, and the issuer's common
// name. The certificate without the extension must read as 0, not as an empty optional; 0xC0 is
// the 0x80 and 0x40 rows combined.
void TestCertificate::readsKeyUsageAndNames_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("keyUsage");
    QTest::addColumn<QString>("issuer");
    QTest::newRow("0x80") << "ds" << 0x80 << "Quillmark Test Intermediate CA";
    QTest::newRow("0xC0") << "dsnr" << 0xC0 << "Quillmark Test Intermediate CA";
    QTest::newRow("0x40") << "nr" << 0x40 << "Quillmark Test Intermediate CA";
    QTest::newRow("no extension") << "noku" << 0 << "Quillmark Test Intermediate CA";
    QTest::newRow("CA: keyCertSign+cRLSign") << "intermediate" << 0x06 << "Quillmark Test Root CA";
}

void TestCertificate::readsKeyUsageAndNames() {
    QFETCH(QString, which);
    QFETCH(int, keyUsage);
    QFETCH(QString, issuer);
    const PkiIdentity& id = identity(which);
    // fromDer yields an optional that is empty when the bytes are refused, so the QVERIFY stops
    // the test before any dereference.
    const auto cert = Certificate::fromDer(bytes(id.certDer));
    QVERIFY(cert);
    QCOMPARE(cert->intendedKeyUsage(), std::optional<int>(keyUsage));
    QCOMPARE(QString::fromStdString(cert->subjectCN()), id.commonName);
    QCOMPARE(QString::fromStdString(cert->issuerCN()), issuer);
    // A certificate read from DER alone carries no private key and no companion certificates.
    QVERIFY(!cert->hasPrivateKey());
    QVERIFY(cert->companionCertificates().empty());

    // A copy answers the same from the same bytes: nothing is copied or read again.
    const Certificate copy = *cert;
    // Compares addresses, not contents: the copy must refer to the very same DER storage as the
    // original.
    QCOMPARE(&copy.der(), &cert->der());
    QCOMPARE(copy.intendedKeyUsage(), std::optional<int>(keyUsage));
    QCOMPARE(QString::fromStdString(copy.issuerCN()), issuer);
}

// Each row breaks the one-certificate rule in a different way: no bytes, PEM text instead of DER,
// the last byte missing, and one byte more after a complete certificate.
void TestCertificate::rejectsWhatIsNotOneCertificate_data() {
    QTest::addColumn<QByteArray>("der");
    const QByteArray good = TestPki::shared().signerDigitalSignature().certDer;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("-----BEGIN CERTIFICATE-----");
    QTest::newRow("truncated") << good.left(good.size() - 1);
    QTest::newRow("trailing byte") << good + QByteArray(1, '\0');
}

void TestCertificate::rejectsWhatIsNotOneCertificate() {
    QFETCH(QByteArray, der);
    // The vault must refuse the same bytes as fromDer, stay empty and set an error text.
    QVERIFY(!Certificate::fromDer(bytes(der)));
    tokenkit::CertVault vault;
    QVERIFY(!vault.addCertificateDer(bytes(der)));
    QVERIFY(vault.certificates().empty());
    QVERIFY(!vault.lastErrorText().empty());
}

void TestCertificate::readsDamagedInputAsOpenSslDoes_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("signer: key usage, revocation addresses") << "ds";
    QTest::newRow("intermediate CA: basic constraints") << "intermediate";
    QTest::newRow("TLS server: subjectAltName") << "tls";
}

// The kit reads certificates with its own ASN.1 description, which leaves the public key
// undecoded; it must take and refuse exactly what d2i_X509 does and read the same key usage
// and names. Every byte of a real certificate is damaged in turn (lengths, tags, names,
// extensions, the key), and it is cut short at every length.
void TestCertificate::readsDamagedInputAsOpenSslDoes() {
    QFETCH(QString, which);
    // The undamaged certificate must first be read alike by both readers, so any later difference
    // comes from the damage.
    const std::vector<unsigned char> good = bytes(identity(which).certDer);
    QVERIFY(readWithOpenSsl(good));
    QCOMPARE(readWithKit(good), readWithOpenSsl(good));

    std::vector<std::vector<unsigned char>> damaged;
    // Two inputs per position i: the whole certificate with byte i changed, and its first i bytes
    // alone. For i = 0 that is the first byte XOR 0xff plus an empty input; for i = 5 the flip is
    // 1 << 5 = 0x20; for i = 3 it is 0xff again.
    for (size_t i = 0; i < good.size(); ++i) {
        // Tags and lengths change with a whole byte or one bit; one change per byte keeps
        // the count down for the sanitizer build, where d2i_X509 is slow.
        const unsigned char flip = i % 3 == 0 ? 0xff : static_cast<unsigned char>(1u << (i % 8));
        damaged.push_back(good);
        damaged.back()[i] ^= flip;
        damaged.emplace_back(good.begin(), good.begin() + long(i));
    }
    int accepted = 0;
    for (const auto& der : damaged) {
        const auto expected = readWithOpenSsl(der);
        const auto actual = readWithKit(der);
        accepted += expected.has_value();
        // The results are compared as wholes, so what is read must also match, but the failure
        // message reports only acceptance.
        if (actual != expected) {
            // Finds the first byte that differs from the good certificate; for a cut input no byte
            // differs and the loop stops at its length.
            size_t at = 0;
            while (at < der.size() && der[at] == good[at])
                ++at;
            QFAIL(qPrintable(QString("differs from d2i_X509 for %1 bytes damaged at %2: OpenSSL "
                                     "%3, kit %4")
                                 .arg(der.size())
                                 .arg(at)
                                 .arg(expected ? "reads it" : "refuses it")
                                 .arg(actual ? "reads it" : "refuses it")));
        }
    }
    // Both outcomes were tried: damage that OpenSSL still takes, and damage it refuses.
    QVERIFY(accepted > 0);
    // Guards the test itself: were every damaged input accepted, or none, the comparison would not
    // have covered both paths.
    QVERIFY(accepted < int(damaged.size()));
}

void TestCertificate::encodedFormIsBase64InCrlfLines() {
    const QByteArray der = TestPki::shared().signerDigitalSignatureNonRepudiation().certDer;
    // Base64 of the DER, wrapped by getEncoded into CR LF lines, the last line without a line end.
    const QByteArray encoded =
        QByteArray::fromStdString(Certificate::fromDer(bytes(der))->getEncoded());
    const QList<QByteArray> lines = encoded.split('\n');
    // At least four pieces, so at least three full lines are checked; each full line of 76
    // characters carries 57 DER bytes.
    QVERIFY(lines.size() > 3);
    // Splitting on LF leaves each CR at the end of its piece; every piece but the last must be 76
    // characters and that CR.
    for (int i = 0; i < lines.size() - 1; ++i) {
        QVERIFY(lines[i].endsWith('\r'));
        QCOMPARE(lines[i].size(), 77); // 76 characters and the CR
    }
    // The last piece is the final, possibly short, line itself, with nothing after it.
    QVERIFY(!encoded.endsWith("\r\n"));
    QByteArray joined = encoded;
    joined.replace("\r\n", "");
    // Strict decoding once the line ends are gone: any stray character makes the result false, and
    // the round trip must give back the DER byte for byte.
    const auto decoded =
        QByteArray::fromBase64Encoding(joined, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    QCOMPARE(*decoded, der);
}

void TestCertificate::emptyCertificateAnswersNothing() {
    // A default-constructed Certificate holds no DER; each accessor answers with an empty or
    // absent value instead of failing.
    Certificate empty;
    QVERIFY(empty.getEncoded().empty());
    QVERIFY(!empty.intendedKeyUsage());
    QVERIFY(empty.subjectCN().empty());
    QVERIFY(!empty.hasPrivateKey());
}

void TestCertificate::vaultTakesOnlyCertificates() {
    // The vault takes CA certificates given as DER; a certificate has no vault until useCertVault,
    // after which certVault returns that same object's address rather than a copy's.
    tokenkit::CertVault vault;
    QVERIFY(vault.addCertificateDer(bytes(TestPki::shared().intermediate().certDer)));
    QVERIFY(vault.addCertificateDer(bytes(TestPki::shared().root().certDer)));
    QCOMPARE(vault.certificates().size(), size_t(2));
    auto cert = Certificate::fromDer(bytes(TestPki::shared().signerDigitalSignature().certDer));
    QVERIFY(!cert->certVault());
    QVERIFY(cert->useCertVault(vault));
    QCOMPARE(cert->certVault(), &vault);
}

// Names go to the screens and into stored rows: the kit hands them on as they can be shown on
// one line, and no longer than a common name may be.
void TestCertificate::namesAreFitToShow_data() {
    // Each row pairs raw common-name bytes with what both accessors must give: markup stays as
    // text, line breaks, the right-to-left override and NUL are removed, and a long name is cut to
    // 63 characters and an ellipsis.
    QTest::addColumn<QByteArray>("commonName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup stays, line break goes")
        << QByteArray("<b>Alice</b>\n<font color=\"red\">Mallory</font><br>")
        << "<b>Alice</b><font color=\"red\">Mallory</font><br>";
    QTest::newRow("right-to-left override")
        << QByteArray("Good CA \xe2\x80\xaegpj.exe") << "Good CA gpj.exe";
    QTest::newRow("NUL inside") << QByteArray("Good Vendor\0Hidden", 18) << "Good VendorHidden";
    QTest::newRow("200 000 characters")
        << QByteArray(200000, 'A') << QString(63, 'A') + QStringLiteral("…");
}

void TestCertificate::namesAreFitToShow() {
    QFETCH(QByteArray, commonName);
    QFETCH(QString, shown);
    // The base is re-signed with the row's name as subject and issuer, so one certificate checks
    // both accessors.
    const QByteArray der = withCommonName(TestPki::shared().signerDigitalSignature(), commonName);
    QVERIFY(!der.isEmpty());
    const auto cert = Certificate::fromDer(bytes(der));
    QVERIFY(cert);
    QCOMPARE(QString::fromStdString(cert->subjectCN()), shown);
    QCOMPARE(QString::fromStdString(cert->issuerCN()), shown);
}

// Each row names one change to the signature, the digest or the certificate; only the untouched
// signature by the certificate's own key verifies.
void TestCertificate::verifiesOnlyWhatItsKeySigned_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("verifies");
    QTest::newRow("its own key's signature") << "none" << true;
    QTest::newRow("another key's signature") << "other key" << false;
    QTest::newRow("one bit changed") << "bit" << false;
    QTest::newRow("cut short") << "short" << false;
    QTest::newRow("of another digest") << "digest" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("digest of 31 bytes") << "digest size" << false;
    QTest::newRow("certificate without a key") << "no certificate" << false;
}

void TestCertificate::verifiesOnlyWhatItsKeySigned() {
    QFETCH(QString, change);
    QFETCH(bool, verifies);
    const TestPki& pki = TestPki::shared();
    const PkiIdentity& signer = pki.signerDigitalSignature();
    // The "no certificate" row uses a default Certificate with no key, wrapped in an optional so
    // both branches have fromDer's result type.
    const auto cert = change == "no certificate" ? std::optional<Certificate>(Certificate())
                                                 : Certificate::fromDer(bytes(signer.certDer));
    QVERIFY(cert);
    // The key's own signature over the SHA-256 of three fixed bytes, checked again at the end on a
    // copy.
    const tokenkit::Bytes genuineDigest = tokenkit::sha256(tokenkit::Bytes{'d', 'o', 'c'});
    const tokenkit::Bytes genuine = sign(signer.key.get(), genuineDigest);
    tokenkit::Bytes digest = genuineDigest;
    // The signature each row alters; in the "other key" row it comes from a different identity's
    // key over the same digest.
    tokenkit::Bytes signature = sign(
        change == "other key" ? pki.signerNonRepudiation().key.get() : signer.key.get(), digest);
    // Every row's signature is checked to be 256 bytes before any change, so index 100 exists and
    // the cut-short one is 255 bytes.
    QCOMPARE(signature.size(), size_t(256));
    if (change == "bit")
        signature[100] ^= 0x01;
    if (change == "short")
        signature.pop_back();
    if (change == "empty")
        signature.clear();
    if (change == "digest")
        digest[0] ^= 0x01;
    // A 31-byte digest cannot be a SHA-256 digest, so it must be refused before any signature
    // check.
    if (change == "digest size")
        digest.pop_back();
    QCOMPARE(cert->verifiesSha256Signature(digest, signature), verifies);
    // A copy uses the key the first one decoded, and answers the same.
    const Certificate copy = *cert;
    QCOMPARE(copy.verifiesSha256Signature(digest, signature), verifies);
    // Whatever came before, the key's own signature verifies.
    QCOMPARE(copy.verifiesSha256Signature(genuineDigest, genuine), change != "no certificate");
}

// Runs the slots without creating a GUI application object.
QTEST_GUILESS_MAIN(TestCertificate)
#include "tst_Certificate.moc"
