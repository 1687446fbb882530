/*
 * Signs PDFs with the kit's Pdf class using a key imported into a temporary PKCS#11 token, then
 * checks the result with outside readers. pdfsig checks validity and whole-document coverage,
 * cmsVerify checks the CMS against the test root, and qpdf checks the structure. pdfcheck's
 * readers check the appearance stream and the document security store. loginAndFind builds the
 * token and session each test signs through, and cleanup drops them after every test, so each test
 * starts with a fresh token. The failure cases check the error text and that no output file is
 * left behind.
 */
#include "HttpsTestServer.h"
#include "PdfCheck.h"
#include "TemporaryToken.h"
#include "TestPki.h"

#include "CertVault.h"
#include "JsonObject.h"
#include "Pdf.h"
#include "Pkcs11.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <openssl/ocsp.h>

#include <memory>

using namespace qmtest;
using namespace tokenkit;

namespace {

// Signing options the tests share: text lines in the appearance only when visible, and OCSP
// collection only when ltv is set.
JsonObject applicationOptions(bool invisible, bool ltv) {
    JsonObject options;
    options.updateString("filter", "Adobe.PPKLite");
    options.updateString("subFilter", "adbe.pkcs7.detached");
    options.updateBool("ltvOcsp", ltv);
    options.updateInt("contentType", 1);
    options.updateInt("messageDigest", 1);
    options.updateInt("signingCertificateV2", 1);
    options.updateString("policyId.id", "2.16.76.1.7.1.11.1.1");
    options.updateString("policyId.profile", "PA_PAdES_AD_RB_v1_1");
    options.updateBool("embedCertChain", true);
    options.updateBool("includeRootCert", true);
    options.updateInt("page", 1);
    options.updateString("appearance.y", "top");
    options.updateString("appearance.x", "right");
    options.updateString("appearance.fontScale", "10.0");
    if (!invisible) {
        options.updateString("appearance.text[0]", "Digitally signed by: cert_cn");
        options.updateString("appearance.text[1]", "current_dt");
    }
    return options;
}

} // namespace

// The kit's PDF object signing with a key on a SoftHSM2 token; the chain comes from the
// token's other certificates.
class tst_Pdf : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void signsWithTheTokenKey_data();
    void signsWithTheTokenKey();
    void longTermValidationEmbedsRevocationData();
    void reportsFailureWithoutOutput_data();
    void reportsFailureWithoutOutput();

private:
    // The signer's certificate with a key on the token under its CKA_ID: its own key, or the
    // one given.
    Certificate loginAndFind(const TestPki& pki, const PkiIdentity* keyOf = nullptr);

    std::unique_ptr<TemporaryToken> m_token;
    std::unique_ptr<Pkcs11> m_kit;
};

// Replaces any earlier token; with keyOf given, another identity's key goes under the signer's
// certificate. The intermediate and root are imported with no key.
Certificate tst_Pdf::loginAndFind(const TestPki& pki, const PkiIdentity* keyOf) {
    m_token = std::make_unique<TemporaryToken>();
    const PkiIdentity& signer = pki.signerDigitalSignature();
    // Setup failures only log a warning; the caller's QVERIFY on hasPrivateKey is what stops the
    // test.
    if (!m_token->importObjects({{signer.certDer, (keyOf ? keyOf : &signer)->key, "\x01", "signer"},
                                 {pki.intermediate().certDer, nullptr, "\x10", "intermediate"},
                                 {pki.root().certDer, nullptr, "\x11", "root"}}))
        qWarning() << m_token->errorText();
    m_kit = std::make_unique<Pkcs11>();
    m_kit->setSharedLibPath(TemporaryToken::modulePath().toStdString());
    JsonObject json;
    // Steps in the order the kit needs them: load the module, discover slots into json, open a
    // session on the first slot (0 when none is listed), log in with the user PIN, then list
    // certificates. The chain stops at the first failing step.
    if (!m_kit->initialize() || !m_kit->discover(true, json) ||
        !m_kit->openSession(static_cast<unsigned long>(json.intOf("slot[0].id").value_or(0)),
                            true) ||
        !m_kit->login(1, TemporaryToken::kUserPin) || !m_kit->findAllCerts())
        qWarning() << m_kit->lastErrorText().c_str();
    // Returns the first listed certificate with a private key, or a default Certificate, which has
    // none.
    for (int i = 0; i < m_kit->numCerts(); ++i) {
        Certificate cert;
        if (m_kit->getCert(i, cert) && cert.hasPrivateKey())
            return cert;
    }
    return Certificate();
}

