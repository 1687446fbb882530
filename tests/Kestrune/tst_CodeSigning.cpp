/*
 * Tests how app bundles are sealed and checked at two levels: the codesign tool run through
 * TestBundles against a certificate hierarchy from qmtest::TestPki, and the CodeSigning and
 * AppUpdater functions that read its reports. Tool tests sign a fresh bundle, then damage or
 * reseal it. They run the tool with -dvvv and a trust store and inspect its exit code and its
 * Authority= lines, which name the signer first and then its issuers up to the root.
 * Report-parsing tests feed exact report texts either straight to CodeSigning::authorityFromReport
 * or through a shell script, set up with TestBundles::useCodesign, that prints each bundle's
 * report.txt.
 */
#include "AppUpdater.h"
#include "CodeSigning.h"
#include "PlatformError.h"
#include "Process.h"
#include "TestBundles.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/cms.h>

#include <sys/stat.h>

using namespace Kestrune;

namespace {

// Succeeds only when the whole byte array was written. Append mode creates a missing file, which
// the add and seal-stray damages rely on.
bool appendTo(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// A stand-in code-signing tool that reports whatever the bundle's report.txt says, so the
// comparison rules can be tried on exact reports.
QString writeReportingTool(const QString& folder) {
    const QString path = folder + QStringLiteral("/fake-codesign");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // An empty path tells the caller that no script was written.
        return {};
    }
    // The script exits 64 for any first argument other than -dvvv. For a bundle with no report.txt
    // it prints the tool's unsigned complaint prefixed by the bundle path and exits 1; otherwise
    // it copies report.txt to standard error, and cat's success makes the exit status 0.
    file.write("#!/bin/sh\n"
               "[ \"$1\" = -dvvv ] || exit 64\n"
               "[ -f \"$2/report.txt\" ] || { echo \"$2: code object is not signed at all\" >&2;"
               " exit 1; }\n"
               "cat \"$2/report.txt\" >&2\n");
    file.close();
    // Owner-only read, write and execute, so the script can be launched as a program.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The names on the report's "Authority=" lines, in order.
QStringList authoritiesIn(const QString& report) {
    QStringList authorities;
    // Only line breaks split lines, so a line break inside a bundle path would start a line of its
    // own if the tool printed it raw.
    for (const QString& line : report.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Authority="))) {
            // mid(10) drops the ten characters of Authority= and keeps the rest of the line
            // exactly, trailing spaces included.
            authorities << line.mid(10);
        }
    }
    return authorities;
}

// Replaces the bundle's signature by one that identity makes over the same sealed list, as
// anyone holding that certificate's key could: the codesign tool itself refuses to seal with a
// certificate that is not made for code signing.
bool resealWith(const QString& app, const qmtest::PkiIdentity& identity,
                const qmtest::TestPki& pki) {
    // The existing CodeResources bytes are signed again, so the sealed file list stays exactly as
    // the tool wrote it and only the signer changes.
    const QString folder = app + QStringLiteral("/Contents/_CodeSignature/");
    QFile manifestFile(folder + QStringLiteral("CodeResources"));
    if (!manifestFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray manifest = manifestFile.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> content(
        BIO_new_mem_buf(manifest.constData(), int(manifest.size())), BIO_free);
    // A custom deleter frees only the stack, so the certificates pushed onto it stay owned by the
    // TestPki.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_free(stack); });
    // The intermediate travels inside the signature, so the chain can be built from the signer up
    // to the root held in the trust store.
    sk_X509_push(chain.get(), pki.intermediate().cert.get());
    // CMS_DETACHED keeps the manifest out of the signature blob, and CMS_BINARY signs its bytes
    // with no newline translation, matching the file on disk.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(identity.cert.get(), identity.key.get(), chain.get(), content.get(),
                 CMS_DETACHED | CMS_BINARY),
        CMS_ContentInfo_free);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_CMS_ContentInfo allocates der, which is released with OPENSSL_free
    // below. A null cms and a failed encoding both give a length of zero or less.
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : -1;
    if (length <= 0) {
        return false;
    }
    const QByteArray signature(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    QFile signatureFile(folder + QStringLiteral("CodeSignature"));
    // WriteOnly truncates, so the new signature fully replaces the old file.
    return signatureFile.open(QIODevice::WriteOnly) &&
           signatureFile.write(signature) == signature.size();
}

// Every entry of the bundle at path, the bundle itself first, with its mode.
QMap<QString, mode_t> modesIn(const QString& path) {
    QMap<QString, mode_t> modes;
    // Hidden and System entries are included so dot files, links and special files count. The
    // bundle folder itself is listed separately, because the iterator yields only what lies below
    // it.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList entries{path};
    while (it.hasNext()) {
        entries << it.next();
    }
    for (const QString& entry : entries) {
        struct stat status {};
        // lstat describes a link itself rather than its target; entries it cannot describe are
        // left out of the map.
        if (::lstat(QFile::encodeName(entry).constData(), &status) == 0) {
            // Keys are relative to path, so the bundle itself has the empty key and two copies of
            // a bundle in different folders compare entry by entry. 07777 keeps the permission,
            // setuid, setgid and sticky bits and drops the file type.
            modes.insert(entry.mid(path.size()), status.st_mode & 07777);
        }
    }
    return modes;
}

} // namespace

