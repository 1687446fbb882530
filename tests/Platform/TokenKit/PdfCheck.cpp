/*
 * Gives the PDF signing tests hand-built documents and independent checks of the files they
 * produce. simplePdf and formPdf list object bodies, which assemblePdf numbers from 1 and closes
 * with a classic cross-reference table. The checks write files and run outside tools through
 * runTool, which uses fixed timeouts and merged output. cmsVerify cuts out the signed bytes and
 * hands them to openssl, and OcspResponder keeps an openssl ocsp process alive until it is
 * destroyed.
 */
#include "PdfCheck.h"

#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <openssl/asn1.h>
#include <openssl/rsa.h>

using qmtest::PkiIdentity;
using qmtest::TestPki;

namespace pdfcheck {

namespace {

// Objects numbered from 1 (the catalog) in order, with a classic cross-reference table.
QByteArray assemblePdf(const QList<QByteArray>& objects) {
    // The second line is a comment of high bytes, the usual sign that the file holds binary data.
    QByteArray out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its object is written, so it points at the "N 0 obj" line
        // that table entry N names.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = out.size();
    // Entries start at object 0, the free-list head with generation 65535. Each entry is 20 bytes:
    // a ten-digit offset, a five-digit generation, a type letter and CR LF, so offset 15 becomes
    // "0000000015 00000 n".
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (qint64 offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n\r\n";
    // /Size counts object 0, so three objects give 4. startxref holds the offset of the xref
    // keyword, and the fixed /ID means the same objects always give the same bytes.
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
           "<0123456789ABCDEF0123456789ABCDEF>] >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray streamBody(const QByteArray& entries, const QByteArray& data) {
    // /Length counts only data, not the newline before endstream; with no entries the dictionary
    // is just << /Length n >>.
    return "<< " + entries + (entries.isEmpty() ? "" : " ") + "/Length " +
           QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

} // namespace

// Objects 1 to 3 are the catalog, page tree and font. Page i takes object 4 + 2i and its content 5
// + 2i, so two pages use 4 and 6 with contents 5 and 7. /Rotate goes only on the first page and
// only when rotate is non-zero.
QByteArray simplePdf(int pages, int rotate) {
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int i = 0; i < pages; ++i) {
        const QByteArray content =
            "BT /F1 24 Tf 72 720 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        const QByteArray turn =
            i == 0 && rotate != 0 ? " /Rotate " + QByteArray::number(rotate) : QByteArray();
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]" + turn + " /Contents " +
                       QByteArray::number(5 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
        objects << streamBody("", content);
    }
    return assemblePdf(objects);
}

QByteArray formPdf(FormAppearance appearance) {
    // Object 6 is the AcroForm and 7 the widget on page 4. In the Stale form the widget also
    // points at object 8, a stream that only opens and closes marked content and draws nothing.
    const bool stale = appearance == FormAppearance::Stale;
    QList<QByteArray> objects;
    objects << "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>";
    objects << "<< /Type /Pages /Kids [4 0 R] /Count 1 >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R "
               "/Resources << /Font << /F1 3 0 R >> >> /Annots [7 0 R] >>";
    objects << streamBody("", "BT /F1 24 Tf 72 720 Td (Form) Tj ET");
    objects << "<< /Fields [7 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) "
               "/DR << /Font << /Helv 3 0 R >> >> >>";
    // A value filled in by a tool that left the appearance to the viewer.
    objects << "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (" + formFieldValue() +
                   ") /DA (/Helv 18 Tf 0 g) /Rect [" + formFieldRect() + "] /F 4 /P 4 0 R" +
                   (stale ? " /AP << /N 8 0 R >>" : "") + " >>";
    if (stale)
        objects << streamBody("/Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << >>",
                              "/Tx BMC\nEMC");
    return assemblePdf(objects);
}

QByteArray formFieldValue() {
    return "Jane Doe";
}

QByteArray formFieldRect() {
    return "72 500 372 540";
}

QImage renderFirstPage(const QString& path, const QString& workDir, int dpi, Renderer renderer) {
    const QString stem = workDir + "/render";
    // mutool writes the PNG named by -o, while pdftoppm with -singlefile and -gray appends .pgm to
    // stem with no page number.
    if (renderer == Renderer::Mupdf) {
        const ToolResult result = runTool("mutool", {"draw", "-q", "-r", QString::number(dpi), "-c",
                                                     "gray", "-o", stem + ".png", path, "1"});
        return result.exitCode == 0 ? QImage(stem + ".png") : QImage();
    }
    const ToolResult result = runTool("pdftoppm", {"-r", QString::number(dpi), "-gray", "-f", "1",
                                                   "-l", "1", "-singlefile", path, stem});
    if (result.exitCode != 0)
        return QImage();
    return QImage(stem + ".pgm");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ToolResult runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolResult result;
    // If the program does not start within 10 s or finish within 60 s, exitCode stays -1 and
    // output names the reason. A crash also reads as -1.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        result.output = program + " did not run: " + process.errorString();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

bool toObjectStreams(const QString& in, const QString& out) {
    return runTool("qpdf", {"--object-streams=generate", in, out}).exitCode == 0;
}

bool lastXrefIsStream(const QByteArray& file) {
    // Reads the number on the line after the last startxref (9 is that word's length) and looks at
    // that offset. A classic table starts with the xref keyword and a stream with its object
    // header, so assemblePdf output gives false.
    const int at = file.lastIndexOf("startxref");
    const qint64 offset = file.mid(at + 9).trimmed().split('\n').first().trimmed().toLongLong();
    return !file.mid(offset, 4).startsWith("xref");
}

QByteArray signedBytes(const QByteArray& file, const Signature& signature) {
    // ByteRange [a, b, c, d] covers b bytes from a and d bytes from c, leaving out the /Contents
    // hole between them, so four entries are required.
    const auto& r = signature.byteRange;
    return file.mid(r[0], r[1]) + file.mid(r[2], r[3]);
}

ToolResult cmsVerify(const QByteArray& file, const Signature& signature, const QString& rootPem,
                     const QString& workDir) {
    const QString content = workDir + "/signed-content.bin";
    const QString cms = workDir + "/signature.der";
    // -binary keeps the content bytes unconverted and -purpose any lets the signer's key usage
    // pass. The content output is discarded, so only the exit code and messages count.
    writeFile(content, signedBytes(file, signature));
    writeFile(cms, signature.cms);
    return runTool("openssl",
                   {"cms", "-verify", "-binary", "-inform", "DER", "-in", cms, "-content", content,
                    "-CAfile", rootPem, "-purpose", "any", "-out", QStringLiteral("/dev/null")});
}

std::function<std::vector<unsigned char>(const std::vector<unsigned char>&)>
softwareSigner(EVP_PKEY* key) {
    // The key is captured as a raw pointer and must outlive every call. The input is a finished
    // digest: the first sign call only reports the largest size, the second writes and trims to
    // the real length, and any failure yields an empty vector.
    return [key](const std::vector<unsigned char>& digest) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        size_t size = 0;
        std::vector<unsigned char> signature;
        if (ctx && EVP_PKEY_sign_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_sign(ctx, nullptr, &size, digest.data(), digest.size()) > 0) {
            signature.resize(size);
            if (EVP_PKEY_sign(ctx, signature.data(), &size, digest.data(), digest.size()) > 0)
                signature.resize(size);
            else
                signature.clear();
        }
        EVP_PKEY_CTX_free(ctx);
        return signature;
    };
}

QByteArray declaredPolicyHash(const QString& policyDocumentPath) {
    const QByteArray document = readFile(policyDocumentPath);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(document.constData());
    // The file is read as a DER SEQUENCE of any elements. An unreadable file, an empty sequence or
    // a last element that is not an OCTET STRING leaves the hash empty.
    ASN1_SEQUENCE_ANY* elements = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, document.size());
    QByteArray hash;
    if (elements && sk_ASN1_TYPE_num(elements) > 0) {
        const ASN1_TYPE* last = sk_ASN1_TYPE_value(elements, sk_ASN1_TYPE_num(elements) - 1);
        if (last->type == V_ASN1_OCTET_STRING)
            hash = QByteArray(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(last->value.octet_string)),
                ASN1_STRING_length(last->value.octet_string));
    }
    sk_ASN1_TYPE_pop_free(elements, ASN1_TYPE_free);
    return hash;
}