void tst_Pdf::cleanup() {
    // After each test the kit is released before the token it was opened on.
    m_kit.reset();
    m_token.reset();
}

void tst_Pdf::signsWithTheTokenKey_data() {
    QTest::addColumn<bool>("invisible");
    QTest::newRow("visible") << false;
    QTest::newRow("invisible") << true;
}

void tst_Pdf::signsWithTheTokenKey() {
    QFETCH(bool, invisible);
    const TestPki& pki = TestPki::shared();
    Certificate cert = loginAndFind(pki);
    QVERIFY(cert.hasPrivateKey());
    CertVault vault;
    cert.useCertVault(vault);
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf(2)));

    Pdf pdf;
    QVERIFY(pdf.loadFile(dir.filePath("in.pdf").toStdString()));
    QVERIFY(pdf.setSigningCert(cert));
    const bool signedOk =
        pdf.signPdf(applicationOptions(invisible, false), dir.filePath("out.pdf").toStdString());
    QVERIFY2(signedOk, pdf.lastErrorText().c_str());

    // pdfsig must report the signature valid and covering the whole document.
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {dir.filePath("out.pdf")});
    QVERIFY2(pdfsig.output.contains("Signature is Valid.") &&
                 pdfsig.output.contains("Total document signed"),
             qPrintable(pdfsig.output));
    const QList<pdfcheck::Signature> signatures = pdfcheck::signaturesOf(dir.filePath("out.pdf"));
    QCOMPARE(signatures.size(), 1);
    // A second, separate check of the CMS in the signature against the root certificate's PEM
    // file.
    const pdfcheck::ToolResult cms = pdfcheck::cmsVerify(
        pdfcheck::readFile(dir.filePath("out.pdf")), signatures[0], pki.rootPemPath(), dir.path());
    QVERIFY2(cms.exitCode == 0, qPrintable(cms.output));
    // The appearance stream holds the text only when appearance text lines were given.
    QCOMPARE(signatures[0].appearance.contains("Digitally signed by: "), !invisible);
    // Without ltvOcsp no document security store is added.
    QVERIFY(!pdfcheck::dssOf(dir.filePath("out.pdf")).present);
}