class TestCodeSigning : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void toolReportsSignerThenIssuers();
    void toolRefusesBadBundles_data();
    void toolRefusesBadBundles();
    void toolNeedsATrustStore();
    void reportCannotBeForgedByTheBundlePath();
    void controlCharacterPathsAreNotRead_data();
    void controlCharacterPathsAreNotRead();
    void resigningChangesTheSigner();
    void onlyCodeSigningCertificatesSeal_data();
    void onlyCodeSigningCertificatesSeal();
    void sealHoldsAfterAUmaskTookBits_data();
    void sealHoldsAfterAUmaskTookBits();

    void authorityFromReport_data();
    void authorityFromReport();
    void identitiesOfRealBundles();
    void validateComparesExactTexts_data();
    void validateComparesExactTexts();
    void currentIdentityIsReadFirst();

private:
    // Points at the shared hierarchy set in initTestCase; the test does not own it.
    const qmtest::TestPki* m_pki = nullptr;
};

void TestCodeSigning::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_CodeSigning"));
    m_pki = &qmtest::TestPki::shared();
    // Every tool test runs this tool, so a missing one stops the whole run early.
    QVERIFY(QFile::exists(TestBundles::codesignTool()));
}

void TestCodeSigning::cleanup() {
    // Removes whatever a test left under the Configuration group, so no setting carries over into
    // the next test.
    QSettings().remove(QStringLiteral("Configuration"));
}

void TestCodeSigning::toolReportsSignerThenIssuers() {
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("2.0")));
    // sign returns an empty string on success and the tool's complaint otherwise.
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignature(), *m_pki), QString());

    QString report;
    QCOMPARE(
        TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, m_pki->rootPemPath(), &report), 0);
    // Signer first, then the intermediate, then the root.
    QCOMPARE(authoritiesIn(report),
             (QStringList{m_pki->signerDigitalSignature().commonName,
                          m_pki->intermediate().commonName, m_pki->root().commonName}));
    // The short form checks the same seal but names no authority.
    QCOMPARE(TestBundles::runCodesign({QStringLiteral("-dv"), app}, m_pki->rootPemPath(), &report),
             0);
    QVERIFY(!report.contains(QStringLiteral("Authority=")));
}

