#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <openssl/evp.h>

#include <QProcess>

#include <functional>
#include <vector>

// Helpers for the PDF signing tests: test documents, and independent looks at a signed file
// (qpdf for the structure, pdfsig, qpdf --check and openssl cms for the verdicts).
namespace qmtest {
class TestPki;
struct PkiIdentity;
} // namespace qmtest

namespace pdfcheck {

// A small well-formed PDF with a classic cross-reference table and the given page count;
// its first page shown turned by rotate degrees.
QByteArray simplePdf(int pages = 1, int rotate = 0);

// A one-page AcroForm that asks viewers to draw its fields (/NeedAppearances true), with a text
// field holding formFieldValue() at formFieldRect() (page space) and no appearance of its own,
// or an empty one left over from before the value was filled in.
enum class FormAppearance { Missing, Stale };
QByteArray formPdf(FormAppearance appearance);
QByteArray formFieldValue();
QByteArray formFieldRect();

enum class Renderer { Poppler, Mupdf };
// Page 1 rendered in grey by poppler (pdftoppm) or mupdf (mutool draw); a null image when that
// fails.
QImage renderFirstPage(const QString& path, const QString& workDir, int dpi = 36,
                       Renderer renderer = Renderer::Poppler);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

struct ToolResult {
    int exitCode = -1;
    QString output; // standard output and error together
};
ToolResult runTool(const QString& program, const QStringList& arguments);

// Rewrites a PDF with a cross-reference stream and object streams (qpdf).
bool toObjectStreams(const QString& in, const QString& out);

struct Signature {
    QString fieldName;
    QList<qint64> byteRange;
    QByteArray cms;        // /Contents without the zero padding
    QList<double> rect;    // the widget's /Rect
    QByteArray appearance; // content of the widget's normal appearance stream
    int pageObject = 0;    // object number of the widget's /P
};

// The signatures of a file in field order, read with qpdf. Empty on failure (error set).
QList<Signature> signaturesOf(const QString& path, QString* error = nullptr);

struct DssContents {
    bool present = false;
    QList<QByteArray> certs, ocsps, crls;
};
DssContents dssOf(const QString& path);

// Whether the newest cross-reference section of the file is a stream.
bool lastXrefIsStream(const QByteArray& file);

// The bytes a signature covers.
QByteArray signedBytes(const QByteArray& file, const Signature& signature);

// openssl cms -verify of the signature over its byte range against rootPem.
ToolResult cmsVerify(const QByteArray& file, const Signature& signature, const QString& rootPem,
                     const QString& workDir);

// SHA-256 RSASSA-PKCS1-v1_5 with a software key, as the token would sign.
std::function<std::vector<unsigned char>(const std::vector<unsigned char>&)>
softwareSigner(EVP_PKEY* key);

// The hash the policy document declares as its own (its last element).
QByteArray declaredPolicyHash(const QString& policyDocumentPath);

// `openssl ocsp` on a free local port, answering for the signers the intermediate issued
// (signerDigitalSignature and signerNonRepudiation), signed by the PKI's OCSP responder.
class OcspResponder {
public:
    static quint16 freePort();
    bool start(const qmtest::TestPki& pki, quint16 port,
               const QList<const qmtest::PkiIdentity*>& revoked, const QString& folder);
    ~OcspResponder();

private:
    QProcess m_process;
};

} // namespace pdfcheck
