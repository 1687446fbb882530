/*
 * Builds a small signed app bundle once in a temporary folder, then for each input overwrites its
 * seal's file list and signature and runs seal::verify on the result. setUp gives the bundle fixed
 * modes and seals it with seal::sign. It keeps the list that signing wrote as the true one, and it
 * stacks the intermediate certificate for re-signing. run uses the first byte to choose which half
 * of the seal comes from the input; when the list is the input, signedBy wraps it in a fresh
 * detached CMS signature. A passing verify must see a list that describesBundle accepts, three
 * files and three authorities, and a refusal must give a reason and must not hit the true list.
 */
#include "FuzzHarness.h"

#include "TestPki.h"

#include "Seal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/cms.h>

#include <memory>

// The seal of a downloaded bundle as the code-signing tool reads it: the first input byte
// picks what the rest is.
//   even: the signature file, beside the bundle's true file list;
//   odd:  the file list, signed by a trusted signer, so that the list itself is what the
//         tool has to judge.
namespace qmfuzz {

namespace {

// State that setUp fills once and every run reads; each run rewrites only the two seal files, so
// the bundle's content files stay as setUp left them.
struct Fixture {
    QTemporaryDir dir;
    QString bundle;
    QString manifestPath;
    QString signaturePath;
    QByteArray manifest; // the bundle's true file list, as its own seal holds it
    const qmtest::PkiIdentity* signer = nullptr;
    // Holds only the intermediate; the deleter frees the stack itself with sk_X509_free, not the
    // certificate pushed into it.
    std::shared_ptr<STACK_OF(X509)> chain;
    std::string trustStore;
};

// A function-local static, built on first use, so the temporary folder and its bundle last for the
// whole process.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate matters: a shorter input must leave no tail of the previous seal behind it; a short
    // write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable file reads as empty, which setUp's manifest check then turns into an abort.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setUp() {
    startApplication();
    Fixture& f = fixture();
    check(f.dir.isValid(), "no temporary folder");
    f.bundle = f.dir.filePath(QStringLiteral("Fuzz.app"));
    const QDir contents(f.bundle + QStringLiteral("/Contents"));
    check(QDir().mkpath(contents.filePath(QStringLiteral("MacOS"))) &&
              QDir().mkpath(contents.filePath(QStringLiteral("Resources"))),
          "no bundle folders");
    // Three entries, a script, Info.plist and a relative link from Resources/Fuzz to the script;
    // run's report.fileCount == 3 rests on exactly these.
    check(writeFile(contents.filePath(QStringLiteral("MacOS/Fuzz")), "#!/bin/sh\nexit 0\n") &&
              writeFile(contents.filePath(QStringLiteral("Info.plist")), "<plist/>\n") &&
              QFile::link(QStringLiteral("../MacOS/Fuzz"),
                          contents.filePath(QStringLiteral("Resources/Fuzz"))),
          "no bundle files");

    // Fixed modes, so the seeds' lists describe the bundle whatever the umask.
    const QFile::Permissions folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther;
    const QFile::Permissions file =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    check(QDir().mkpath(contents.filePath(QStringLiteral("_CodeSignature"))), "no seal folder");
    for (const QString& path :
         {f.bundle, contents.path(), contents.filePath(QStringLiteral("MacOS")),
          contents.filePath(QStringLiteral("Resources")),
          contents.filePath(QStringLiteral("_CodeSignature"))}) {
        check(QFile::setPermissions(path, folder), "no folder modes");
    }
    // The script takes the folder mode because it needs execute bits, which the file mode lacks.
    check(QFile::setPermissions(contents.filePath(QStringLiteral("Info.plist")), file) &&
              QFile::setPermissions(contents.filePath(QStringLiteral("MacOS/Fuzz")), folder),
          "no file modes");