void TestCodeSigning::toolRefusesBadBundles_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("complaint");
    // Each damage word picks one branch in toolRefusesBadBundles, and each complaint only has to
    // appear somewhere in the report.
    QTest::newRow("unsigned") << "unsign"
                              << "code object is not signed at all";
    QTest::newRow("file changed") << "change"
                                  << "file modified: Contents/Resources/version.txt";
    QTest::newRow("file added") << "add"
                                << "file added: Contents/Resources/extra.txt";
    QTest::newRow("file removed") << "remove"
                                  << "file missing: Contents/Resources/version.txt";
    QTest::newRow("signature damaged") << "signature"
                                       << "invalid signature";
    // A valid signature whose chain does not reach the trust store gets the same complaint as
    // altered signature bytes.
    QTest::newRow("signer outside the trust store") << "untrusted"
                                                    << "invalid signature";
    // Nothing may ride along in the seal folder, nor may the folder live elsewhere.
    QTest::newRow("file added to the seal folder")
        << "seal-stray"
        << "file added: Contents/_CodeSignature/CodeDirectory";
    QTest::newRow("seal folder replaced by a link") << "seal-link"
                                                    << "is not a folder";
    // Folders, modes and links are part of the bundle too.
    QTest::newRow("empty folder added") << "empty-folder"
                                        << "folder added: Contents/PlugIns/Evil.bundle/Contents";
    // The chmod rows put an octal mode after a space, and the word before it picks the target.
    QTest::newRow("setuid and world-writable executable")
        << "chmod 4777"
        << "file modified: Contents/MacOS/Quillmark DSC Signer";
    QTest::newRow("setgid folder") << "chmod-folder 2755"
                                   << "folder modified: Contents/Resources";
    // The bundle folder itself is reported as . in the complaint.
    QTest::newRow("bundle folder opened to everyone") << "chmod-bundle 0777"
                                                      << "folder modified: .";
    // A link to an identical copy still counts as modified, so matching content alone does not
    // satisfy the seal.
    QTest::newRow("file replaced by a link to itself elsewhere")
        << "link"
        << "file modified: Contents/Resources/version.txt";
}

void TestCodeSigning::toolRefusesBadBundles() {
    QFETCH(QString, damage);
    QFETCH(QString, complaint);
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("2.0")));
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignature(), *m_pki), QString());
    // Held in a variable so the untrusted case can swap in a store that holds only the
    // intermediate.
    QString trustStore = m_pki->rootPemPath();

    const QString resource = app + QStringLiteral("/Contents/Resources/");
    if (damage == QLatin1String("unsign")) {
        // Removing the whole seal folder leaves the bundle unsigned.
        QVERIFY(QDir(app + QStringLiteral("/Contents/_CodeSignature")).removeRecursively());
    } else if (damage == QLatin1String("change")) {
        QVERIFY(appendTo(resource + QStringLiteral("version.txt"), "1"));
    } else if (damage == QLatin1String("add")) {
        QVERIFY(appendTo(resource + QStringLiteral("extra.txt"), "new"));
    } else if (damage == QLatin1String("remove")) {
        QVERIFY(QFile::remove(resource + QStringLiteral("version.txt")));
    } else if (damage == QLatin1String("signature")) {
        QFile signature(app + QStringLiteral("/Contents/_CodeSignature/CodeSignature"));
        QVERIFY(signature.open(QIODevice::ReadWrite));
        QByteArray bytes = signature.readAll();
        // Changes one byte near the end of the signature and leaves the rest of the bundle
        // untouched.
        bytes[bytes.size() - 20] = char(bytes[bytes.size() - 20] ^ 0x5a);
        // The same number of bytes goes back at offset 0, so the file keeps its size and only that
        // byte differs.
        signature.seek(0);
        signature.write(bytes);
    } else if (damage == QLatin1String("untrusted")) {
        // Only the intermediate is trusted: the chain does not end at a trusted root.
        trustStore = m_pki->intermediate().certPemPath;
    } else if (damage == QLatin1String("seal-stray")) {
        // The seal folder holds no file by this name, so Append creates it as an extra entry.
        QVERIFY(appendTo(app + QStringLiteral("/Contents/_CodeSignature/CodeDirectory"), "x"));
    } else if (damage == QLatin1String("seal-link")) {
        const QString seal = app + QStringLiteral("/Contents/_CodeSignature");
        const QString elsewhere = dir.filePath(QStringLiteral("seal-elsewhere"));
        // The seal is moved out and linked back, so its contents stay valid and only the folder
        // being a link is wrong.
        QVERIFY(QDir().rename(seal, elsewhere));
        QVERIFY(QFile::link(elsewhere, seal));
    } else if (damage == QLatin1String("empty-folder")) {
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/PlugIns/Evil.bundle/Contents")));
    } else if (damage.startsWith(QLatin1String("chmod"))) {
        // chmod-folder targets Resources, chmod-bundle the bundle folder, and plain chmod the main
        // executable.
        const QString target = damage.startsWith(QLatin1String("chmod-folder"))
                                   ? resource
                                   : damage.startsWith(QLatin1String("chmod-bundle"))
                                         ? app
                                         : app + QStringLiteral("/Contents/MacOS/Quillmark DSC "
                                                                "Signer");
        // The second space-separated word is read in base 8, so chmod 4777 gives mode 04777:
        // setuid plus read, write and execute for everyone.
        const mode_t mode = mode_t(damage.section(u' ', 1).toUInt(nullptr, 8));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode), 0);
    } else if (damage == QLatin1String("link")) {
        // The copy lies outside the bundle, so the link points out of it.
        const QString copy = dir.filePath(QStringLiteral("version-copy.txt"));
        QVERIFY(QFile::copy(resource + QStringLiteral("version.txt"), copy));
        QVERIFY(QFile::remove(resource + QStringLiteral("version.txt")));
        QVERIFY(QFile::link(copy, resource + QStringLiteral("version.txt")));
    }

    QString report;
    const int code = TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, trustStore, &report);
    // Prints the report on failure. A rejected bundle must give a nonzero exit and the expected
    // complaint, and must name no signer.
    QVERIFY2(code != 0, qPrintable(report));
    QVERIFY2(report.contains(complaint), qPrintable(report));
    QVERIFY(!report.contains(QStringLiteral("Authority=")));
}

