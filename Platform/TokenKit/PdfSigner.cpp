/*
 * Signs a PDF by appending one incremental update after the file's unchanged bytes. The update
 * holds a signature dictionary with a zero-filled /Contents placeholder, a widget field with its
 * appearance, the page, form and catalog rewritten, and optionally a DSS with revocation data.
 * Once the update's text is final, the byte range is written into it. Then the original file and
 * the update, minus the placeholder, are copied and hashed in one pass. The CMS is built from that
 * digest and its hex is patched into the placeholder before the output is committed.
 * PdfObjectWriter supplies the encryption and the renumbering of qpdf-made objects for every
 * string and stream written.
 */
#include "PdfSigner.h"

#include "AtomicOutputFile.h"
#include "CertificateChainBuilder.h"
#include "PdfEncryption.h"
#include "PdfFormAppearances.h"
#include "PdfIncrementalUpdate.h"
#include "PdfObjectWriter.h"
#include "PdfSignatureAppearance.h"
#include "RevocationDataFetcher.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tokenkit {

namespace {

// Input is copied and hashed in 1 MiB chunks, so the file is never held in memory.
constexpr size_t kCopyBufferSize = 1 << 20;
// Spaces reserved inside /ByteRange [ ]. Four 64-bit numbers of at most 20 digits plus three
// spaces take at most 83 bytes, so they always fit.
constexpr size_t kByteRangeWidth = 96;
// Only the last 4096 bytes are searched for startxref.
constexpr size_t kTailSize = 4096;
// The signature is reserved with room to spare for a longer certificate chain encoding.
constexpr size_t kContentsMargin = 64;

// The input file, open for reading for the whole signing.
class InputFile {
public:
    // Only regular files are accepted. The size is taken once here, and everything later reads and
    // copies exactly that many bytes.
    explicit InputFile(const std::string& path)
        : m_path(path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw SigningError("The file \"" + path +
                               "\" cannot be opened: " + std::strerror(errno));
        struct stat info {};
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw SigningError("\"" + path + "\" is not a file");
        m_size = uint64_t(info.st_size);
    }
    ~InputFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    uint64_t size() const { return m_size; }

    // Retries when interrupted by a signal. It may return fewer bytes than asked, and 0 at end of
    // file, so callers loop.
    size_t readAt(uint64_t offset, char* buffer, size_t size) const {
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer, size, off_t(offset));
            if (n >= 0)
                return size_t(n);
            if (errno != EINTR)
                throw SigningError("The file \"" + m_path +
                                   "\" could not be read: " + std::strerror(errno));
        }
    }

    // Only a hint to the kernel, and its result is ignored. It is compiled only where the macro
    // exists.
    void adviseSequential() const {
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }

private:
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
};

// Where the newest cross-reference section starts, and whether it is a stream rather than a
// classic xref table. It becomes the update's /Prev and decides the update's xref form.
struct XrefTail {
    uint64_t offset = 0;
    bool stream = false;
};

bool isPdfSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The last startxref of the file and the kind of section it points at.
XrefTail readXrefTail(const InputFile& input) {
    const uint64_t size = input.size();
    // Files shorter than the tail size are read whole.
    const size_t tailSize = size_t(std::min<uint64_t>(size, kTailSize));
    std::string tail(tailSize, '\0');
    // The string is resized to the bytes actually read.
    tail.resize(input.readAt(size - tailSize, tail.data(), tailSize));
    const size_t at = tail.rfind("startxref");
    if (at == std::string::npos)
        throw SigningError("The file is not a complete PDF document (no startxref)");
    // Skips the nine letters of "startxref".
    size_t p = at + 9;
    while (p < tail.size() && isPdfSpace(tail[p]))
        ++p;
    uint64_t offset = 0;
    size_t digits = 0;
    // At most 19 digits are taken, so the offset cannot overflow 64 bits.
    for (; p < tail.size() && tail[p] >= '0' && tail[p] <= '9' && digits < 19; ++p, ++digits)
        offset = offset * 10 + uint64_t(tail[p] - '0');
    if (digits == 0 || offset >= size)
        throw SigningError("The file is not a complete PDF document (bad startxref)");

    // One byte is kept zero, so strncmp stays inside the buffer even after a short read.
    char head[32] = {};
    const size_t n = input.readAt(offset, head, sizeof head - 1);
    size_t q = 0;
    while (q < n && isPdfSpace(head[q]))
        ++q;
    XrefTail result;
    result.offset = offset;
    // Any text other than "xref" at that offset counts as a cross-reference stream.
    result.stream = std::strncmp(head + q, "xref", 4) != 0;
    return result;
}

