/*
 * Drives PdfSigner end to end with a shared test PKI and a software key, then judges what it
 * writes with outside tools (pdfsig, qpdf, pdftotext, poppler and mupdf rendering, an OpenSSL CMS
 * check) and with its own reading of the CMS signed attributes. The helpers in the anonymous
 * namespace build the options JSON and the signers, make altered certificates, and read ASN.1
 * elements and rendered pixels. Each test works in its own QTemporaryDir: it writes an input,
 * signs it, and checks the incremental update, the box's place and text, the kept encryption and
 * the long-term validation store. The failure tests check that no output or leftover file remains.
 * Tests that need revocation services build a PKI of their own with OCSP and CRL addresses.
 */
#include "PdfCheck.h"
#include "TestPki.h"

#include "OpenSslSupport.h"
#include "PdfSigner.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/cms.h>

using namespace qmtest;
using namespace tokenkit;

namespace {

// The options the application hands over, in the kit's JSON form.
nlohmann::json applicationOptions(bool invisible, bool ltv) {
    // Every test starts from these options and varies only invisible and ltv here; tests that need
    // another page or other box text edit the returned JSON.
    nlohmann::json options = {
        {"filter", "Adobe.PPKLite"},
        {"subFilter", "adbe.pkcs7.detached"},
        {"ltvOcsp", ltv},
        {"contentType", 1},
        {"messageDigest", 1},
        {"signingCertificateV2", 1},
        {"policyId", {{"id", "2.16.76.1.7.1.11.1.1"}, {"profile", "PA_PAdES_AD_RB_v1_1"}}},
        {"embedCertChain", true},
        {"includeRootCert", true},
        {"page", 1},
        {"appearance", {{"y", "top"}, {"x", "right"}, {"fontScale", "10.0"}}}};
    // The text lines are the only difference between the two kinds, so a box with no text entry is
    // the invisible one, which the tests expect to have an all-zero rect.
    if (!invisible)
        options["appearance"]["text"] = {"Digitally signed by: cert_cn", "current_dt"};
    return options;
}

Bytes toBytes(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// certDer: another certificate for who's key, in place of who's own.
PdfSigner signerFor(const TestPki& pki, const PkiIdentity& who, const nlohmann::json& options,
                    const QByteArray& certDer = {}) {
    // The key always comes from who, so passing certDer pairs that key with another certificate;
    // the chain given is always the shared intermediate and root.
    PdfSigner signer(PdfSigningOptions::fromJson(options),
                     toBytes(certDer.isEmpty() ? who.certDer : certDer),
                     {toBytes(pki.intermediate().certDer), toBytes(pki.root().certDer)},
                     pdfcheck::softwareSigner(who.key.get()));
    // Turned off in every signer built in this file, so results do not depend on the host's trust
    // store.
    signer.setUseSystemTrustStore(false);
    return signer;
}

// The signer's certificate again, with another subject common name (a UTF8String of any length
// and content, as a certificate made to disturb may carry), still issued by the intermediate.
QByteArray withSubjectCommonName(const TestPki& pki, const PkiIdentity& base,
                                 const QByteArray& commonName) {
    // The copy keeps issuer, serial and validity; only the subject is replaced, and it is signed
    // again with the intermediate's key so the chain still holds.
    X509Ptr cert(X509_dup(base.cert.get()));
    OpenSslPtr<X509_NAME, X509_NAME_free> name(X509_NAME_new());
    // The bytes go in unchecked as a UTF8String, so line breaks and other unusual characters reach
    // the certificate as given.
    OpenSslPtr<X509_NAME_ENTRY, X509_NAME_ENTRY_free> entry(X509_NAME_ENTRY_create_by_NID(
        nullptr, NID_commonName, V_ASN1_UTF8STRING,
        reinterpret_cast<const unsigned char*>(commonName.constData()), int(commonName.size())));
    // Any failed step gives an empty array, which the caller rejects with QVERIFY before signing.
    if (!cert || !name || !entry || !X509_NAME_add_entry(name.get(), entry.get(), -1, 0) ||
        !X509_set_subject_name(cert.get(), name.get()) ||
        !X509_sign(cert.get(), pki.intermediate().key.get(), EVP_sha256()))
        return {};
    // Re-encoded after signing, so the DER carries the new subject and signature.
    const Bytes der = x509ToDer(cert.get());
    return QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size()));
}

// Signs a one-page document and gives what a reader takes from its page, the box included,
// without white space: pdftotext's spacing guesses between symbols vary, the characters are what
// counts. Empty when signing or reading failed.
QString signedPageText(PdfSigner& signer) {
    QTemporaryDir dir;
    // The input is the helper's default one-page document.
    if (!pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()))
        return {};
    try {
        // Exceptions become an empty result and a warning, so the caller's match fails and shows
        // the message instead of the test aborting.
        signer.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("out.pdf").toStdString());
    } catch (const std::exception& e) {
        qWarning("Signing failed: %s", e.what());
        return {};
    }
    // -q keeps pdftotext quiet; any non-zero exit is treated like a signing failure.
    if (pdfcheck::runTool("pdftotext", {"-q", dir.filePath("out.pdf"), dir.filePath("out.txt")})
            .exitCode != 0)
        return {};
    // All white space is removed, so "Digitally signed by: X" comes back as "Digitallysignedby:X",
    // and expected strings must be stripped the same way.
    return QString::fromUtf8(pdfcheck::readFile(dir.filePath("out.txt")))
        .remove(QRegularExpression("\\s"));
}

// Root ignores a folder's permissions but not its immutable flag.
bool setFolderWritable(const QString& folder, bool writable) {
    // As root, permission bits do not stop writing, so the immutable flag is set or cleared
    // instead; when chattr is missing or the file system refuses, the result is false and callers
    // skip.
    if (::geteuid() == 0)
        return pdfcheck::runTool("chattr", {writable ? "-i" : "+i", folder}).exitCode == 0;
    // Read and execute stay, so the folder can still be listed after it loses owner write.
    return QFile::setPermissions(folder,
                                 writable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          : QFile::ReadOwner | QFile::ExeOwner);
}