void TestCodeSigning::toolNeedsATrustStore() {
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("A.app"));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("1")));
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignature(), *m_pki), QString());
    QString report;
    // With no trust store the tool exits 1 and names the CODESIGN_TRUST_STORE setting it lacks.
    QCOMPARE(TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, QString(), &report), 1);
    QVERIFY(report.contains(QStringLiteral("CODESIGN_TRUST_STORE")));
}

void TestCodeSigning::reportCannotBeForgedByTheBundlePath() {
    // A bundle sealed by another identity of the same trust store, in a folder whose name puts
    // the usual signer's name on a line of its own, ahead of the seal's signer lines.
    QTemporaryDir dir;
    const QString forged = QStringLiteral("X\nAuthority=") +
                           m_pki->signerDigitalSignature().commonName + QStringLiteral("\nY.app");
    const QString app = dir.filePath(forged);
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("2.0")));
    // Sealed by the non-repudiation signer, so a trusted report would show a different name from
    // the one planted in the path.
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
             QString());

    QString report;
    QCOMPARE(
        TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, m_pki->rootPemPath(), &report), 0);
    // The authorities still come only from the seal. A line forged by the path would have come
    // first and named the usual signer.
    QCOMPARE(authoritiesIn(report),
             (QStringList{m_pki->signerDigitalSignatureNonRepudiation().commonName,
                          m_pki->intermediate().commonName, m_pki->root().commonName}));
    // The tool prints the path's line break as the two characters backslash and n, so no line of
    // the report starts with Authority= because of the path.
    QVERIFY2(report.contains(QStringLiteral("X\\nAuthority=")), qPrintable(report));
}

void TestCodeSigning::controlCharacterPathsAreNotRead_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("line break forging the signer")
        << QStringLiteral("X\nAuthority=") + m_pki->signerDigitalSignature().commonName +
               QStringLiteral("\nY.app");
    QTest::newRow("carriage return") << QStringLiteral("A\rB.app");
    QTest::newRow("escape sequence") << QStringLiteral("A\x1b[2JB.app");
    QTest::newRow("delete") << QStringLiteral("A\x7f.app");
    // U+2028 is a Unicode line separator rather than an ASCII control character, and such names
    // are refused too.
    QTest::newRow("line separator") << QStringLiteral("A\u2028B.app");
}