std::string reference(const QPDFObjectHandle& object) {
    return std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration()) +
           " R";
}

// Objects new to the update always have generation 0.
std::string reference(int number) {
    return std::to_string(number) + " 0 R";
}

// The dictionary's entries, some replaced or added, as PDF text of the object owner.
std::string dictionaryWith(QPDFObjectHandle dictionary,
                           const std::vector<std::pair<std::string, std::string>>& changes,
                           const PdfObjectWriter& writer, QPDFObjGen owner) {
    // Keys present in changes drop the original entry. Changes are appended in the given order,
    // and their values are written as given, with no encryption. A missing or non-dictionary
    // input, such as null, yields a dictionary of the changes alone.
    std::string out = "<<";
    if (dictionary.isDictionary()) {
        for (const std::string& key : dictionary.getKeys()) {
            const bool replaced = std::any_of(changes.begin(), changes.end(),
                                              [&](const auto& c) { return c.first == key; });
            if (!replaced)
                out += " " + QPDFObjectHandle::newName(key).unparse() + " " +
                       writer.value(dictionary.getKey(key), owner);
        }
    }
    for (const auto& [key, value] : changes)
        out += " " + QPDFObjectHandle::newName(key).unparse() + " " + value;
    return out + " >>";
}

// Elements of an array (direct or referenced) as PDF text of the object owner, each followed
// by a space.
std::string arrayElements(QPDFObjectHandle array, const PdfObjectWriter& writer, QPDFObjGen owner) {
    // A missing or non-array value yields nothing. Callers wrap the result in "[ … ref ]", so this
    // gives a one-element array. An indirect array's elements are copied inline.
    std::string out;
    if (array.isArray())
        for (QPDFObjectHandle item : array.getArrayAsVector())
            out += writer.value(item, owner) + " ";
    return out;
}

QPDFObjGen objectNumbered(int number) {
    return QPDFObjGen(number, 0);
}

// The page with the given 1-based number, found through the page tree's counts without
// loading every page.
QPDFObjectHandle findPage(QPDFObjectHandle root, int number) {
    QPDFObjectHandle node = root.getKey("/Pages");
    // Zero-based index into the pages under the current node. A page number of zero or less leaves
    // it negative, which never equals 0 at a leaf, so it ends in the error.
    long long index = number - 1;
    // Caps the descent at 64 levels, so a cyclic or damaged tree stops.
    for (int depth = 0; depth < 64; ++depth) {
        if (!node.isDictionary())
            break;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            // A /Pages root without /Kids counts as the only page.
            if (index == 0)
                return node;
            break;
        }
        QPDFObjectHandle next;
        for (QPDFObjectHandle kid : kids.getArrayAsVector()) {
            if (!kid.isDictionary())
                continue;
            // A kid with /Kids is an inner node and counts as its /Count, or 0 when that is
            // missing. Any other kid is a page and counts as one. For example, page 5 under kids
            // with counts 3 and 4 skips the first (index 4 becomes 1) and enters the second.
            const bool isTree = kid.getKey("/Kids").isArray();
            const long long count =
                isTree ? (kid.getKey("/Count").isInteger() ? kid.getKey("/Count").getIntValue() : 0)
                       : 1;
            if (index < count) {
                next = kid;
                break;
            }
            index -= count;
        }
        // No kid covers the index, so the page does not exist.
        if (!next.isInitialized())
            break;
        if (!next.getKey("/Kids").isArray()) {
            if (index == 0)
                return next;
            break;
        }
        node = next;
    }
    throw SigningError("The document has no page " + std::to_string(number));
}