QStringList entriesOf(const QString& folder) {
    // Hidden entries are included so a leftover dot-file would show, and sorting by name lets two
    // listings be compared directly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The signed attributes of the first signer of a DER CMS, by NID, as their DER values.
QMap<int, QByteArray> signedAttributesOf(const QByteArray& cmsDer, int* certificateCount) {
    // When parsing fails the map stays empty and *certificateCount is left as the caller set it.
    QMap<int, QByteArray> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cmsDer.constData());
    // d2i advances p, which is why a separate pointer is used and not the array's own data.
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, cmsDer.size()));
    if (!cms)
        return out;
    // CMS_get1_certs hands back a new stack that the caller owns, hence the pop_free right after
    // counting.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    *certificateCount = sk_X509_num(certs);
    sk_X509_pop_free(certs, X509_free);
    // Only the first SignerInfo is read, which suffices for one signature per CMS.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, i);
        // Only the first value of each attribute's set is taken.
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        unsigned char* der = nullptr;
        // i2d allocates the buffer when der is null, and it is freed once copied into the
        // QByteArray.
        const int size = i2d_ASN1_TYPE(value, &der);
        // Keyed by NID, so a second attribute of the same type would replace the first in the map.
        out.insert(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)),
                   QByteArray(reinterpret_cast<char*>(der), size));
        OPENSSL_free(der);
    }
    return out;
}

// The DER of the n-th element of a DER SEQUENCE.
QByteArray elementOf(const QByteArray& sequence, int n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sequence.constData());
    // The input is read as a SEQUENCE of ANY, so each element comes back with its own tag and
    // length.
    ASN1_SEQUENCE_ANY* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, sequence.size());
    QByteArray out;
    // A parse failure or an index past the end gives an empty array, so nested calls on a missing
    // element keep giving empty arrays.
    if (items && n < sk_ASN1_TYPE_num(items)) {
        unsigned char* der = nullptr;
        const int size = i2d_ASN1_TYPE(sk_ASN1_TYPE_value(items, n), &der);
        out = QByteArray(reinterpret_cast<char*>(der), size);
        OPENSSL_free(der);
    }
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return out;
}

QByteArray octets(const QByteArray& octetStringDer) {
    // Drops the tag byte and one length byte; a SHA-256 value is encoded as 04 20 followed by 32
    // bytes, so mid(2) gives exactly the 32 digest bytes.
    return octetStringDer.mid(2); // short form: every value checked here is under 128 bytes
}

// Pixels darker than mid grey inside a rectangle given in page space (points, origin bottom
// left) of a page of the given height rendered at dpi.
int inkIn(const QImage& image, const QList<double>& rect, double pageHeight, int dpi) {
    // PDF points are 1/72 inch, so at 72 dpi one point is one pixel and at 144 dpi it is two.
    const double scale = dpi / 72.0;
    // The page's y axis runs up and the image's runs down, so top and bottom are flipped. For
    // [500, 780, 590, 830] on an 842-point page at 72 dpi the area is x 500 to 590 and y 12 to 62,
    // rounded outward by toAlignedRect and clipped to the image.
    const QRect area = QRectF(QPointF(rect[0] * scale, (pageHeight - rect[3]) * scale),
                              QPointF(rect[2] * scale, (pageHeight - rect[1]) * scale))
                           .toAlignedRect()
                           .intersected(image.rect());
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

// Wraps the kit's sha256 so digests compare directly with QByteArray values taken from the CMS.
QByteArray sha256Of(const QByteArray& data) {
    const Bytes digest =
        sha256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size()));
}

} // namespace

// Qt Test runs each private slot as one test, and each slot ending in _data supplies the rows its
// namesake fetches with QFETCH.
class tst_PdfSigner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signedFilesPassIndependentCheckers_data();
    void signedFilesPassIndependentCheckers();
    void visibleBoxSitsTopRightAsShown_data();
    void visibleBoxSitsTopRightAsShown();
    void formFieldsAndSignatureBoxAreDrawn_data();
    void formFieldsAndSignatureBoxAreDrawn();
    void documentsWithOwnerPasswordAreSignedInTheirEncryption_data();
    void documentsWithOwnerPasswordAreSignedInTheirEncryption();
    void signedAttributesCarryPolicyAndSigningCertificate();
    void longTermValidationStoreIsSharedBySignatures();
    void failuresLeaveNoOutput_data();
    void failuresLeaveNoOutput();
    void renamedOutputFolderTakesTheSignedFile_data();
    void renamedOutputFolderTakesTheSignedFile();
    void visibleBoxShowsWinAnsiText_data();
    void visibleBoxShowsWinAnsiText();
    void visibleBoxShowsTheSignersNameFitToShow_data();
    void visibleBoxShowsTheSignersNameFitToShow();
    void longTermValidationStopsWithoutRevocationData_data();
    void longTermValidationStopsWithoutRevocationData();

private:
    // Path of the signature-policy document, set once in initTestCase and read by the
    // signed-attributes test.
    QString m_policyDocument;
};

void tst_PdfSigner::initTestCase() {
    // Built from the source directory the build passes in; if the file is missing, the QVERIFY
    // stops the whole test case before any test runs.
    m_policyDocument = QStringLiteral(QM_TEST_SOURCE_DIR) +
                       "/tests/fixtures/signature-policy/PA_PAdES_AD_RB_v1_1.der";
    QVERIFY(QFile::exists(m_policyDocument));
}

void tst_PdfSigner::signedFilesPassIndependentCheckers_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("invisible");
    // Five kinds of document, each signed visibly and invisibly: ten rows.
    for (const char* document : {"xref table", "xref stream with object streams", "already signed",
                                 "trailer /Size 4", "trailer /Size 5"})
        for (bool invisible : {false, true})
            QTest::addRow("%s, %s", document, invisible ? "invisible" : "visible")
                << QString(document) << invisible;
}