void TestCodeSigning::controlCharacterPathsAreNotRead() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    // Later validateCodeSigning calls use the codesign tool with the root as trust store.
    TestBundles::useCodesign(m_pki->rootPemPath());
    const QString current = dir.filePath(QStringLiteral("Current.app"));
    const QString app = dir.filePath(name);
    QVERIFY(TestBundles::makeApp(current, QStringLiteral("1.0")));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("2.0")));
    // Both bundles carry valid seals, so the only thing wrong is the downloaded bundle's name.
    QCOMPARE(TestBundles::sign(current, m_pki->signerDigitalSignature(), *m_pki), QString());
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
             QString());
    // The error code must report an invalid file name, and its description must contain no raw
    // line break.
    try {
        AppUpdater::validateCodeSigning(Bundle(current), Bundle(app));
        QFAIL("a bundle path with control characters must not be read");
    } catch (const PlatformError& error) {
        QCOMPARE(error.code(), int(PlatformError::fileReadInvalidFileName));
        QVERIFY(!error.description().contains(u'\n'));
    }
}

void TestCodeSigning::resigningChangesTheSigner() {
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("A.app"));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("1")));
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignature(), *m_pki), QString());
    // The second signing replaces the first seal.
    QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
             QString());
    QString report;
    QCOMPARE(
        TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, m_pki->rootPemPath(), &report), 0);
    // The trailing line break makes this a whole-line match, not a prefix of some longer name.
    QVERIFY(report.contains(QStringLiteral("Authority=") +
                            m_pki->signerDigitalSignatureNonRepudiation().commonName + u'\n'));
}

void TestCodeSigning::onlyCodeSigningCertificatesSeal_data() {
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<int>("keyUsage");      // -1: no key usage extension
    QTest::addColumn<QString>("complaint"); // empty: the seal holds
    // These texts are substrings of both the tool's refusal to sign and its refusal to accept a
    // resealed bundle.
    const QString extendedUsage = QStringLiteral("its extended key usage lacks codeSigning");
    const QString keyUsage = QStringLiteral("its key usage lacks digitalSignature");
    QTest::newRow("code-signing extended usage")
        << QStringList{"extendedKeyUsage=codeSigning"} << 0x80 << "";
    QTest::newRow("code signing among other extended usages")
        << QStringList{"extendedKeyUsage=serverAuth,codeSigning"} << 0x80 << "";
    QTest::newRow("digital signature, no extended usages") << QStringList{} << 0x80 << "";
    // The trust store vouches for every one of these, each carrying the usual signer's name.
    QTest::newRow("TLS server certificate")
        << QStringList{"extendedKeyUsage=serverAuth", "subjectAltName=DNS:localhost"} << 0xA0
        << extendedUsage;
    QTest::newRow("e-mail signing certificate")
        << QStringList{"extendedKeyUsage=emailProtection"} << 0xC0 << extendedUsage;
    QTest::newRow("code signing without digital signature")
        << QStringList{"extendedKeyUsage=codeSigning"} << 0x40 << keyUsage;
    QTest::newRow("no key usage") << QStringList{} << -1 << keyUsage;
    QTest::newRow("certificate authority") << QStringList{"basicConstraints=critical,CA:TRUE"}
                                           << 0x84 << QStringLiteral("is a certificate authority");
}

