/*
 * Checks that qmErrorFromToken turns each PKCS11ValidationError kind into a general error whose
 * code and text match its row. The row's which indexes the errors array, so the data rows and that
 * array must stay in the same order. initTestCase sets the main bundle path to the test bundle
 * before any row runs.
 */
#include "Bundle.h"
#include "TokenError.h"

#include <QTest>

class TestTokenError : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fromTokenError_data();
    void fromTokenError();
};

void TestTokenError::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

void TestTokenError::fromTokenError_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");
    // The token-failure row expects the token's own text as its message, while every other row
    // expects a fixed sentence.
    QTest::newRow("token failed with text") << 0 << qint64(0) << "C_Login: CKR_DEVICE_ERROR";
    QTest::newRow("no occupied slots") << 1 << qint64(1) << "USB Token not detected.";
    QTest::newRow("invalid PIN") << 2 << qint64(2) << "Incorrect PIN. User login failed.";
    QTest::newRow("PDF signing failed") << 3 << qint64(3) << "Unknown Error. Pdf signing failed.";
    QTest::newRow("invalid certificate") << 4 << qint64(4) << "Invalid certificate";
    QTest::newRow("invalid input data") << 5 << qint64(5) << "Invalid input data";
}

void TestTokenError::fromTokenError() {
    QFETCH(int, which);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    // The array is rebuilt in each row. Adding a kind means adding a row and an entry at the same
    // position, or the row compares against the wrong error.
    const PKCS11ValidationError errors[] = {
        PKCS11ValidationError::tokenFailedWithError("C_Login: CKR_DEVICE_ERROR"),
        PKCS11ValidationError::noOccupiedSlots(),
        PKCS11ValidationError::invalidPin(),
        PKCS11ValidationError::pdfSignFailed(),
        PKCS11ValidationError::invalidCertificate(),
        PKCS11ValidationError::invalidInputData(),
    };
    // In every row, which and code hold the same number, so the expected code is the kind's
    // position in this array.
    const QMErrorPtr error = qmErrorFromToken(errors[which]);
    // Token case numbers are small, so none is read as a transfer code.
    QCOMPARE(error->errorType(), QMErrorType::generalError);
    QCOMPARE(error->errorCode(), code);
    QCOMPARE(error->localizedDescription(), message);
}

QTEST_GUILESS_MAIN(TestTokenError)
#include "tst_TokenError.moc"