void tst_PdfSigner::signedFilesPassIndependentCheckers() {
    QFETCH(QString, document);
    QFETCH(bool, invisible);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const QString input = dir.filePath("input.pdf");
    const QString output = dir.filePath("input-signed.pdf");

    // arrange: the kind of document asked for
    QVERIFY(pdfcheck::writeFile(dir.filePath("plain.pdf"), pdfcheck::simplePdf(3)));
    // Counts signatures already in the input: one for the "already signed" row, none for the
    // others.
    int priorSignatures = 0;
    if (document == "xref table") {
        QVERIFY(QFile::copy(dir.filePath("plain.pdf"), input));
    } else if (document == "xref stream with object streams") {
        QVERIFY(pdfcheck::toObjectStreams(dir.filePath("plain.pdf"), input));
    } else if (document.startsWith("trailer /Size")) {
        // A trailer that counts fewer objects than its cross-reference table lists.
        QByteArray damaged = pdfcheck::readFile(dir.filePath("plain.pdf"));
        // Checked first so the replace cannot silently do nothing; section(' ', -1) takes the row
        // name's last word, so "trailer /Size 4" writes "/Size 4 ".
        QVERIFY(damaged.contains("/Size 10 "));
        damaged.replace("/Size 10 ", "/Size " + document.section(' ', -1).toLatin1() + " ");
        QVERIFY(pdfcheck::writeFile(input, damaged));
    } else {
        // The earlier signature uses another identity, so the file ends up with two signers and
        // two fields.
        PdfSigner first = signerFor(pki, pki.signerDigitalSignatureNonRepudiation(),
                                    applicationOptions(false, false));
        first.sign(dir.filePath("plain.pdf").toStdString(), input.toStdString());
        priorSignatures = 1;
    }
    const QByteArray original = pdfcheck::readFile(input);
    // Only the object-stream row may end in a cross-reference stream; this guards the arrangement
    // before the signer is judged.
    const bool originalUsesStream = pdfcheck::lastXrefIsStream(original);
    QCOMPARE(originalUsesStream, document == "xref stream with object streams");

    // act
    PdfSigner signer =
        signerFor(pki, pki.signerDigitalSignature(), applicationOptions(invisible, false));
    // A thrown error becomes a test failure that carries the signer's message.
    try {
        signer.sign(input.toStdString(), output.toStdString());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }

    // assert: the original is an untouched prefix, the update matches its kind
    const QByteArray signedFile = pdfcheck::readFile(output);
    // The update is incremental: the original bytes stay a prefix, the new section is of the same
    // xref kind, and the input file is left unchanged.
    QVERIFY(signedFile.size() > original.size());
    QVERIFY(signedFile.startsWith(original));
    QCOMPARE(pdfcheck::lastXrefIsStream(signedFile), originalUsesStream);
    QCOMPARE(pdfcheck::readFile(input), original);

    QString error;
    const QList<pdfcheck::Signature> signatures = pdfcheck::signaturesOf(output, &error);
    QVERIFY2(signatures.size() == priorSignatures + 1, qPrintable(error));
    const pdfcheck::Signature& last = signatures.last();
    // ByteRange is [0, a, b, c]: it starts at 0, ends at the file's end, and leaves out the gap
    // from a to b that holds the signature.
    QCOMPARE(last.byteRange.size(), 4);
    QCOMPARE(last.byteRange[0], 0);
    QCOMPARE(last.byteRange[2] + last.byteRange[3], signedFile.size());
    // The gap must be exactly the hex string: for [0, 1000, 9194, 500] the '<' is at 1000, the '>'
    // at 9193, and the hex is bytes 1001 to 9192, 8192 characters.
    QCOMPARE(signedFile.at(last.byteRange[1]), '<');
    QCOMPARE(signedFile.at(last.byteRange[2] - 1), '>');
    const QByteArray hole =
        signedFile.mid(last.byteRange[1] + 1, last.byteRange[2] - last.byteRange[1] - 2);
    // Only uppercase hex digits are allowed in the gap, with no spaces and no other characters.
    QVERIFY(QRegularExpression("^[0-9A-F]+$").match(QString::fromLatin1(hole)).hasMatch());

    // pdfsig: every signature valid, the newest one covering the whole file
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {output});
    QVERIFY2(pdfsig.exitCode == 0, qPrintable(pdfsig.output));
    QCOMPARE(pdfsig.output.count("Signature is Valid."), priorSignatures + 1);
    // The text from the last "Signature #" header onward belongs to the newest signature only.
    const QString newest = pdfsig.output.mid(pdfsig.output.lastIndexOf("Signature #"));
    QVERIFY2(newest.contains("- Total document signed"), qPrintable(pdfsig.output));
    QVERIFY(newest.contains("Signer Certificate Common Name: " +
                            pki.signerDigitalSignature().commonName));

    const pdfcheck::ToolResult check = pdfcheck::runTool("qpdf", {"--check", output});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    // Earlier signatures are verified too, so the update must not break them.
    for (const pdfcheck::Signature& signature : signatures) {
        const pdfcheck::ToolResult cms =
            pdfcheck::cmsVerify(signedFile, signature, pki.rootPemPath(), dir.path());
        QVERIFY2(cms.exitCode == 0, qPrintable(cms.output));
    }

    // the widget and its appearance
    QVERIFY(last.fieldName != signatures.first().fieldName || priorSignatures == 0);
    QVERIFY(last.pageObject > 0);
    if (invisible) {
        // An invisible signature has a zero rect and no text operators in its appearance.
        QCOMPARE(last.rect, (QList<double>{0, 0, 0, 0}));
        QVERIFY(!last.appearance.contains("Tj"));
    } else {
        // top right of the 595 x 842 page, inside it
        QVERIFY(last.rect[2] <= 595 && last.rect[2] > 595 - 60);
        QVERIFY(last.rect[3] <= 842 && last.rect[3] > 842 - 60);
        QVERIFY(last.rect[0] < last.rect[2] && last.rect[1] < last.rect[3]);
        QVERIFY(last.appearance.contains(
            "(Digitally signed by: " + pki.signerDigitalSignature().commonName.toLatin1() +
            ") Tj"));
        // The second line is the date in the form "YYYY-MM-DD HH:MM:SS +HH:MM".
        QVERIFY(QRegularExpression(R"(\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d\) Tj)")
                    .match(QString::fromLatin1(last.appearance))
                    .hasMatch());
        // The font size 10 comes from the options' fontScale "10.0".
        QVERIFY(last.appearance.contains("/F1 10 Tf"));
    }
}