void TestCodeSigning::onlyCodeSigningCertificatesSeal() {
    QFETCH(QStringList, extensions);
    QFETCH(int, keyUsage);
    QFETCH(QString, complaint);
    // Each row issues its own identity, named after the data tag with spaces turned into dashes
    // but carrying the usual signer's common name; a keyUsage of -1 becomes std::nullopt.
    const qmtest::PkiIdentity identity = m_pki->issueSigner(
        QStringLiteral("code-signing-%1")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')),
        m_pki->signerDigitalSignature().commonName,
        keyUsage < 0 ? std::nullopt : std::optional<int>(keyUsage),
        &m_pki->signerDigitalSignature(), extensions);
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(app, QStringLiteral("2.0")));

    // The tool seals with such a certificate only when it would accept the seal...
    const QString signing = TestBundles::sign(app, identity, *m_pki);
    if (complaint.isEmpty()) {
        QCOMPARE(signing, QString());
    } else {
        QVERIFY2(signing.contains(complaint), qPrintable(signing));
        // For a refused certificate, an accepted identity first produces a valid seal folder.
        // resealWith then swaps in a signature by the refused certificate over the same
        // CodeResources.
        QCOMPARE(TestBundles::sign(app, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
                 QString());
        QVERIFY(resealWith(app, identity, *m_pki));
    }

    // ...and a seal made without it does not speak for the certificate's name either.
    QString report;
    const int code =
        TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, m_pki->rootPemPath(), &report);
    if (complaint.isEmpty()) {
        QCOMPARE(code, 0);
        // value(0) gives an empty string when the report has no Authority= line, which would not
        // match.
        QCOMPARE(authoritiesIn(report).value(0), m_pki->signerDigitalSignature().commonName);
    } else {
        QCOMPARE(code, 1);
        QVERIFY2(report.contains(complaint), qPrintable(report));
        // A refused certificate's seal must name no signer at all.
        QVERIFY(!report.contains(QStringLiteral("Authority=")));
    }
}

void TestCodeSigning::sealHoldsAfterAUmaskTookBits_data() {
    QTest::addColumn<int>("umask");
    // Each umask is applied in the unpacking process, and the resulting modes must still pass the
    // seal.
    QTest::newRow("group and others lose writing") << 027;
    QTest::newRow("group and others lose everything") << 077;
}

void TestCodeSigning::sealHoldsAfterAUmaskTookBits() {
    // An ordinary user's tar applies the user's umask to every mode it unpacks; the seal
    // allows a mode fewer bits than sealed.
    QFETCH(int, umask);
    QTemporaryDir source;
    QTemporaryDir target;
    const QString sealed = source.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(sealed, QStringLiteral("2.0")));
    QCOMPARE(TestBundles::sign(sealed, m_pki->signerDigitalSignature(), *m_pki), QString());
    const QString archive = source.filePath(QStringLiteral("app.tar"));
    QProcess pack;
    // -C makes the archive paths start at the bundle name, so unpacking into target recreates the
    // bundle under the same name.
    pack.start(QStringLiteral("/usr/bin/tar"),
               {QStringLiteral("cf"), archive, QStringLiteral("-C"), source.path(),
                QStringLiteral("Quillmark DSC Signer.app")});
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    QProcess unpack;
    const mode_t mask = mode_t(umask);
    // The modifier runs in the child before tar starts, so only tar's umask changes and the test
    // process keeps its own.
    unpack.setChildProcessModifier([mask] { ::umask(mask); });
    // As an ordinary user's tar does by default; root's keeps the archive's modes.
    unpack.start(QStringLiteral("/usr/bin/tar"),
                 {QStringLiteral("xf"), archive, QStringLiteral("--no-same-permissions"),
                  QStringLiteral("-C"), target.path()});
    QVERIFY(unpack.waitForFinished());
    QCOMPARE(unpack.exitCode(), 0);

    const QString app = target.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    const QMap<QString, mode_t> before = modesIn(sealed);
    const QMap<QString, mode_t> after = modesIn(app);
    // Both copies must have the same entries, and every mode must equal the sealed mode with the
    // umask bits cleared; for example, 0755 under 027 becomes 0750.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        QCOMPARE(it.value(), before.value(it.key()) & ~mask);
        // Under 077 every entry must really have lost bits, so the case cannot pass on modes the
        // umask left unchanged.
        if (mask == 077) {
            QVERIFY2(it.value() != before.value(it.key()), qPrintable(it.key()));
        }
    }
    QString report;
    QCOMPARE(
        TestBundles::runCodesign({QStringLiteral("-dvvv"), app}, m_pki->rootPemPath(), &report), 0);
    // The narrowed copy still verifies and names the original signer.
    QCOMPARE(authoritiesIn(report).value(0), m_pki->signerDigitalSignature().commonName);
}