quint16 OcspResponder::freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes on return, releasing the port for openssl to
    // bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool OcspResponder::start(const TestPki& pki, quint16 port,
                          const QList<const PkiIdentity*>& revoked, const QString& folder) {
    QByteArray index;
    // Each line follows openssl's tab-separated CA index format: status V or R, expiry, revocation
    // time (empty when valid), serial in hex, the literal unknown file name and the subject. Only
    // these two signers are listed.
    for (const PkiIdentity* id : {&pki.signerDigitalSignature(), &pki.signerNonRepudiation()}) {
        const bool isRevoked = revoked.contains(id);
        index += QByteArray(isRevoked ? "R" : "V") + "\t301231235959Z\t" +
                 (isRevoked ? "240101000000Z" : "") + "\t" + id->serialHex +
                 "\tunknown\t/CN=" + id->commonName.toUtf8() + "\n";
    }
    const QString indexPath = folder + "/index.txt";
    writeFile(indexPath, index);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start("openssl",
                    {"ocsp", "-index", indexPath, "-port", QString::number(port), "-rsigner",
                     pki.ocspResponder().certPemPath, "-rkey", pki.ocspResponder().keyPemPath,
                     "-CA", pki.intermediate().certPemPath, "-ndays", "1"});
    if (!m_process.waitForStarted(5000))
        return false;
    QByteArray seen;
    // openssl ocsp prints ACCEPT once it listens; the loop gives up when 5 s pass with no new
    // output.
    while (!seen.contains("ACCEPT") && m_process.waitForReadyRead(5000))
        seen += m_process.readAll();
    return seen.contains("ACCEPT");
}

OcspResponder::~OcspResponder() {
    // Kills a responder that is still running and waits up to 3 s, so it does not outlive the
    // test.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

} // namespace pdfcheck