void tst_PdfSigner::visibleBoxSitsTopRightAsShown_data() {
    QTest::addColumn<int>("rotate");
    // A negative rotation is included next to the four multiples of 90.
    for (int rotate : {0, 90, 180, 270, -90})
        QTest::addRow("rotate %d", rotate) << rotate;
}

void tst_PdfSigner::visibleBoxSitsTopRightAsShown() {
    QFETCH(int, rotate);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf(1, rotate)));
    PdfSigner signer =
        signerFor(pki, pki.signerDigitalSignature(), applicationOptions(false, false));
    signer.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("out.pdf").toStdString());

    // What poppler draws differs from the unsigned page only in the shown top right corner.
    QVERIFY(QDir().mkpath(dir.path() + "/b") && QDir().mkpath(dir.path() + "/a"));
    // Each render gets its own folder, so the two page images do not mix.
    const QImage unsignedPage =
        pdfcheck::renderFirstPage(dir.filePath("in.pdf"), dir.path() + "/a");
    const QImage signedPage = pdfcheck::renderFirstPage(dir.filePath("out.pdf"), dir.path() + "/b");
    QVERIFY(!signedPage.isNull() && signedPage.size() == unsignedPage.size());
    // changed grows to the bounding box of every differing pixel; uniting an empty QRect with a
    // pixel gives that pixel.
    QRect changed;
    for (int y = 0; y < signedPage.height(); ++y)
        for (int x = 0; x < signedPage.width(); ++x)
            if (signedPage.pixel(x, y) != unsignedPage.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    QVERIFY(!changed.isEmpty());
    // In image coordinates, left past half the width and bottom above a quarter of the height mean
    // top right as the page is displayed, after rotation.
    QVERIFY2(changed.left() > signedPage.width() / 2 && changed.bottom() < signedPage.height() / 4,
             qPrintable(QString("changed %1,%2 %3x%4 of %5x%6")
                            .arg(changed.x())
                            .arg(changed.y())
                            .arg(changed.width())
                            .arg(changed.height())
                            .arg(signedPage.width())
                            .arg(signedPage.height())));
    // Upright text is wider than high: two lines of a long text.
    QVERIFY(changed.width() > changed.height());
}

void tst_PdfSigner::formFieldsAndSignatureBoxAreDrawn_data() {
    QTest::addColumn<pdfcheck::FormAppearance>("field");
    QTest::addColumn<pdfcheck::Renderer>("renderer");
    // Two kinds of field, each drawn by two renderers: four rows.
    for (const auto& [fieldName, field] :
         {std::pair{"field without appearance", pdfcheck::FormAppearance::Missing},
          std::pair{"field with a stale appearance", pdfcheck::FormAppearance::Stale}})
        for (const auto& [rendererName, renderer] :
             {std::pair{"poppler", pdfcheck::Renderer::Poppler},
              std::pair{"mupdf", pdfcheck::Renderer::Mupdf}})
            QTest::addRow("%s, %s", fieldName, rendererName) << field << renderer;
}

void tst_PdfSigner::formFieldsAndSignatureBoxAreDrawn() {
    // A form that leaves its fields' appearances to the viewer: viewers that honour that must
    // still draw the signature's own box, and the filled-in value must stay visible.
    QFETCH(pdfcheck::FormAppearance, field);
    // The renderer is fixed per row, so each viewer's way of treating the form is checked on its
    // own.
    QFETCH(pdfcheck::Renderer, renderer);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::formPdf(field)));
    PdfSigner signer =
        signerFor(pki, pki.signerDigitalSignature(), applicationOptions(false, false));
    signer.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("out.pdf").toStdString());

    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {dir.filePath("out.pdf")});
    QVERIFY2(pdfsig.output.contains("Signature is Valid."), qPrintable(pdfsig.output));
    const pdfcheck::ToolResult check =
        pdfcheck::runTool("qpdf", {"--check", dir.filePath("out.pdf")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));

    // At 72 dpi one pixel is one point, which matches the 842-point height passed to inkIn.
    constexpr int dpi = 72;
    for (const char* folder : {"/a", "/b", "/c"})
        QVERIFY(QDir().mkpath(dir.path() + folder));
    const QImage before =
        pdfcheck::renderFirstPage(dir.filePath("in.pdf"), dir.path() + "/a", dpi, renderer);
    const QImage after =
        pdfcheck::renderFirstPage(dir.filePath("out.pdf"), dir.path() + "/b", dpi, renderer);
    // How the form means its field to look: drawn by poppler, which honours the request.
    const QImage meant = pdfcheck::renderFirstPage(dir.filePath("in.pdf"), dir.path() + "/c", dpi,
                                                   pdfcheck::Renderer::Poppler);
    // inkIn uses the same rectangles in all three images, so they must be the same size.
    QVERIFY(!before.isNull() && after.size() == before.size() && meant.size() == before.size());

    // With no signature, value(0) gives a default entry whose empty rect fails the size check
    // below.
    const QList<double> box = pdfcheck::signaturesOf(dir.filePath("out.pdf")).value(0).rect;
    QCOMPARE(box.size(), 4);
    // The box area is blank before signing, so any ink there afterwards comes from the signature
    // box.
    QCOMPARE(inkIn(before, box, 842, dpi), 0);
    const int boxInk = inkIn(after, box, 842, dpi);
    QVERIFY2(boxInk > 50, qPrintable(QString("signature box ink %1").arg(boxInk)));

    QList<double> fieldRect;
    // formFieldRect is a space-separated string of four numbers in page space.
    for (const QByteArray& number : pdfcheck::formFieldRect().split(' '))
        fieldRect << number.toDouble();
    const int fieldInkMeant = inkIn(meant, fieldRect, 842, dpi);
    const int fieldInk = inkIn(after, fieldRect, 842, dpi);
    QVERIFY2(fieldInkMeant > 50, qPrintable(QString("field ink %1").arg(fieldInkMeant)));
    // After signing, the field must show about as much ink as intended: if 200 pixels are meant,
    // the count must be above 100 and below 400.
    QVERIFY2(fieldInk > fieldInkMeant / 2 && fieldInk < fieldInkMeant * 2,
             qPrintable(
                 QString("field ink %1 meant, %2 after signing").arg(fieldInkMeant).arg(fieldInk)));
}

