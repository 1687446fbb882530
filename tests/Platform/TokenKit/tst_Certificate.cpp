#include "CertVault.h"
#include "Certificate.h"
#include "TestPki.h"

#include <QTest>

using namespace qmtest;
using tokenkit::Certificate;

namespace {
std::vector<unsigned char> bytes(const QByteArray& a) {
    return std::vector<unsigned char>(a.begin(), a.end());
}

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
    return pki.root();
}
} // namespace

class TestCertificate : public QObject {
    Q_OBJECT
private slots:
    void readsKeyUsageAndNames_data();
    void readsKeyUsageAndNames();
    void rejectsWhatIsNotOneCertificate_data();
    void rejectsWhatIsNotOneCertificate();
    void encodedFormIsBase64InCrlfLines();
    void emptyCertificateAnswersNothing();
    void vaultTakesOnlyCertificates();
};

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
    const auto cert = Certificate::fromDer(bytes(id.certDer));
    QVERIFY(cert);
    QCOMPARE(cert->intendedKeyUsage(), std::optional<int>(keyUsage));
    QCOMPARE(QString::fromStdString(cert->subjectCN()), id.commonName);
    QCOMPARE(QString::fromStdString(cert->issuerCN()), issuer);
    QVERIFY(!cert->hasPrivateKey());
    QVERIFY(cert->companionCertificates().empty());
}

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
    QVERIFY(!Certificate::fromDer(bytes(der)));
    tokenkit::CertVault vault;
    QVERIFY(!vault.addCertificateDer(bytes(der)));
    QVERIFY(vault.certificates().empty());
    QVERIFY(!vault.lastErrorText().empty());
}

void TestCertificate::encodedFormIsBase64InCrlfLines() {
    const QByteArray der = TestPki::shared().signerDigitalSignatureNonRepudiation().certDer;
    const QByteArray encoded =
        QByteArray::fromStdString(Certificate::fromDer(bytes(der))->getEncoded());
    const QList<QByteArray> lines = encoded.split('\n');
    QVERIFY(lines.size() > 3);
    for (int i = 0; i < lines.size() - 1; ++i) {
        QVERIFY(lines[i].endsWith('\r'));
        QCOMPARE(lines[i].size(), 77); // 76 characters and the CR
    }
    QVERIFY(!encoded.endsWith("\r\n"));
    QByteArray joined = encoded;
    joined.replace("\r\n", "");
    const auto decoded =
        QByteArray::fromBase64Encoding(joined, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    QCOMPARE(*decoded, der);
}

void TestCertificate::emptyCertificateAnswersNothing() {
    Certificate empty;
    QVERIFY(empty.getEncoded().empty());
    QVERIFY(!empty.intendedKeyUsage());
    QVERIFY(empty.subjectCN().empty());
    QVERIFY(!empty.hasPrivateKey());
}

void TestCertificate::vaultTakesOnlyCertificates() {
    tokenkit::CertVault vault;
    QVERIFY(vault.addCertificateDer(bytes(TestPki::shared().intermediate().certDer)));
    QVERIFY(vault.addCertificateDer(bytes(TestPki::shared().root().certDer)));
    QCOMPARE(vault.certificates().size(), size_t(2));
    auto cert = Certificate::fromDer(bytes(TestPki::shared().signerDigitalSignature().certDer));
    QVERIFY(!cert->certVault());
    QVERIFY(cert->useCertVault(vault));
    QCOMPARE(cert->certVault(), &vault);
}

QTEST_GUILESS_MAIN(TestCertificate)
#include "tst_Certificate.moc"
