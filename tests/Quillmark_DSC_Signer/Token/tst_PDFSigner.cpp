/*
 * Tests signPDF end to end against a SoftHSM2 token made for the run, which holds the test
 * signer's certificate and key along with the intermediate and root certificates. initTestCase
 * sets the bundle path, imports those objects, logs in through a Pkcs11 kit and keeps the
 * certificate that has a private key. Each test then signs a freshly written PDF in a temporary
 * folder while StdoutCapture collects what signPDF prints. The output is checked with the pdfsig
 * tool, with a CMS verification against the root, and through the signature's rectangle, its
 * appearance stream and the document security store.
 */
#include "Bundle.h"
#include "CertVault.h"
#include "JsonObject.h"
#include "Pkcs11.h"

#include "PDFSigner.h"
#include "PdfCheck.h"
#include "StdoutCapture.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qmtest;

// signPDF with a certificate listed from a SoftHSM2 token, as the certificate list calls it.
class tst_PDFSigner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signsTheFileAsAsked_data();
    void signsTheFileAsAsked();
    void missingInputGivesFalseAndNoFile();
    void withoutTheModuleNothingIsWritten_data();
    void withoutTheModuleNothingIsWritten();

private:
    // Kept for the whole test case: the token, the kit logged in to it, and the certificate with a
    // private key found on it.
    std::unique_ptr<TemporaryToken> m_token;
    std::unique_ptr<tokenkit::Pkcs11> m_kit;
    tokenkit::Certificate m_certificate;
};

// The order matters: the kit must be initialized, discover the slots, open a session on the first
// slot and log in before findAllCerts can list anything. The loop keeps the last listed
// certificate that has a private key, and only the signer was imported with one.
void tst_PDFSigner::initTestCase() {
    // The signing module comes from the built bundle, as the program finds it in its own.
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    const TestPki& pki = TestPki::shared();
    m_token = std::make_unique<TemporaryToken>();
    const PkiIdentity& signer = pki.signerDigitalSignature();
    // Each entry gives a DER certificate, its key or nullptr, an object id and a label; only the
    // signer carries a key.
    QVERIFY2(m_token->importObjects({{signer.certDer, signer.key, "\x01", "signer"},
                                     {pki.intermediate().certDer, nullptr, "\x10", "ca"},
                                     {pki.root().certDer, nullptr, "\x11", "root"}}),
             qPrintable(m_token->errorText()));
    m_kit = std::make_unique<tokenkit::Pkcs11>();
    m_kit->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    tokenkit::JsonObject json;
    QVERIFY(m_kit->initialize() && m_kit->discover(true, json));
    // Falls back to slot id 0 when discovery reports no first slot id.
    QVERIFY(
        m_kit->openSession(static_cast<unsigned long>(json.intOf("slot[0].id").value_or(0)), true));
    QVERIFY(m_kit->login(1, TemporaryToken::kUserPin) && m_kit->findAllCerts());
    for (int i = 0; i < m_kit->numCerts(); ++i) {
        tokenkit::Certificate cert;
        if (m_kit->getCert(i, cert) && cert.hasPrivateKey())
            m_certificate = cert;
    }
    QVERIFY(m_certificate.hasPrivateKey());
}

// Tears down in the reverse order of setup: the certificate first, then the kit, then the token.
void tst_PDFSigner::cleanupTestCase() {
    m_certificate = tokenkit::Certificate();
    m_kit.reset();
    m_token.reset();
}

// LTV is tried only with a visible signature; in that case the store is expected to hold the three
// chain certificates and no OCSP responses or CRLs.
void tst_PDFSigner::signsTheFileAsAsked_data() {
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<bool>("ltv");
    QTest::newRow("visible, LTV off") << false << false;
    QTest::newRow("invisible, LTV off") << true << false;
    // The shared test chain names no revocation service: the store holds the chain alone.
    QTest::newRow("visible, LTV on") << false << true;
}