void tst_PdfSigner::documentsWithOwnerPasswordAreSignedInTheirEncryption_data() {
    // qpdf's options that encrypt the document; the user password is empty, so it opens freely.
    QTest::addColumn<QStringList>("encryption");
    // "--" ends qpdf's encryption options before the two file names that the test appends.
    QTest::newRow("RC4 40-bit") << QStringList{
        "--allow-weak-crypto", "--encrypt", "", "owner", "40", "--print=n", "--"};
    QTest::newRow("RC4 128-bit") << QStringList{
        "--allow-weak-crypto", "--encrypt", "", "owner", "128", "--print=none", "--"};
    QTest::newRow("AES 128-bit") << QStringList{"--encrypt",   "",  "owner", "128", "--print=none",
                                                "--use-aes=y", "--"};
    QTest::newRow("AES 256-bit") << QStringList{"--encrypt",    "",  "owner", "256",
                                                "--print=none", "--"};
    // Object streams together with encryption exercise an encrypted document whose objects sit in
    // compressed streams.
    QTest::newRow("AES 256-bit, object streams") << QStringList{
        "--object-streams=generate", "--encrypt", "", "owner", "256", "--print=none", "--"};
}

void tst_PdfSigner::documentsWithOwnerPasswordAreSignedInTheirEncryption() {
    QFETCH(QStringList, encryption);
    const TestPki& pki = TestPki::shared();
    const PkiIdentity& who = pki.signerDigitalSignature();
    QTemporaryDir dir;
    const QString input = dir.filePath("in.pdf");
    const QString output = dir.filePath("out.pdf");
    // A form, so that the update holds changed objects with strings as well as new ones.
    QVERIFY(pdfcheck::writeFile(dir.filePath("plain.pdf"),
                                pdfcheck::formPdf(pdfcheck::FormAppearance::Stale)));
    const pdfcheck::ToolResult encrypt =
        pdfcheck::runTool("qpdf", encryption + QStringList{dir.filePath("plain.pdf"), input});
    QVERIFY2(encrypt.exitCode == 0, qPrintable(encrypt.output));
    const QByteArray original = pdfcheck::readFile(input);

    // ltv is on here, so the update also holds the validation store, which must be encrypted like
    // everything else.
    PdfSigner signer = signerFor(pki, who, applicationOptions(false, true));
    try {
        signer.sign(input.toStdString(), output.toStdString());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }

    const QByteArray signedFile = pdfcheck::readFile(output);
    QVERIFY(signedFile.startsWith(original));
    // Nothing of the update is readable without the document's key.
    const QByteArray update = signedFile.mid(original.size());
    QVERIFY(!update.contains("Digitally signed by"));
    QVERIFY(!update.contains("Signature1"));
    QVERIFY(!update.contains("Jane Doe"));

    const pdfcheck::ToolResult check = pdfcheck::runTool("qpdf", {"--check", output});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    // The encryption parameters qpdf reports must be the same before and after signing.
    QCOMPARE(pdfcheck::runTool("qpdf", {"--show-encryption", output}).output,
             pdfcheck::runTool("qpdf", {"--show-encryption", input}).output);
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {output});
    QVERIFY2(pdfsig.output.count("Signature is Valid.") == 1, qPrintable(pdfsig.output));
    QVERIFY2(pdfsig.output.contains("- Total document signed"), qPrintable(pdfsig.output));
    // "-" sends the text to standard output; pdftotext decrypts, so both the box text and the
    // form's value must be readable.
    const pdfcheck::ToolResult text = pdfcheck::runTool("pdftotext", {output, "-"});
    QVERIFY2(text.output.contains("Digitally signed by: " + who.commonName),
             qPrintable(text.output));
    QVERIFY2(text.output.contains(pdfcheck::formFieldValue()), qPrintable(text.output));

    // qpdf decrypts what the update holds: the field, its box, the store.
    QString error;
    const QList<pdfcheck::Signature> signatures = pdfcheck::signaturesOf(output, &error);
    QVERIFY2(signatures.size() == 1, qPrintable(error));
    QCOMPARE(signatures[0].fieldName, QString("Signature1"));
    QVERIFY(signatures[0].appearance.contains("(Digitally signed by: " + who.commonName.toLatin1() +
                                              ") Tj"));
    const pdfcheck::ToolResult cms =
        pdfcheck::cmsVerify(signedFile, signatures[0], pki.rootPemPath(), dir.path());
    QVERIFY2(cms.exitCode == 0, qPrintable(cms.output));
    const pdfcheck::DssContents dss = pdfcheck::dssOf(output);
    // Signer, intermediate and root; the shared chain names no revocation service, so the store
    // holds only certificates.
    QCOMPARE(dss.certs.size(), 3);
    QVERIFY(dss.certs.contains(who.certDer));
}

