/*
 * Signs each input as a PDF with PdfSigner and checks what the signer leaves on disk. setUp builds
 * the folders, the certificate chain, the software signer and the JSON options once. run writes
 * the input and clears any old output, then signs it. It then requires the input file unchanged
 * and either exactly one signed file or an empty folder. checkSignedFile takes the last /ByteRange
 * written after the original bytes and verifies the CMS over the bytes that range covers.
 */
#include "FuzzHarness.h"

#include "PdfCheck.h"
#include "TestPki.h"

#include "OpenSslSupport.h"
#include "PdfSigner.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/cms.h>

#include <memory>

// A PDF file the user picks for signing, signed with a software RSA key standing in for the
// token: a visible box on page 1, no revocation look-ups.
namespace qmfuzz {

namespace {

// Shared by every run and filled once by setUp; output is the only file a successful run may leave
// in outputFolder.
struct Fixture {
    QTemporaryDir dir;
    QString input;
    QString outputFolder;
    QString output;
    tokenkit::Bytes certificate;
    std::vector<tokenkit::Bytes> chain;
    tokenkit::DigestSigner signer;
    nlohmann::json options;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

tokenkit::Bytes bytesOf(const QByteArray& bytes) {
    return tokenkit::Bytes(bytes.begin(), bytes.end());
}

void setUp() {
    startApplication();
    Fixture& f = fixture();
    check(f.dir.isValid(), "no temporary folder");
    f.input = f.dir.filePath(QStringLiteral("input.pdf"));
    f.outputFolder = f.dir.filePath(QStringLiteral("signed"));
    f.output = f.outputFolder + QStringLiteral("/input-signed.pdf");
    check(QDir().mkpath(f.outputFolder), "no output folder");
    const qmtest::TestPki& pki = qmtest::TestPki::shared();
    const qmtest::PkiIdentity& who = pki.signerDigitalSignatureNonRepudiation();
    f.certificate = bytesOf(who.certDer);
    // Leaf first in certificate, then intermediate and root in chain, which embedCertChain puts
    // into the signature.
    f.chain = {bytesOf(pki.intermediate().certDer), bytesOf(pki.root().certDer)};
    f.signer = pdfcheck::softwareSigner(who.key.get());
    // The detached subFilter keeps the signed bytes outside the CMS, which is what lets
    // checkSignedFile verify it against the byte range.
    f.options = {{"filter", "Adobe.PPKLite"},
                 {"subFilter", "adbe.pkcs7.detached"},
                 {"ltvOcsp", false},
                 {"signingCertificateV2", 1},
                 {"embedCertChain", true},
                 {"page", 1},
                 {"appearance",
                  {{"y", "top"},
                   {"x", "right"},
                   {"fontScale", "10.0"},
                   {"text", {"Digitally signed by: cert_cn", "current_dt"}}}}};
}

QStringList entriesOf(const QString& folder) {
    // Hidden entries count too, so a dot-file left behind still fails the checks on the output
    // folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The signed file's own byte range (the last one written) must leave out exactly the
// signature's hex string, and the signature must verify over what it leaves in.
void checkSignedFile(const QByteArray& input, const QByteArray& signedFile) {
    check(signedFile.size() > input.size() && signedFile.startsWith(input),
          "the signed file does not keep the original bytes");
    static const QRegularExpression byteRange(
        QStringLiteral("/ByteRange \\[0 (\\d+) (\\d+) (\\d+) *\\]"));
    // Only the bytes after the original file are searched, so a /ByteRange already in the input
    // cannot be taken for the new one.
    const QString tail = QString::fromLatin1(signedFile.mid(input.size()));
    QRegularExpressionMatch match;
    // Keeps the last match, the range of the revision written last.
    for (auto it = byteRange.globalMatch(tail); it.hasNext();) {
        match = it.next();
    }
    check(match.hasMatch(), "the signed revision has no byte range");
    const qint64 holeStart = match.captured(1).toLongLong();
    const qint64 holeEnd = match.captured(2).toLongLong();
    const qint64 rest = match.captured(3).toLongLong();
    // Example: a 1000-byte input and [0 1500 9692 300] in a 10000-byte file pass: 1500 ≥ 1000,
    // 1500 < 9692 and 9692 + 300 = 10000.
    check(holeStart >= input.size() && holeStart < holeEnd && holeEnd + rest == signedFile.size(),
          "the byte range does not span the file");
    check(signedFile.at(holeStart) == '<' && signedFile.at(holeEnd - 1) == '>',
          "the byte range's hole is not the signature's hex string");

    // Strips the two angle brackets; DER parsing reads only the structure's own length, so zero
    // padding after it is ignored.
    const QByteArray der =
        QByteArray::fromHex(signedFile.mid(holeStart + 1, holeEnd - holeStart - 2));
    const QByteArray covered = signedFile.left(holeStart) + signedFile.mid(holeEnd);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, der.size()), CMS_ContentInfo_free);
    check(cms != nullptr, "the signature is no CMS");
    std::unique_ptr<BIO, decltype(&BIO_free)> content(
        BIO_new_mem_buf(covered.constData(), int(covered.size())), BIO_free);
    // No store and CMS_NO_SIGNER_CERT_VERIFY: only the signature and the digest of the covered
    // bytes are checked, not the chain.
    check(CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                     CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1,
          "the signature does not verify over its byte range");
}

void run(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(pdfcheck::writeFile(f.input, input), "the input cannot be written");
    // Clears what an earlier run may have left, so the folder checks below see only this run's
    // output.
    QFile::remove(f.output);

    tokenkit::PdfSigner signer(tokenkit::PdfSigningOptions::fromJson(f.options), f.certificate,
                               f.chain, f.signer);
    signer.setUseSystemTrustStore(false);
    bool signedIt = false;
    try {
        signer.sign(f.input.toStdString(), f.output.toStdString());
        signedIt = true;
    } catch (const tokenkit::SigningError& error) {
        check(error.what()[0] != '\0', "a refusal without a reason");
    }
    // Anything but SigningError escapes and ends the run: the caller catches only that.

    check(pdfcheck::readFile(f.input) == input, "signing changed the input file");
    if (signedIt) {
        check(entriesOf(f.outputFolder) == QStringList{QStringLiteral("input-signed.pdf")},
              "signing left other files beside the signed one");
        checkSignedFile(input, pdfcheck::readFile(f.output));
        // Removed so that the next run starts from an empty output folder.
        QFile::remove(f.output);
    } else {
        // A refusal must not leave a partial signed file behind.
        check(entriesOf(f.outputFolder).isEmpty(), "a refused input left a file behind");
    }
}

} // namespace

const Harness& pdfInputHarness() {
    static const Harness harness{"pdf-input", setUp, run};
    return harness;
}

} // namespace qmfuzz