void TestCodeSigning::authorityFromReport_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("identity");
    QTest::newRow("first of several") << QByteArray("Executable=/x\nAuthority=Signer A\n"
                                                    "Authority=Issuing CA\nAuthority=Root\n")
                                      << true << "Signer A";
    // An empty name after Authority= still counts as found, so present with an empty identity
    // differs from none.
    QTest::newRow("empty authority is an identity")
        << QByteArray("Authority=\nAuthority=B\n") << true << "";
    QTest::newRow("only at the start of a line")
        << QByteArray("Note: Authority=Fake\nAuthority=Real\n") << true << "Real";
    QTest::newRow("empty lines skipped") << QByteArray("\n\nAuthority=X\n\n") << true << "X";
    QTest::newRow("trailing spaces kept") << QByteArray("Authority=X  \n") << true << "X  ";
    QTest::newRow("none") << QByteArray("Executable=/x\nFormat=app bundle\n") << false << "";
    // Bytes that are not valid UTF-8 give no identity at all rather than a mangled name.
    QTest::newRow("not UTF-8") << QByteArray("Authority=\xff\xfe\n") << false << "";
}

void TestCodeSigning::authorityFromReport() {
    QFETCH(QByteArray, report);
    QFETCH(bool, present);
    QFETCH(QString, identity);
    // The result is the text after the first line that starts with Authority=, or nothing.
    const std::optional<QString> result = CodeSigning::authorityFromReport(report);
    QCOMPARE(result.has_value(), present);
    if (present) {
        QCOMPARE(*result, identity);
    }
}