void tst_PdfSigner::signedAttributesCarryPolicyAndSigningCertificate() {
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    PdfSigner signer =
        signerFor(pki, pki.signerDigitalSignature(), applicationOptions(true, false));
    signer.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("out.pdf").toStdString());

    const QByteArray file = pdfcheck::readFile(dir.filePath("out.pdf"));
    const pdfcheck::Signature signature = pdfcheck::signaturesOf(dir.filePath("out.pdf")).value(0);
    int certificateCount = 0;
    const QMap<int, QByteArray> attributes = signedAttributesOf(signature.cms, &certificateCount);

    // signer, intermediate and root
    QCOMPARE(certificateCount, 3);
    QList<int> expected{NID_pkcs9_contentType, NID_pkcs9_messageDigest,
                        NID_id_smime_aa_signingCertificateV2, NID_id_smime_aa_ets_sigPolicyId};
    // QMap::keys() returns keys in ascending order, so the expected list is sorted the same way.
    std::sort(expected.begin(), expected.end());
    // Exactly these four attributes must be present, no more and no fewer.
    QCOMPARE(attributes.keys(), expected); // and no signing time: the PDF's /M carries it
    // The messageDigest must be the SHA-256 of the bytes the ByteRange covers.
    QCOMPARE(octets(attributes[NID_pkcs9_messageDigest]),
             sha256Of(pdfcheck::signedBytes(file, signature)));
    // signingCertificateV2: certs[0].certHash is the SHA-256 of the signer's certificate
    const QByteArray certId =
        elementOf(elementOf(attributes[NID_id_smime_aa_signingCertificateV2], 0), 0);
    QCOMPARE(octets(elementOf(certId, 0)), sha256Of(pki.signerDigitalSignature().certDer));
    // sigPolicyId: the identifier and the hash the policy document declares
    const QByteArray policy = attributes[NID_id_smime_aa_ets_sigPolicyId];
    QByteArray oid = elementOf(policy, 0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(oid.constData());
    // d2i_ASN1_OBJECT expects the tag and length, which elementOf keeps.
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, oid.size());
    char dotted[64] = {};
    // The last argument 1 asks for numeric dotted form instead of a name; 64 bytes is enough for
    // this identifier.
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    ASN1_OBJECT_free(object);
    QCOMPARE(QByteArray(dotted), QByteArray("2.16.76.1.7.1.11.1.1"));
    const QByteArray declared = pdfcheck::declaredPolicyHash(m_policyDocument);
    // 32 bytes, the size of a SHA-256 hash.
    QCOMPARE(declared.size(), 32);
    QCOMPARE(octets(elementOf(elementOf(policy, 1), 1)), declared);
    // The declared hash differs from the hash of the whole file, so the signer must take the value
    // the document declares and not hash the file itself.
    QVERIFY(declared != sha256Of(pdfcheck::readFile(m_policyDocument)));
}

void tst_PdfSigner::longTermValidationStoreIsSharedBySignatures() {
    // The shared chain names no revocation service: the store holds its certificates only.
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    // The two signers differ in identity and in visibility, and both have ltv on, so both add to
    // the store.
    PdfSigner first = signerFor(pki, pki.signerDigitalSignature(), applicationOptions(true, true));
    first.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("once.pdf").toStdString());
    PdfSigner second =
        signerFor(pki, pki.signerDigitalSignatureNonRepudiation(), applicationOptions(false, true));
    second.sign(dir.filePath("once.pdf").toStdString(), dir.filePath("twice.pdf").toStdString());

    const pdfcheck::DssContents once = pdfcheck::dssOf(dir.filePath("once.pdf"));
    const pdfcheck::DssContents twice = pdfcheck::dssOf(dir.filePath("twice.pdf"));
    // One signature stores its signer, the intermediate and the root.
    QCOMPARE(once.certs.size(), 3);
    // the second signer joins; intermediate and root are not stored again
    QCOMPARE(twice.certs.size(), 4);
    QVERIFY(twice.certs.contains(pki.signerDigitalSignature().certDer));
    QVERIFY(twice.certs.contains(pki.signerDigitalSignatureNonRepudiation().certDer));
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {dir.filePath("twice.pdf")});
    // The first signature must stay valid after the second update adds to the store.
    QCOMPARE(pdfsig.output.count("Signature is Valid."), 2);
    const pdfcheck::ToolResult check =
        pdfcheck::runTool("qpdf", {"--check", dir.filePath("twice.pdf")});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
}

// The ways a signing run is made to fail; each row of failuresLeaveNoOutput sets up one of them.
enum class Failure {
    MissingInput,
    NotPdf,
    Truncated,
    Encrypted,
    MissingFolder,
    ReadOnlyFolder,
    OutputExists,
    TokenRefuses,
    PageMissing,
    SizeNearLimit,
    FolderTurnsReadOnly,
};

void tst_PdfSigner::failuresLeaveNoOutput_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");
    // Each reason is a substring that the SigningError message must contain.
    QTest::newRow("missing input") << Failure::MissingInput << "cannot be opened";
    QTest::newRow("not a PDF") << Failure::NotPdf << "not a readable PDF";
    // Only "PDF" is required, so any message naming the file as a PDF problem passes.
    QTest::newRow("truncated PDF") << Failure::Truncated << "PDF";
    QTest::newRow("PDF that needs a password to open")
        << Failure::Encrypted << "protected by a password needed to open it";
    QTest::newRow("output folder missing") << Failure::MissingFolder << "cannot take a new file";
    QTest::newRow("output folder read-only") << Failure::ReadOnlyFolder << "cannot take a new file";
    QTest::newRow("output exists") << Failure::OutputExists << "already exists";
    QTest::newRow("token refuses") << Failure::TokenRefuses << "refused";
    QTest::newRow("page missing") << Failure::PageMissing << "has no page 9";
    QTest::newRow("trailer /Size near the largest number")
        << Failure::SizeNearLimit << "leaves no object numbers";
    QTest::newRow("output folder turns read-only while signing")
        << Failure::FolderTurnsReadOnly << "could not be named";
}