    const qmtest::TestPki& pki = qmtest::TestPki::shared();
    f.signer = &pki.signerDigitalSignature();
    f.trustStore = pki.rootPemPath().toStdString();
    seal::sign(f.bundle.toStdString(), f.signer->certPemPath.toStdString(),
               f.signer->keyPemPath.toStdString(), pki.chainPemPath().toStdString(), true);
    f.manifestPath = contents.filePath(QStringLiteral("_CodeSignature/CodeResources"));
    f.signaturePath = contents.filePath(QStringLiteral("_CodeSignature/CodeSignature"));
    f.manifest = readFile(f.manifestPath);
    check(!f.manifest.isEmpty(), "the bundle's own seal has no file list");
    // A verify on the untouched seal: a refusal here ends setUp before any input runs.
    seal::verify(f.bundle.toStdString(), f.trustStore);

    // Only the intermediate goes into CMS_sign's extra certificates; the root is reached through
    // the trust store given to verify.
    f.chain.reset(sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_free(s); });
    sk_X509_push(f.chain.get(), pki.intermediate().cert.get());
}

// Whether list describes the bundle whose true list is truth: the same lines, except that a
// mode may name more bits than the bundle has (unpacking under a stricter umask takes some).
bool describesBundle(const QByteArray& list, const QByteArray& truth) {
    const QList<QByteArray> lines = list.split('\n');
    const QList<QByteArray> trueLines = truth.split('\n');
    if (lines.size() != trueLines.size()) {
        return false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QList<QByteArray> fields = lines[i].split('\t');
        const QList<QByteArray> trueFields = trueLines[i].split('\t');
        if (fields.size() != trueFields.size()) {
            return false;
        }
        // Link lines and lines with fewer than three fields skip the mode rule and must match
        // whole.
        if (fields.size() >= 3 && fields[0] != "link") {
            bool ok = false;
            const uint mode = fields[2].toUInt(&ok, 8);
            const uint trueMode = trueFields[2].toUInt(nullptr, 8);
            // Example: true mode 644 and listed 664 give 0644 & ~0664 = 0 and pass; listed 640
            // gives 0644 & ~0640 = 04 and fails, as does any mode that is not octal.
            if (!ok || (trueMode & ~mode) != 0) {
                return false;
            }
            // With the mode accepted, the true one is put in its place, so every other field must
            // match exactly.
            fields[2] = trueFields[2];
        }
        if (fields != trueFields) {
            return false;
        }
    }
    return true;
}

QByteArray signedBy(const Fixture& f, const QByteArray& manifest) {
    std::unique_ptr<BIO, decltype(&BIO_free)> content(
        BIO_new_mem_buf(manifest.constData(), int(manifest.size())), BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(f.signer->cert.get(), f.signer->key.get(), f.chain.get(), content.get(),
                 CMS_DETACHED | CMS_BINARY),
        CMS_ContentInfo_free);
    check(cms != nullptr, "the file list cannot be signed");
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer itself; it is copied into bytes before OPENSSL_free
    // releases it.
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    check(length > 0, "the signature cannot be written");
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

void run(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, so there is nothing to try.
    if (size == 0) {
        return;
    }
    Fixture& f = fixture();
    const QByteArray rest(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    // Example: first byte 0x01 makes rest the list, signed here by the trusted signer; 0x02 makes
    // rest the signature file beside the true list.
    const bool listIsInput = (data[0] & 1) != 0;
    const QByteArray manifest = listIsInput ? rest : f.manifest;
    const QByteArray signature = listIsInput ? signedBy(f, rest) : rest;
    check(writeFile(f.manifestPath, manifest) && writeFile(f.signaturePath, signature),
          "the seal cannot be written");

    try {
        const seal::Report report = seal::verify(f.bundle.toStdString(), f.trustStore);
        check(describesBundle(manifest, f.manifest), "a file list that is not the bundle's passes");
        check(report.fileCount == 3, "the report counts other files than the bundle's");
        check(report.authorities.size() == 3, "the report names another chain");
    } catch (const seal::Failure& failure) {
        check(failure.what()[0] != '\0', "a refusal without a reason");
        // A refusal is a fault only when the list is the input and equals the true list, since
        // that seal is correctly signed.
        check(!listIsInput || manifest != f.manifest, "the bundle's own file list is refused");
    }
}

} // namespace

const Harness& codesignSealHarness() {
    static const Harness harness{"codesign-seal", setUp, run};
    return harness;
}

} // namespace qmfuzz