void tst_Pdf::longTermValidationEmbedsRevocationData() {
    // The CRL comes over HTTPS from the shared server (trusted through SSL_CERT_FILE); OCSP from
    // a local `openssl ocsp`. The signer is answered by OCSP, the intermediate by the root's CRL.
    HttpsTestServer server;
    QVERIFY(server.listen());
    // Set before signing and removed only after it has finished, because the kit fetches the CRL
    // over HTTPS while signing.
    qputenv("SSL_CERT_FILE", server.caCertificatePath().toLocal8Bit());
    // The port is chosen before the PKI is built, since its URL goes into the options
    // TestPki::shared is given.
    const quint16 ocspPort = pdfcheck::OcspResponder::freePort();
    TestPkiOptions options;
    options.ocspUrl = QString("http://127.0.0.1:%1/").arg(ocspPort);
    options.crlUrl = server.url("/root.crl");
    const TestPki& pki = TestPki::shared(options);
    // A CRL from the root made with an empty list, served at the URL the PKI was given.
    const QByteArray crl = pki.makeCrl(pki.root(), {});
    server.route("GET", "/root.crl", ScriptedResponse::bytes(crl, "application/pkix-crl"));
    QTemporaryDir dir;
    pdfcheck::OcspResponder responder;
    QVERIFY(responder.start(pki, ocspPort, {}, dir.path()));

    Certificate cert = loginAndFind(pki);
    QVERIFY(cert.hasPrivateKey());
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    Pdf pdf;
    QVERIFY(pdf.loadFile(dir.filePath("in.pdf").toStdString()));
    QVERIFY(pdf.setSigningCert(cert));
    const std::string out = dir.filePath("out.pdf").toStdString();
    // The kit blocks while the server answers on this thread's event loop.
    QFuture<bool> done =
        QtConcurrent::run([&] { return pdf.signPdf(applicationOptions(false, true), out); });
    // QTRY polls while running the event loop, so the server can answer meanwhile; it gives up
    // after 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
    qunsetenv("SSL_CERT_FILE");
    QVERIFY2(done.result(), pdf.lastErrorText().c_str());

    const pdfcheck::DssContents dss = pdfcheck::dssOf(dir.filePath("out.pdf"));
    QVERIFY(dss.present);
    // The store must hold all three chain certificates byte for byte, exactly the one CRL served,
    // and one OCSP response.
    QVERIFY(dss.certs.contains(pki.signerDigitalSignature().certDer));
    QVERIFY(dss.certs.contains(pki.intermediate().certDer));
    QVERIFY(dss.certs.contains(pki.root().certDer));
    QCOMPARE(dss.crls, QList<QByteArray>{crl});
    QCOMPARE(dss.ocsps.size(), 1);
    // The embedded OCSP answer says the signer is good.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(dss.ocsps[0].constData());
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &p, dss.ocsps[0].size());
    QVERIFY(response);
    OCSP_BASICRESP* basic = OCSP_response_get1_basic(response);
    QVERIFY(basic);
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, pki.signerDigitalSignature().cert.get(),
                                      pki.intermediate().cert.get());
    int status = -1, reason = 0;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    QVERIFY(OCSP_resp_find_status(basic, id, &status, &reason, &revoked, &thisUpdate, &nextUpdate));
    QCOMPARE(status, V_OCSP_CERTSTATUS_GOOD);
    OCSP_CERTID_free(id);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);

    // The store is inside the signed revision: the signature still covers the whole file.
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {dir.filePath("out.pdf")});
    QVERIFY2(pdfsig.output.contains("Signature is Valid.") &&
                 pdfsig.output.contains("Total document signed"),
             qPrintable(pdfsig.output));
    // qpdf --check exits with 0 only when it finds neither errors nor warnings.
    const pdfcheck::ToolResult check =
        pdfcheck::runTool("qpdf", {"--check", dir.filePath("out.pdf")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
}

// Each row names a failure to bring about and a fragment that lastErrorText must contain.
void tst_Pdf::reportsFailureWithoutOutput_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no file loaded") << "missing input"
                                    << "no PDF file is loaded";
    QTest::newRow("token refuses") << "logged out"
                                   << "refused to sign";
    QTest::newRow("unknown policy") << "unknown policy"
                                    << "is not known";
    QTest::newRow("token key is not the certificate's")
        << "mismatched key"
        << "does not verify with the certificate's public key";
}

void tst_Pdf::reportsFailureWithoutOutput() {
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    const TestPki& pki = TestPki::shared();
    // In the mismatched-key row the token holds another identity's key under the signer's
    // certificate, so its signature cannot verify with that certificate.
    Certificate cert =
        loginAndFind(pki, failure == "mismatched key" ? &pki.signerNonRepudiation() : nullptr);
    QVERIFY(cert.hasPrivateKey());
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    Pdf pdf;
    JsonObject options = applicationOptions(false, false);
    // With the input missing, loadFile fails and signing is still attempted with no file loaded.
    if (failure == "missing input")
        QVERIFY(!pdf.loadFile(dir.filePath("absent.pdf").toStdString()));
    else
        QVERIFY(pdf.loadFile(dir.filePath("in.pdf").toStdString()));
    // Logging out after the certificate was found leaves it with a key the token then refuses to
    // use.
    if (failure == "logged out")
        QVERIFY(m_kit->logout());
    // A policy OID the kit does not know.
    if (failure == "unknown policy")
        options.updateString("policyId.id", "1.2.3.4");
    pdf.setSigningCert(cert);

    QVERIFY(!pdf.signPdf(options, dir.filePath("out.pdf").toStdString()));
    QVERIFY2(QString::fromStdString(pdf.lastErrorText()).contains(reason),
             pdf.lastErrorText().c_str());
    // Only the input may remain, hidden files included: a failed signing must leave no output or
    // temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"in.pdf"});
}

QTEST_GUILESS_MAIN(tst_Pdf)
#include "tst_Pdf.moc"