void tst_PdfSigner::failuresLeaveNoOutput() {
    QFETCH(Failure, failure);
    QFETCH(QString, reason);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const QByteArray pdf = pdfcheck::simplePdf();
    QString input = dir.filePath("in.pdf");
    QString outFolder = dir.filePath("out");
    // The output folder exists in every row, so the before-and-after listings compare the same
    // folder.
    QVERIFY(QDir().mkpath(outFolder));
    QString output = outFolder + "/in-signed.pdf";
    nlohmann::json options = applicationOptions(false, false);
    // The software key signs by default; some rows replace it.
    DigestSigner sign = pdfcheck::softwareSigner(pki.signerDigitalSignature().key.get());

    switch (failure) {
    // Nothing is written, so the input path does not exist.
    case Failure::MissingInput:
        break;
    case Failure::NotPdf:
        QVERIFY(pdfcheck::writeFile(input, "Just a text file, not a PDF.\n"));
        break;
    case Failure::Truncated:
        // Half the bytes, so the file ends in the middle of its objects and loses its trailer.
        QVERIFY(pdfcheck::writeFile(input, pdf.left(pdf.size() / 2)));
        break;
    case Failure::Encrypted:
        QVERIFY(pdfcheck::writeFile(dir.filePath("plain.pdf"), pdf));
        // Unlike the owner-password test, this one sets a user password, so the file cannot be
        // opened without it.
        QCOMPARE(pdfcheck::runTool("qpdf", {"--encrypt", "user", "owner", "256", "--",
                                            dir.filePath("plain.pdf"), input})
                     .exitCode,
                 0);
        break;
    case Failure::MissingFolder:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // The output goes to a folder that does not exist; outFolder stays empty and must remain
        // so.
        output = dir.filePath("no-such-folder/in-signed.pdf");
        break;
    case Failure::ReadOnlyFolder:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // When the folder cannot be made read-only on this host, the row is skipped instead of
        // failing.
        if (!setFolderWritable(outFolder, false))
            QSKIP("the folder cannot be made read-only here");
        break;
    case Failure::OutputExists:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // A file already at the output path must be left as it was.
        QVERIFY(pdfcheck::writeFile(output, "someone else's file"));
        break;
    case Failure::TokenRefuses:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // Replaces the key with one that always throws, as a token that refuses would.
        sign = [](const Bytes&) -> Bytes { throw SigningError("The token refused to sign"); };
        break;
    case Failure::PageMissing:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // The document has no page 9, so the page option cannot be met.
        options["page"] = 9;
        break;
    case Failure::SizeNearLimit: {
        QByteArray damaged = pdf;
        QVERIFY(damaged.contains("/Size 6 "));
        // 2147483646 is one below the largest 32-bit signed integer, so the trailer claims object
        // numbers up to that point and the update finds no room for its new objects.
        QVERIFY(pdfcheck::writeFile(input, damaged.replace("/Size 6 ", "/Size 2147483646 ")));
        break;
    }
    case Failure::FolderTurnsReadOnly:
        QVERIFY(pdfcheck::writeFile(input, pdf));
        // The token signs after the signed file has been started in the folder.
        sign = [sign, outFolder](const Bytes& digest) {
            if (!setFolderWritable(outFolder, false))
                throw SigningError("the folder cannot be made read-only here");
            return sign(digest);
        };
        break;
    }
    // Snapshots taken after arranging, so the checks see only what signing left behind.
    const QStringList before = entriesOf(outFolder);
    const QByteArray inputBefore = pdfcheck::readFile(input);

    // Built directly because the DigestSigner may have been replaced above.
    PdfSigner signer(PdfSigningOptions::fromJson(options),
                     toBytes(pki.signerDigitalSignature().certDer),
                     {toBytes(pki.intermediate().certDer), toBytes(pki.root().certDer)}, sign);
    signer.setUseSystemTrustStore(false);
    QString message;
    // Only SigningError is caught; any other exception escapes and fails the row, since every
    // failure must come as a SigningError.
    try {
        signer.sign(input.toStdString(), output.toStdString());
    } catch (const SigningError& e) {
        message = e.what();
    }
    // Write access returns before any check or skip, so QTemporaryDir can remove the folder
    // whatever happens next.
    QVERIFY(setFolderWritable(outFolder, true));
    if (message.contains("cannot be made read-only here"))
        QSKIP("the folder cannot be made read-only here");

    QVERIFY2(message.contains(reason), qPrintable(message));
    // No output and no temporary file, hidden ones included, may remain in the folder.
    QCOMPARE(entriesOf(outFolder), before); // no output, no temporary file
    QCOMPARE(pdfcheck::readFile(input), inputBefore);
    if (failure == Failure::OutputExists)
        QCOMPARE(pdfcheck::readFile(output), QByteArray("someone else's file"));
    else
        QVERIFY(!QFile::exists(output));
}

void tst_PdfSigner::renamedOutputFolderTakesTheSignedFile_data() {
    QTest::addColumn<bool>("nameTakenAgain");
    QTest::newRow("renamed") << false;
    QTest::newRow("renamed, a new folder under the old name") << true;
}

void tst_PdfSigner::renamedOutputFolderTakesTheSignedFile() {
    // The folder the user chose is the one that receives the file, wherever it went meanwhile.
    QFETCH(bool, nameTakenAgain);
    const TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    const QString chosen = dir.filePath("chosen");
    const QString moved = dir.filePath("moved");
    QVERIFY(QDir().mkpath(chosen));
    const DigestSigner softwareKey =
        pdfcheck::softwareSigner(pki.signerDigitalSignature().key.get());
    PdfSigner signer(PdfSigningOptions::fromJson(applicationOptions(false, false)),
                     toBytes(pki.signerDigitalSignature().certDer),
                     {toBytes(pki.intermediate().certDer), toBytes(pki.root().certDer)},
                     [&](const Bytes& digest) {
                         if (!QDir().rename(chosen, moved) ||
                             (nameTakenAgain && !QDir().mkpath(chosen)))
                             throw SigningError("the folder could not be moved");
                         // softwareKey is a copy held before the signer exists, so this lambda
                         // uses it only by reference.
                         return softwareKey(digest);
                     });
    signer.setUseSystemTrustStore(false);
    try {
        signer.sign(dir.filePath("in.pdf").toStdString(),
                    (chosen + "/in-signed.pdf").toStdString());
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }

    // The signed file must land in the moved folder; the name chosen is either gone or holds only
    // the new empty folder, and both list as empty.
    QCOMPARE(entriesOf(moved), QStringList{"in-signed.pdf"});
    QCOMPARE(entriesOf(chosen), QStringList{});
    const pdfcheck::ToolResult pdfsig = pdfcheck::runTool("pdfsig", {moved + "/in-signed.pdf"});
    QVERIFY2(pdfsig.output.contains("Signature is Valid."), qPrintable(pdfsig.output));
}