// signPDF returns its result and also prints a "PDF signing result:" line, so the captured text
// serves as the failure message.
void tst_PDFSigner::signsTheFileAsAsked() {
    QFETCH(bool, invisible);
    QFETCH(bool, ltv);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const QString input = dir.filePath("contract.pdf");
    const QString output = dir.filePath("contract-signed.pdf");
    // Writes a generated PDF as the input; the output path is passed to signPDF explicitly.
    QVERIFY(pdfcheck::writeFile(input, pdfcheck::simplePdf(2)));

    StdoutCapture capture;
    const bool result = signPDF(m_certificate, input, output, invisible, ltv);
    const QByteArray printed = capture.text();

    QVERIFY2(result, printed.constData());
    QVERIFY(printed.contains("PDF signing result: true\n"));
    // pdfsig must both accept the signature and report that it covers the whole document.
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {output});
    QVERIFY2(pdfsig.output.contains("Signature is Valid.") &&
                 pdfsig.output.contains("Total document signed"),
             qPrintable(pdfsig.output));
    const QList<pdfcheck::Signature> signatures = pdfcheck::signaturesOf(output);
    QCOMPARE(signatures.size(), 1);
    // The CMS data found in the output is verified against the root certificate, with the
    // temporary folder as its working directory.
    const pdfcheck::ToolResult cms = pdfcheck::cmsVerify(pdfcheck::readFile(output), signatures[0],
                                                         pki.rootPemPath(), dir.path());
    QVERIFY2(cms.exitCode == 0, qPrintable(cms.output));
    // An invisible signature has an all-zero rectangle and no text-showing Tj operator in its
    // appearance; a visible one draws "Digitally signed by:" followed by the signer's common name.
    if (invisible) {
        QCOMPARE(signatures[0].rect, (QList<double>{0, 0, 0, 0}));
        QVERIFY(!signatures[0].appearance.contains("Tj"));
    } else {
        QVERIFY(signatures[0].appearance.contains(
            "(Digitally signed by: " + pki.signerDigitalSignature().commonName.toLatin1() + ")"));
    }
    // The DSS must be present exactly when LTV was asked for.
    const pdfcheck::DssContents dss = pdfcheck::dssOf(output);
    QCOMPARE(dss.present, ltv);
    if (ltv) {
        QCOMPARE(dss.certs.size(), 3);
        QVERIFY(dss.ocsps.isEmpty() && dss.crls.isEmpty());
    }
}

// A missing input makes signPDF return false and print that result, and the folder, hidden entries
// included, must stay empty, with no output or temporary file left behind.
void tst_PDFSigner::missingInputGivesFalseAndNoFile() {
    QTemporaryDir dir;
    StdoutCapture capture;
    const bool result = signPDF(m_certificate, dir.filePath("absent.pdf"),
                                dir.filePath("absent-signed.pdf"), false, true);
    const QByteArray printed = capture.text();
    QVERIFY(!result);
    QVERIFY(printed.contains("PDF signing result: false\n"));
    QVERIFY(QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
}

// Each row gives a module path and the text that the error line must contain. A path with '/' lies
// in the temporary folder, where nothing exists under it; a bare library name is left for the
// dynamic loader to find.
void tst_PDFSigner::withoutTheModuleNothingIsWritten_data() {
    QTest::addColumn<QString>("modulePath");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("Frameworks/QuillmarkPdfSigning.so")
                             << QStringLiteral("the PDF signing module cannot be loaded: ");
    // A library that loads but is not the module.
    QTest::newRow("another library")
        << QStringLiteral("libz.so.1") << QStringLiteral("is not the PDF signing module");
}

// This overload takes the module path first. Whether the module is absent or is some other
// library, the test expects false, a "PDF signing error:" line that names both the reason and the
// module, and only the input file left in the folder.
void tst_PDFSigner::withoutTheModuleNothingIsWritten() {
    QFETCH(QString, modulePath);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString input = dir.filePath("contract.pdf");
    QVERIFY(pdfcheck::writeFile(input, pdfcheck::simplePdf(1)));
    // A relative path is resolved inside the temporary folder; a bare name is passed unchanged.
    const QString module = modulePath.contains(u'/') ? dir.filePath(modulePath) : modulePath;

    StdoutCapture capture;
    const bool result =
        signPDF(module, m_certificate, input, dir.filePath("contract-signed.pdf"), false, false);
    const QByteArray printed = capture.text();
    QVERIFY(!result);
    // What could not be used, and why.
    QVERIFY2(printed.startsWith("PDF signing result: false\nPDF signing error: "),
             printed.constData());
    QVERIFY2(printed.contains(reason.toUtf8()), printed.constData());
    QVERIFY2(printed.contains(module.toUtf8()), printed.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("contract.pdf")});
}

QTEST_GUILESS_MAIN(tst_PDFSigner)
#include "tst_PDFSigner.moc"