QPDFObjectHandle inherited(QPDFObjectHandle page, const char* key) {
    QPDFObjectHandle node = page;
    // Walks /Parent up to 64 levels. A key found nowhere gives null.
    for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
        if (node.hasKey(key))
            return node.getKey(key);
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

std::array<double, 4> pageBox(QPDFObjectHandle page) {
    // CropBox wins over MediaBox, and either may be inherited. A box is used only with exactly
    // four numeric entries. Otherwise the default is 612×792 points.
    for (const char* key : {"/CropBox", "/MediaBox"}) {
        QPDFObjectHandle box = inherited(page, key);
        if (box.isArray() && box.getArrayNItems() == 4) {
            std::array<double, 4> values{};
            bool numeric = true;
            for (int i = 0; i < 4; ++i) {
                numeric = numeric && box.getArrayItem(i).isNumber();
                if (numeric)
                    values[size_t(i)] = box.getArrayItem(i).getNumericValue();
            }
            if (numeric)
                return values;
        }
    }
    return {0, 0, 612, 792};
}

// Local date and time with its UTC offset; zoneFormat takes the sign, hours and minutes.
std::string formatDate(const std::tm& local, long offsetSeconds, const char* dateFormat,
                       const char* zoneFormat) {
    char text[40];
    std::strftime(text, sizeof text, dateFormat, &local);
    const char sign = offsetSeconds < 0 ? '-' : '+';
    // For example, -19800 seconds gives sign '-', then 330 minutes, printed as 05 and 30.
    const long minutes = std::labs(offsetSeconds) / 60;
    char zone[48];
    std::snprintf(zone, sizeof zone, zoneFormat, sign, minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

std::string pdfDate(const std::tm& local, long offsetSeconds) {
    // Produces D:YYYYMMDDHHmmSS followed by an offset such as +05'30'.
    return formatDate(local, offsetSeconds, "D:%Y%m%d%H%M%S", "%c%02ld'%02ld'");
}

std::string displayDate(const std::tm& local, long offsetSeconds) {
    // The human form for appearance lines, such as YYYY-MM-DD HH:MM:SS +05:30.
    return formatDate(local, offsetSeconds, "%Y-%m-%d %H:%M:%S", " %c%02ld:%02ld");
}

// Only the top-level /Fields titles are compared, and the first free SignatureN is returned. For
// example, if Signature1 and Signature2 are taken, the result is Signature3.
std::string uniqueFieldName(QPDFObjectHandle acroForm) {
    std::set<std::string> taken;
    QPDFObjectHandle fields =
        acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
    if (fields.isArray())
        for (QPDFObjectHandle field : fields.getArrayAsVector())
            if (field.isDictionary() && field.getKey("/T").isString())
                taken.insert(field.getKey("/T").getUTF8Value());
    for (int i = 1;; ++i) {
        std::string name = "Signature" + std::to_string(i);
        if (!taken.count(name))
            return name;
    }
}

// Fields the form left to the viewer to draw get their appearances in the update.
void writeFormAppearances(QPDF& pdf, PdfIncrementalUpdate& update, PdfObjectWriter& writer) {
    // Every made object is numbered and registered with the writer before any body is written, so
    // references between made objects already resolve to their new numbers.
    const PdfFormAppearances appearances(pdf);
    std::vector<std::pair<QPDFObjectHandle, QPDFObjGen>> objects;
    for (QPDFObjectHandle made : appearances.made()) {
        objects.emplace_back(made, objectNumbered(update.newObject()));
        writer.renumber(made.getObjGen(), objects.back().second.getObj());
    }
    // Changed objects keep their own number and generation, and so replace the originals.
    for (QPDFObjectHandle changed : appearances.changed())
        objects.emplace_back(changed, changed.getObjGen());
    try {
        for (const auto& [object, as] : objects)
            update.setObject(as.getObj(), as.getGen(), writer.body(object, as));
    } catch (const std::exception& error) {
        throw SigningError(std::string("The form's fields cannot be drawn: ") + error.what());
    }
}

long long highestObjectNumber(QPDF& pdf) {
    try {
        // The map is ordered by object number, then generation, so its last key holds the highest
        // number.
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = pdf.getXRefTable();
        return xref.empty() ? 0 : xref.rbegin()->first.getObj();
    } catch (const std::exception& error) {
        throw SigningError(std::string("The document's cross-reference cannot be read: ") +
                           error.what());
    }
}

// Incremental SHA-256, so the file is hashed chunk by chunk as it is copied.
class Sha256Stream {
public:
    Sha256Stream()
        : m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx || !EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr))
            throwOpenSslError("SHA-256 could not be started");
    }
    void update(const void* data, size_t size) {
        if (!EVP_DigestUpdate(m_ctx.get(), data, size))
            throwOpenSslError("SHA-256 failed");
    }
    Bytes finish() {
        Bytes digest(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (!EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &size))
            throwOpenSslError("SHA-256 failed");
        // Trimmed from the maximum digest size to the length the digest reported.
        digest.resize(size);
        return digest;
    }

private:
    EvpMdCtxPtr m_ctx;
};

} // namespace