void tst_PdfSigner::visibleBoxShowsWinAnsiText_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    // Characters the encoding lacks are expected to appear as '?', while the others come through
    // as given.
    QTest::newRow("caron letters")
        << QString("Šimon Žák, šťastný Ÿves") << QString("Šimon Žák, š?astný Ÿves");
    QTest::newRow("ligatures and dashes")
        << QString("Œuvre – œil — fin…") << QString("Œuvre – œil — fin…");
    QTest::newRow("typographic quotes")
        << QString("„Ja“ ‘no’ “yes” ‹›") << QString("„Ja“ ‘no’ “yes” ‹›");
    QTest::newRow("symbols") << QString("€ 5 ™ • † ‰") << QString("€ 5 ™ • † ‰");
    QTest::newRow("Latin-1") << QString("Ñandú Ærø ß") << QString("Ñandú Ærø ß");
    QTest::newRow("outside WinAnsi") << QString("Ωmega ĳ") << QString("?mega ?");
}

void tst_PdfSigner::visibleBoxShowsWinAnsiText() {
    QFETCH(QString, line);
    QFETCH(QString, shown);
    nlohmann::json options = applicationOptions(false, false);
    // The row's text replaces both default lines with a single line.
    options["appearance"]["text"] = {line.toStdString()};
    PdfSigner signer =
        signerFor(TestPki::shared(), TestPki::shared().signerDigitalSignature(), options);
    const QString extracted = signedPageText(signer);
    // Spaces are removed from the expected text because signedPageText strips all white space.
    QVERIFY2(extracted.contains(QString(shown).remove(' ')), qPrintable(extracted));
}

void tst_PdfSigner::visibleBoxShowsTheSignersNameFitToShow_data() {
    QTest::addColumn<QByteArray>("commonName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("line break and right-to-left override")
        << QByteArray("Alice\n\xe2\x80\xae" "Evil") << QString("AliceEvil");
    // Capped at 63 characters followed by an ellipsis.
    QTest::newRow("200 characters") << QByteArray(200, 'A') << QString(63, 'A') + "…";
}

void tst_PdfSigner::visibleBoxShowsTheSignersNameFitToShow() {
    QFETCH(QByteArray, commonName);
    QFETCH(QString, shown);
    const TestPki& pki = TestPki::shared();
    const PkiIdentity& who = pki.signerDigitalSignature();
    // The certificate carries the row's name while the key stays who's, so the signature still
    // verifies and only the shown name changes.
    const QByteArray certDer = withSubjectCommonName(pki, who, commonName);
    QVERIFY(!certDer.isEmpty());
    PdfSigner signer = signerFor(pki, who, applicationOptions(false, false), certDer);
    const QString extracted = signedPageText(signer);
    // The box ends with the name: what follows it on the page is the date.
    const QRegularExpression line("Digitallysignedby:(.*?)\\d{4}-\\d{2}-\\d{2}");
    const QRegularExpressionMatch match = line.match(extracted);
    QVERIFY2(match.hasMatch(), qPrintable(extracted));
    QCOMPARE(match.captured(1), QString(shown).remove(' '));
}

void tst_PdfSigner::longTermValidationStopsWithoutRevocationData_data() {
    QTest::addColumn<bool>("responderRunning");
    QTest::addColumn<QString>("reason");
    // No responder is started, so neither OCSP nor CRL can answer.
    QTest::newRow("no service answers") << false << "No revocation data could be had";
    // The responder is started with the signer's identity, which this row expects to come back as
    // revoked.
    QTest::newRow("signer revoked") << true << "has been revoked";
}

void tst_PdfSigner::longTermValidationStopsWithoutRevocationData() {
    QFETCH(bool, responderRunning);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // OCSP and CRL each get their own free port, and only the OCSP one may ever be served.
    const quint16 port = pdfcheck::OcspResponder::freePort();
    TestPkiOptions pkiOptions;
    pkiOptions.ocspUrl = QString("http://127.0.0.1:%1/").arg(port);
    // Nothing listens on the CRL address, so only OCSP can answer.
    pkiOptions.crlUrl = QString("http://127.0.0.1:%1/crl").arg(pdfcheck::OcspResponder::freePort());
    // A PKI built with these options, so the signer's certificate names these addresses.
    const TestPki& pki = TestPki::shared(pkiOptions);
    pdfcheck::OcspResponder responder;
    if (responderRunning)
        QVERIFY(responder.start(pki, port, {&pki.signerDigitalSignature()}, dir.path()));

    QVERIFY(pdfcheck::writeFile(dir.filePath("in.pdf"), pdfcheck::simplePdf()));
    // ltv is on, so the signer must fetch revocation data before it may write anything.
    PdfSigner signer = signerFor(pki, pki.signerDigitalSignature(), applicationOptions(true, true));
    QString message;
    try {
        signer.sign(dir.filePath("in.pdf").toStdString(), dir.filePath("out.pdf").toStdString());
    } catch (const SigningError& e) {
        message = e.what();
    }
    // A SigningError with the reason is required; if sign returned normally, message stays empty
    // and the check fails.
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY(!QFile::exists(dir.filePath("out.pdf")));
    // No output and no ".part" file may be left in the folder.
    QCOMPARE(entriesOf(dir.path()).filter(".part").size(), 0);
}

// A Q_OBJECT class defined in a .cpp needs its generated moc file included here, after the class,
// and QTEST_GUILESS_MAIN runs the tests without a GUI application.
QTEST_GUILESS_MAIN(tst_PdfSigner)
#include "tst_PdfSigner.moc"