void TestCodeSigning::identitiesOfRealBundles() {
    QTemporaryDir dir;
    TestBundles::useCodesign(m_pki->rootPemPath());
    const QString a = dir.filePath(QStringLiteral("A.app"));
    const QString b = dir.filePath(QStringLiteral("B.app"));
    const QString c = dir.filePath(QStringLiteral("C.app"));
    const QString unsignedApp = dir.filePath(QStringLiteral("U.app"));
    for (const QString& app : {a, b, c, unsignedApp}) {
        // app.right(5) is the file name, such as A.app, used as the version text.
        QVERIFY(TestBundles::makeApp(app, app.right(5)));
    }
    QCOMPARE(TestBundles::sign(a, m_pki->signerDigitalSignature(), *m_pki), QString());
    QCOMPARE(TestBundles::sign(b, m_pki->signerDigitalSignature(), *m_pki), QString());
    QCOMPARE(TestBundles::sign(c, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
             QString());

    QCOMPARE(CodeSigning::codeSigningIdentity(Bundle(a)),
             std::optional<QString>(m_pki->signerDigitalSignature().commonName));
    // a and b share a signer and compare equal. c's different signer makes validateCodeSigning
    // return false rather than throw.
    QVERIFY(AppUpdater::validateCodeSigning(Bundle(a), Bundle(b)));
    QVERIFY(!AppUpdater::validateCodeSigning(Bundle(a), Bundle(c)));
    QVERIFY(CodeSigning::isCodeSigned(Bundle(a)));
    QVERIFY(!CodeSigning::isCodeSigned(Bundle(unsignedApp)));
    // Asking an unsigned bundle for its identity throws ProcessError, while isCodeSigned answers
    // false.
    QVERIFY_THROWS_EXCEPTION(ProcessError, CodeSigning::codeSigningIdentity(Bundle(unsignedApp)));
}

void TestCodeSigning::validateComparesExactTexts_data() {
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("downloaded");
    QTest::addColumn<QString>("outcome"); // "equal", "different" or "no identity"
    // Only the first Authority= line counts, so the extra issuer in the downloaded report changes
    // nothing.
    QTest::newRow("same") << QByteArray("Authority=Quillmark Ltd\n")
                          << QByteArray("Authority=Quillmark Ltd\nAuthority=Other CA\n") << "equal";
    QTest::newRow("both empty") << QByteArray("Authority=\n") << QByteArray("Authority=\n")
                                << "equal";
    // The comparison is exact: case and a trailing space both make the names differ.
    QTest::newRow("case differs") << QByteArray("Authority=Quillmark Ltd\n")
                                  << QByteArray("Authority=quillmark ltd\n") << "different";
    QTest::newRow("trailing space") << QByteArray("Authority=Quillmark Ltd\n")
                                    << QByteArray("Authority=Quillmark Ltd \n") << "different";
    QTest::newRow("downloaded names nobody") << QByteArray("Authority=Quillmark Ltd\n")
                                             << QByteArray("Format=app bundle\n") << "no identity";
    QTest::newRow("current names nobody")
        << QByteArray("Format=app bundle\n") << QByteArray("Authority=Quillmark Ltd\n")
        << "no identity";
}

void TestCodeSigning::validateComparesExactTexts() {
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, downloaded);
    QFETCH(QString, outcome);
    QTemporaryDir dir;
    // Uses no trust store and the script as the tool, so each bundle's report.txt becomes that
    // bundle's report.
    TestBundles::useCodesign(QString(), writeReportingTool(dir.path()));
    const std::pair<const char*, QByteArray> reports[] = {{"Current.app", current},
                                                          {"New.app", downloaded}};
    // The folders need no real bundle contents, because the script reads only report.txt.
    for (const auto& [name, report] : reports) {
        QDir().mkpath(dir.filePath(QLatin1String(name)));
        QFile file(dir.filePath(QLatin1String(name) + QStringLiteral("/report.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(report);
    }
    const Bundle currentBundle(dir.filePath(QStringLiteral("Current.app")));
    const Bundle downloadedBundle(dir.filePath(QStringLiteral("New.app")));
    // A report with no Authority= line on either side throws AppUpdaterError of kind
    // codeSigningIdentity rather than returning false.
    if (outcome == QLatin1String("no identity")) {
        try {
            AppUpdater::validateCodeSigning(currentBundle, downloadedBundle);
            QFAIL("a missing identity must fail");
        } catch (const AppUpdaterError& error) {
            QCOMPARE(error.kind(), AppUpdaterError::Kind::codeSigningIdentity);
        }
        return;
    }
    QCOMPARE(AppUpdater::validateCodeSigning(currentBundle, downloadedBundle),
             outcome == QLatin1String("equal"));
}

void TestCodeSigning::currentIdentityIsReadFirst() {
    // A downloaded bundle that turns out unsigned fails with the tool's error, not with a
    // missing identity; an unsigned current bundle fails before the downloaded one is read.
    QTemporaryDir dir;
    TestBundles::useCodesign(QString(), writeReportingTool(dir.path()));
    // Only Current.app gets a report, so the script treats New.app as unsigned.
    QDir().mkpath(dir.filePath(QStringLiteral("Current.app")));
    QDir().mkpath(dir.filePath(QStringLiteral("New.app")));
    QFile report(dir.filePath(QStringLiteral("Current.app/report.txt")));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write("Authority=Quillmark Ltd\n");
    report.close();
    try {
        AppUpdater::validateCodeSigning(Bundle(dir.filePath(QStringLiteral("Current.app"))),
                                        Bundle(dir.filePath(QStringLiteral("New.app"))));
        QFAIL("an unsigned download must fail");
    } catch (const ProcessError& error) {
        // standardError() holds the script's complaint, which starts with the unsigned bundle's
        // path.
        QVERIFY(error.standardError()->contains(QStringLiteral("New.app")));
    }
    // With the arguments swapped, the unsigned bundle is now the current one. The same complaint
    // shows it was read and failed before the other bundle's valid report was used.
    try {
        AppUpdater::validateCodeSigning(Bundle(dir.filePath(QStringLiteral("New.app"))),
                                        Bundle(dir.filePath(QStringLiteral("Current.app"))));
        QFAIL("an unsigned current bundle must fail");
    } catch (const ProcessError& error) {
        QVERIFY(error.standardError()->contains(QStringLiteral("New.app")));
    }
}

QTEST_GUILESS_MAIN(TestCodeSigning)
#include "tst_CodeSigning.moc"