PdfSigner::PdfSigner(PdfSigningOptions options, Bytes signerCertificate,
                     std::vector<Bytes> chainCandidates, DigestSigner signer)
    : m_options(std::move(options))
    , m_signerCertificate(std::move(signerCertificate))
    , m_chainCandidates(std::move(chainCandidates))
    , m_signer(std::move(signer)) {}

void PdfSigner::sign(const std::string& inputPath, const std::string& outputPath) {
    // Cleared first, so the notes describe only this call, even when it throws.
    m_notes.clear();
    if (m_signerCertificate.empty())
        throw SigningError("No signing certificate is set");
    // Held open for the whole call. The xref tail, the size and the copied bytes all come from
    // this descriptor, while qpdf parses the path on its own.
    InputFile input(inputPath);
    // Made first, so a taken name or a read-only folder fails before the token is asked.
    AtomicOutputFile output(outputPath);

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // Our update's /Prev must point at a sound cross-reference section: a file that only
    // opens after reconstruction is refused rather than signed.
    pdf.setAttemptRecovery(false);
    QPDFObjectHandle root, trailer;
    try {
        // Without a password: a document that opens without one may still be encrypted (an
        // owner password only restricts what viewers allow), and is signed in its encryption.
        pdf.processFile(inputPath.c_str());
        trailer = pdf.getTrailer();
        root = trailer.getKey("/Root");
        // The catalog must be an indirect object so the update can rewrite it under its number.
        if (!root.isIndirect() || !root.isDictionary())
            throw SigningError("The document has no catalog");
    } catch (const SigningError&) {
        // Signing errors pass through unchanged, so the handlers below do not wrap them again.
        throw;
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password)
            throw SigningError("The document is protected by a password needed to open it, and "
                               "cannot be signed");
        throw SigningError(std::string("The file is not a readable PDF document: ") + error.what());
    } catch (const std::exception& error) {
        throw SigningError(std::string("The file is not a readable PDF document: ") + error.what());
    }
    const PdfEncryption encryption(pdf);
    PdfObjectWriter writer(encryption);
    const XrefTail tail = readXrefTail(input);

    // Certificates: the chain to embed, then revocation data for long-term validation.
    X509Ptr signer = x509FromDer(m_signerCertificate);
    CertificateChainBuilder chainBuilder(&m_fetcher);
    chainBuilder.setUseSystemTrustStore(m_useSystemStore);
    for (const Bytes& der : m_chainCandidates)
        chainBuilder.addCandidate(der);
    // The embedding loop below starts at index 1, so the first chain entry is left out there. The
    // signer is always embedded first.
    const std::vector<X509Ptr> chain = chainBuilder.build(signer.get());
    m_notes = chainBuilder.notes();

    std::vector<const X509*> embedded{signer.get()};
    if (m_options.embedCertChain)
        for (size_t i = 1; i < chain.size(); ++i)
            if (m_options.includeRootCert || !CertificateChainBuilder::isSelfSigned(chain[i].get()))
                embedded.push_back(chain[i].get());

    RevocationData revocation;
    if (m_options.ltvOcsp) {
        RevocationDataFetcher fetcher(m_fetcher);
        try {
            revocation = fetcher.fetch(chain);
        } catch (...) {
            // The fetcher's notes are kept even when the fetch fails, and the original exception
            // is rethrown.
            m_notes.insert(m_notes.end(), fetcher.notes().begin(), fetcher.notes().end());
            throw;
        }
        m_notes.insert(m_notes.end(), fetcher.notes().begin(), fetcher.notes().end());
    }

    const CmsSignedDataBuilder cms(signer.get(), embedded, m_options.signingCertificateV2,
                                   m_options.policy);
    // Reserved bytes for the CMS. The placeholder is twice this in hex digits.
    const size_t contentsCapacity = cms.maximumSize() + kContentsMargin;

    // The update's objects.
    PdfIncrementalUpdate::Base base;
    base.size = input.size();
    base.previousXref = tail.offset;
    base.xrefStream = tail.stream;
    // A missing or non-integer /Size reads as 0 and is refused.
    const long long declaredSize =
        trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    if (declaredSize <= 0)
        throw SigningError("The document's trailer has no valid /Size");
    // A damaged /Size may count fewer objects than the cross-reference holds: new objects are
    // numbered after the highest one there, so that none takes the number of an existing one.
    const long long nextNumber = std::max(declaredSize, highestObjectNumber(pdf) + 1);
    // Object numbers are kept within int.
    if (nextNumber >= std::numeric_limits<int>::max())
        throw SigningError("The document's trailer /Size " + std::to_string(declaredSize) +
                           " leaves no object numbers for the signature");
    base.nextObjectNumber = int(nextNumber);
    // Carried into the update's trailer. /Info only when it is indirect.
    base.trailerEntries = "/Root " + reference(root);
    if (trailer.getKey("/Info").isIndirect())
        base.trailerEntries += " /Info " + reference(trailer.getKey("/Info"));
    // The encryption dictionary's strings are never encrypted: it is copied as it stands.
    if (encryption.active())
        base.trailerEntries += " /Encrypt " + trailer.getKey("/Encrypt").unparse();
    QPDFObjectHandle ids = trailer.getKey("/ID");
    if (ids.isArray() && ids.getArrayNItems() >= 1 && ids.getArrayItem(0).isString()) {
        const std::string first = ids.getArrayItem(0).getStringValue();
        // The first identifier goes to the update as hex.
        base.firstId = toHex(reinterpret_cast<const unsigned char*>(first.data()), first.size());
    }
    // The key derives from the first identifier: a new one would make the document unreadable.
    if (encryption.active() && base.firstId.empty())
        throw SigningError("The encrypted document has no file identifier");
    PdfIncrementalUpdate update(base);

    // Read once, so /M and the displayed date show the same moment. tm_gmtoff is seconds east of
    // UTC.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offsetSeconds = local.tm_gmtoff;

    // The form's appearance objects take their numbers before the signature's objects.
    writeFormAppearances(pdf, update, writer);

    QPDFObjectHandle page;
    QPDFObjectHandle acroForm = root.getKey("/AcroForm");
    std::string fieldName;
    try {
        page = findPage(root, m_options.page);
        if (!page.isIndirect())
            throw SigningError("The document's page " + std::to_string(m_options.page) +
                               " cannot take a signature");
        fieldName = uniqueFieldName(acroForm);
    } catch (const SigningError&) {
        throw;
    } catch (const std::exception& error) {
        throw SigningError(std::string("The document's pages cannot be read: ") + error.what());
    }

    // Reserved together, before the optional font, form, DSS and stream objects.
    const int signatureNumber = update.newObject();
    const int fieldNumber = update.newObject();
    const int appearanceNumber = update.newObject();

    // Signature dictionary, with room for the byte range and the CMS filled in afterwards.
    // /Contents is the one string of the update that is never encrypted.
    const std::string signaturePrefix =
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M " +
        writer.string(pdfDate(local, offsetSeconds), objectNumbered(signatureNumber)) +
        " /ByteRange [";
    const std::string contentsLead = "] /Contents <";
    // For example, a capacity of 8000 gives 16000 '0' digits between the angle brackets.
    const std::string signatureBody = signaturePrefix + std::string(kByteRangeWidth, ' ') +
                                      contentsLead + std::string(contentsCapacity * 2, '0') +
                                      "> >>";
    update.setObject(signatureNumber, 0, signatureBody);

    // Widget and field in one dictionary; visible box or an empty one.
    std::array<double, 4> rect{0, 0, 0, 0};
    // With no lines, the rect stays all zeros and the BBox is empty, so the signature is
    // invisible.
    if (!m_options.appearance.lines.empty()) {
        std::vector<std::string> lines;
        const std::string commonName = commonNameOf(signer.get());
        for (const std::string& line : m_options.appearance.lines)
            lines.push_back(
                expandAppearanceLine(line, commonName, displayDate(local, offsetSeconds)));
        const PdfSignatureAppearance appearance(lines, m_options.appearance.fontScale);
        // A missing or non-integer /Rotate counts as 0.
        QPDFObjectHandle rotate = inherited(page, "/Rotate");
        const PdfSignatureAppearance::Placement placement =
            appearance.placeIn(pageBox(page), m_options.appearance,
                               rotate.isInteger() ? int(rotate.getIntValue()) : 0);
        rect = placement.rect;
        // A font object exists only for a visible box.
        const int fontNumber = update.newObject();
        update.setObject(fontNumber, 0,
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                         "/Encoding /WinAnsiEncoding >>");
        update.setObject(
            appearanceNumber, 0,
            writer.stream("/Type /XObject /Subtype /Form /BBox [0 0 " +
                              pdfNumber(appearance.width()) + " " + pdfNumber(appearance.height()) +
                              "] /Matrix " + placement.matrix + " /Resources << /Font << /F1 " +
                              reference(fontNumber) + " >> >>",
                          appearance.contentStream(), objectNumbered(appearanceNumber)));
    } else {
        update.setObject(appearanceNumber, 0,
                         writer.stream("/Type /XObject /Subtype /Form /BBox [0 0 0 0]", "",
                                       objectNumbered(appearanceNumber)));
    }
    // /F 132 sets the Print (4) and Locked (128) flags. The title is turned into a PDF text string
    // and then encrypted with the field object's key.
    update.setObject(
        fieldNumber, 0,
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T " +
            writer.string(QPDFObjectHandle::newUnicodeString(fieldName).getStringValue(),
                          objectNumbered(fieldNumber)) +
            " /V " + reference(signatureNumber) + " /F 132 /P " + reference(page) + " /Rect [" +
            pdfNumber(rect[0]) + " " + pdfNumber(rect[1]) + " " + pdfNumber(rect[2]) + " " +
            pdfNumber(rect[3]) + "] /AP << /N " + reference(appearanceNumber) + " >> >>");

    // The page lists the widget among its annotations.
    update.setObject(
        page.getObjectID(), page.getGeneration(),
        dictionaryWith(
            page,
            {{"/Annots", "[" + arrayElements(page.getKey("/Annots"), writer, page.getObjGen()) +
                             reference(fieldNumber) + "]"}},
            writer, page.getObjGen()));

    // The form lists the field; the catalog changes when the form or the store is new to it.
    std::vector<std::pair<std::string, std::string>> catalogChanges;
    // Existing flags are kept, and bits 1 and 2 (SignaturesExist, AppendOnly) are set. For
    // example, 0 becomes 3.
    const long long sigFlags = (acroForm.isDictionary() && acroForm.getKey("/SigFlags").isInteger()
                                    ? acroForm.getKey("/SigFlags").getIntValue()
                                    : 0) |
                               3;
    // Only an indirect form is rewritten in place. A direct one is copied into a new object, and
    // the catalog is pointed at it.
    const bool formExists = acroForm.isIndirect() && acroForm.isDictionary();
    const QPDFObjGen form = formExists ? acroForm.getObjGen() : objectNumbered(update.newObject());
    update.setObject(form.getObj(), form.getGen(),
                     dictionaryWith(acroForm,
                                    {{"/Fields", "[" +
                                                     arrayElements(acroForm.isDictionary()
                                                                       ? acroForm.getKey("/Fields")
                                                                       : acroForm,
                                                                   writer, form) +
                                                     reference(fieldNumber) + "]"},
                                     {"/SigFlags", std::to_string(sigFlags)}},
                                    writer, form));
    if (!formExists)
        catalogChanges.emplace_back("/AcroForm", reference(form.getObj()));

    if (m_options.ltvOcsp) {
        // Each item becomes its own stream object. Only certificates are deduplicated, through
        // seen. OCSP responses and CRLs are always added.
        auto streams = [&](const std::vector<Bytes>& items, std::set<Bytes>* seen) {
            std::string refs;
            for (const Bytes& item : items) {
                if (seen && !seen->insert(item).second)
                    continue;
                const int number = update.newObject();
                update.setObject(number, 0,
                                 writer.stream("", std::string(item.begin(), item.end()),
                                               objectNumbered(number)));
                refs += reference(number) + " ";
            }
            return refs;
        };
        std::vector<Bytes> certs;
        for (const auto& cert : chain)
            certs.push_back(x509ToDer(cert.get()));
        certs.insert(certs.end(), revocation.certificates.begin(), revocation.certificates.end());
        std::set<Bytes> seenCerts;
        QPDFObjectHandle dss = root.getKey("/DSS");
        // Certificates an earlier signature stored stay once in the store.
        if (dss.isDictionary() && dss.getKey("/Certs").isArray()) {
            for (QPDFObjectHandle stored : dss.getKey("/Certs").getArrayAsVector()) {
                if (!stored.isStream())
                    continue;
                try {
                    // An unreadable stored certificate becomes a note, not an error, so that
                    // certificate may be stored again.
                    auto data = stored.getStreamData(qpdf_dl_generalized);
                    seenCerts.emplace(data->getBuffer(), data->getBuffer() + data->getSize());
                } catch (const std::exception& error) {
                    m_notes.push_back(std::string("A stored certificate could not be read: ") +
                                      error.what());
                }
            }
        }
        const bool storeExists = dss.isIndirect() && dss.isDictionary();
        const QPDFObjGen store = storeExists ? dss.getObjGen() : objectNumbered(update.newObject());
        // The store's existing entries under a key, kept ahead of the new ones.
        auto listed = [&](const char* key) {
            return arrayElements(dss.isDictionary() ? dss.getKey(key) : dss, writer, store);
        };
        update.setObject(
            store.getObj(), store.getGen(),
            dictionaryWith(
                dss,
                {{"/Type", "/DSS"},
                 {"/Certs", "[" + listed("/Certs") + streams(certs, &seenCerts) + "]"},
                 {"/OCSPs",
                  "[" + listed("/OCSPs") + streams(revocation.ocspResponses, nullptr) + "]"},
                 {"/CRLs", "[" + listed("/CRLs") + streams(revocation.crls, nullptr) + "]"}},
                writer, store));
        if (!storeExists)
            catalogChanges.emplace_back("/DSS", reference(store.getObj()));
    }
    // The catalog is rewritten only when the form or the store is new.
    if (!catalogChanges.empty())
        update.setObject(root.getObjectID(), root.getGeneration(),
                         dictionaryWith(root, catalogChanges, writer, root.getObjGen()));

    unsigned char idSeed[16];
    if (RAND_bytes(idSeed, sizeof idSeed) != 1)
        throwOpenSslError("No document identifier could be made");
    // finish takes a fresh random 16-byte value as hex and returns the update's full text, written
    // after the input's bytes.
    std::string tailBytes = update.finish(toHex(idSeed, sizeof idSeed));

    // Byte range: everything but the hex string of /Contents, delimiters included.
    const uint64_t byteRangeAt = update.bodyOffset(signatureNumber) + signaturePrefix.size();
    // contentsLead ends with '<', so this points at '<'. Continuing the example: 250 + 96 + 13 − 1
    // = 358.
    const uint64_t contentsAt = byteRangeAt + kByteRangeWidth + contentsLead.size() - 1;
    // One past '>'. For example, with capacity 8000: 358 + 2 + 16000 = 16360.
    const uint64_t contentsEnd = contentsAt + 2 + contentsCapacity * 2;
    const uint64_t holeStart = base.size + contentsAt;
    const uint64_t holeEnd = base.size + contentsEnd;
    const uint64_t total = base.size + tailBytes.size();
    // The hole covers the hex string with its brackets. The two ranges cover the rest of the
    // output file.
    const std::string byteRange = "0 " + std::to_string(holeStart) + " " + std::to_string(holeEnd) +
                                  " " + std::to_string(total - holeEnd);
    // Everything below hashes and patches the update at these places: they must be the
    // signature's own reserved bytes, or nothing is written.
    if (contentsEnd > tailBytes.size() || byteRange.size() > kByteRangeWidth ||
        tailBytes.compare(size_t(byteRangeAt) - signaturePrefix.size(), signaturePrefix.size(),
                          signaturePrefix) != 0 ||
        tailBytes[size_t(contentsAt)] != '<' || tailBytes[size_t(contentsEnd) - 1] != '>')
        throw SigningError("The signature's place in the signed file could not be laid out");
    // Overwrites only the leading spaces, so no offset in the update moves.
    tailBytes.replace(size_t(byteRangeAt), byteRange.size(), byteRange);

    // One pass over the input: copied and hashed together.
    Sha256Stream hash;
    input.adviseSequential();
    std::vector<char> buffer(kCopyBufferSize);
    // Copies exactly the size taken at open. A read of 0 means the file shrank.
    for (uint64_t done = 0; done < base.size;) {
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), base.size - done));
        const size_t got = input.readAt(done, buffer.data(), want);
        if (got == 0)
            throw SigningError("The file \"" + inputPath + "\" changed while it was signed");
        hash.update(buffer.data(), got);
        output.write(buffer.data(), got);
        done += got;
    }
    // Hashes up to but not including '<', then from just after '>'. This matches the byte range
    // exactly.
    hash.update(tailBytes.data(), size_t(contentsAt));
    hash.update(tailBytes.data() + contentsEnd, tailBytes.size() - size_t(contentsEnd));
    // Written with the zero placeholder, which is patched once the CMS exists.
    output.write(tailBytes.data(), tailBytes.size());

    // The token is used only here, after the whole file has been written.
    const Bytes signature = cms.build(hash.finish(), m_signer);
    // The CMS cannot grow past the reserved room, because that would shift every offset after it.
    if (signature.size() > contentsCapacity)
        throw SigningError("The signature is larger than the room reserved for it");
    const std::string hex = toHex(signature);
    // The write skips '<'. A shorter hex string leaves trailing zeros as padding.
    output.writeAt(holeStart + 1, hex.data(), hex.size());
    output.commit();
}

} // namespace tokenkit
