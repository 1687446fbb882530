/*
 * Tests the X.509 reading module two ways: loaded directly from a path, and as the program sees it
 * when the process's own module cannot be found. initTestCase builds the shared PKI and points the
 * main bundle at an empty temporary directory, and every slot after it relies on that. loading
 * checks each data row for either a working reader or the start of an error. The last two slots
 * check that reading a certificate and listing a token both fail with the same missing-module
 * reason.
 */
#include "Bundle.h"
#include "Certificate.h"
#include "PKCS11ValidationError.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBSigningManager.h"
#include "X509ReadingModule.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace qmtest;

// The program reads certificates through the X.509 module, loaded on the first certificate.
// This process's bundle has no module, so the process's shared module is the missing one
// throughout; the module itself is loaded from the build's bundle by path.
class TestX509ReadingModule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loading_data();
    void loading();
    void readingWithoutModuleThrowsItsReason();
    void listingWithoutModuleIsATokenError();

private:
    // Set as the main bundle path in initTestCase; it must outlive every slot, since it is removed
    // when the test object is destroyed.
    QTemporaryDir m_bundle;
};

namespace {

// Only this prefix is compared, because the text after the colon depends on why loading failed.
const QString kMissing = QStringLiteral("the X.509 reading module cannot be loaded: ");

// Converts to the byte-vector form that the reader and Certificate::fromDer take; an empty array
// gives an empty vector.
std::vector<unsigned char> bytes(const QByteArray& data) {
    return {data.cbegin(), data.cend()};
}

} // namespace

void TestX509ReadingModule::initTestCase() {
    // The shared PKI is first requested here, before any slot uses it.
    TestPki::shared();
    // Gives the directory a bundle layout with no Frameworks folder, so no module can be found
    // inside it.
    QVERIFY(QDir(m_bundle.path()).mkpath(QStringLiteral("Contents/MacOS")));
    Bundle::setMainBundlePath(m_bundle.path());
}

void TestX509ReadingModule::loading_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("errorStart");

    const QString frameworks = QStringLiteral(QM_TEST_BUNDLE_DIR "/Contents/Frameworks/");
    // An empty errorStart marks the success row, and loading() branches on it.
    QTest::newRow("the module") << frameworks + QStringLiteral("QuillmarkX509.so") << QString();
    QTest::newRow("no file") << frameworks + QStringLiteral("NoSuchModule.so") << kMissing;
    QTest::newRow("not a shared object")
        << QStringLiteral(QM_TEST_SOURCE_DIR "/README.md") << kMissing;
    // A real shared object that lacks the reader's entry point gets its own message, beginning
    // with its path rather than kMissing.
    QTest::newRow("another module")
        << frameworks + QStringLiteral("QuillmarkPdfSigning.so")
        << frameworks + QStringLiteral("QuillmarkPdfSigning.so is not the X.509 reading module "
                                       "(no quillmarkX509Reader)");
}

void TestX509ReadingModule::loading() {
    QFETCH(QString, path);
    QFETCH(QString, errorStart);

    // Loading happens in the constructor: on failure reader() is null and errorText() holds the
    // reason.
    const X509ReadingModule module(path);
    if (!errorStart.isEmpty()) {
        QVERIFY(!module.reader());
        QVERIFY2(module.errorText().startsWith(errorStart), qPrintable(module.errorText()));
        return;
    }
    QVERIFY2(module.reader(), qPrintable(module.errorText()));
    // The module's reader reads what the kit reads, and refuses what is not a certificate.
    const PkiIdentity& signer = TestPki::shared().signerDigitalSignature();
    const auto parsed = module.reader()->read(bytes(signer.certDer));
    QVERIFY(parsed);
    QCOMPARE(QString::fromStdString(parsed->subjectCN), signer.commonName);
    QCOMPARE(parsed->keyUsage, signer.keyUsage);
    QCOMPARE(parsed->der, bytes(signer.certDer));
    // Dropping the last byte truncates the DER, and the reader must refuse it rather than return a
    // partial certificate.
    QVERIFY(!module.reader()->read(bytes(signer.certDer.chopped(1))));
    // The encoder splits its output into CRLF-separated lines; with those removed it must match
    // Qt's unbroken Base64 of the same bytes.
    QCOMPARE(QByteArray::fromStdString(module.reader()->encodeBase64Lines(bytes(signer.certDer)))
                 .replace("\r\n", ""),
             signer.certDer.toBase64());
}

void TestX509ReadingModule::readingWithoutModuleThrowsItsReason() {
    const QByteArray der = TestPki::shared().signerDigitalSignature().certDer;
    try {
        // With no module in the main bundle this must throw, so reaching QFAIL means the reader
        // was somehow found.
        tokenkit::Certificate::fromDer(bytes(der));
        QFAIL("a certificate was read without the reader");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(kMissing), error.what());
    }
}

void TestX509ReadingModule::listingWithoutModuleIsATokenError() {
    // Without the reader the token's certificates cannot be told apart: an error to show, not
    // an empty list.
    TemporaryToken token;
    // The import must succeed first, so a failure below comes from reading certificates and not
    // from an empty token.
    QVERIFY2(token.importTestPki(TestPki::shared()), qPrintable(token.errorText()));
    USBSigningManager manager;
    try {
        // This is the token's own module path, not the X.509 reading module.
        manager.loginAndListCertificates(TemporaryToken::modulePath(), TemporaryToken::kUserPin);
        QFAIL("the listing did not fail");
    } catch (const PKCS11ValidationError& error) {
        // The missing reader must show up as a token error that carries the same kMissing-prefixed
        // reason.
        QCOMPARE(error.kind(), PKCS11ValidationError::Kind::tokenFailedWithError);
        QVERIFY2(error.errorDescription().startsWith(kMissing),
                 qPrintable(error.errorDescription()));
    }
}

QTEST_GUILESS_MAIN(TestX509ReadingModule)
#include "tst_X509ReadingModule.moc"
