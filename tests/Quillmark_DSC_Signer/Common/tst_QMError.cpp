/*
 * Tests QMError, the error type built from HTTP errors and from named constructors. It covers the
 * numbering of QMErrorType, how fromError picks a kind and a message from an HTTPError's code, the
 * default and factory constructors, the shared no-network object and throwing it as a
 * std::exception. Messages are looked up in the main bundle's string table, so initTestCase points
 * the bundle at the test bundle first, and QMErrorType is declared a metatype so it can be a data
 * column.
 */
#include "Bundle.h"
#include "HTTPError.h"
#include "QMError.h"

#include <QTest>

Q_DECLARE_METATYPE(QMErrorType)

class TestQMError : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void kindNumbering_data();
    void kindNumbering();
    void fromErrorByCode_data();
    void fromErrorByCode();
    void constructors();
    void noNetworkErrorIsOneObject();
    void throwsAsException();
};

void TestQMError::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

// The rows take valid raw values up to 13 and the two just outside, 14 and -1, which must give an
// empty optional; the kind column is ignored in those two rows.
void TestQMError::kindNumbering_data() {
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QMErrorType>("kind");
    QTest::newRow("0") << qint64(0) << true << QMErrorType::generalError;
    QTest::newRow("2") << qint64(2) << true << QMErrorType::timeOut;
    QTest::newRow("3") << qint64(3) << true << QMErrorType::cancelled;
    QTest::newRow("7") << qint64(7) << true << QMErrorType::dataParsingError;
    QTest::newRow("8") << qint64(8) << true << QMErrorType::noNetworkError;
    QTest::newRow("12") << qint64(12) << true << QMErrorType::badRequest;
    QTest::newRow("13") << qint64(13) << true << QMErrorType::cancel;
    QTest::newRow("14") << qint64(14) << false << QMErrorType::generalError;
    QTest::newRow("-1") << qint64(-1) << false << QMErrorType::generalError;
}

void TestQMError::kindNumbering() {
    QFETCH(qint64, raw);
    QFETCH(bool, valid);
    QFETCH(QMErrorType, kind);
    const auto made = qmErrorTypeFromRawValue(raw);
    QCOMPARE(made.has_value(), valid);
    if (valid) {
        QCOMPARE(*made, kind);
        // Casting back must give the raw value again, so each enumerator's number is its raw
        // value.
        QCOMPARE(static_cast<qint64>(*made), raw);
    }
}

void TestQMError::fromErrorByCode_data() {
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QMErrorType>("kind");
    QTest::addColumn<QString>("message");
    // The not-connected and cancelled codes map to their own kinds but keep the HTTPError's text,
    // while the timed-out code takes the localised message.
    QTest::newRow("not connected keeps its text")
        << qint64(-1009) << QMErrorType::noNetworkError << "client text";
    QTest::newRow("cancelled keeps its text")
        << qint64(-999) << QMErrorType::cancelled << "client text";
    QTest::newRow("timed out takes the localised text")
        << qint64(-1001) << QMErrorType::timeOut
        << Bundle::main().localizedString("sign.mobile.error.timeout");
    // Codes with no kind of their own become generalError and keep the client's text.
    QTest::newRow("certificate untrusted")
        << qint64(-1202) << QMErrorType::generalError << "client text";
    QTest::newRow("token case number") << qint64(1) << QMErrorType::generalError << "client text";
}

void TestQMError::fromErrorByCode() {
    QFETCH(qint64, code);
    QFETCH(QMErrorType, kind);
    QFETCH(QString, message);
    const QMErrorPtr error = QMError::fromError(HTTPError{"client text", code});
    QCOMPARE(error->errorType(), kind);
    QCOMPARE(error->localizedDescription(), message);
    // The code is passed through unchanged whatever kind is chosen.
    QCOMPARE(error->errorCode(), code);
    // If the lookup returned the key unchanged, the timed-out row would compare equal without the
    // table being used.
    QVERIFY(message != "sign.mobile.error.timeout"); // the string table has the text
}

void TestQMError::constructors() {
    // A default QMError is a generalError with empty text and code 0.
    const QMError plain;
    QCOMPARE(plain.errorType(), QMErrorType::generalError);
    QVERIFY(plain.localizedDescription().isEmpty());
    QCOMPARE(plain.errorCode(), 0);

    const Bundle& b = Bundle::main();
    QCOMPARE(QMError::generalError()->localizedDescription(),
             b.localizedString("sign.mobile.error.somethingWentWrong"));
    QCOMPARE(QMError::dataParsingError()->errorType(), QMErrorType::dataParsingError);
    QCOMPARE(QMError::dataParsingError()->localizedDescription(),
             b.localizedString("sign.mobile.error.dataError"));
    // A message given to the factory replaces the table's text.
    QCOMPARE(QMError::dataParsingError(QString("given"))->localizedDescription(), QString("given"));
    // Each call makes a new object.
    QVERIFY(QMError::generalError() != QMError::generalError());
}

void TestQMError::noNetworkErrorIsOneObject() {
    // Unlike generalError, noNetworkError hands back the same object on every call; it has code 0
    // and the no-internet text.
    const QMErrorPtr first = QMError::noNetworkError();
    QCOMPARE(first.get(), QMError::noNetworkError().get());
    QCOMPARE(first->errorType(), QMErrorType::noNetworkError);
    QCOMPARE(first->errorCode(), 0);
    QCOMPARE(first->localizedDescription(),
             Bundle::main().localizedString("sign.mobile.alert.noInternetConnection"));
}

void TestQMError::throwsAsException() {
    try {
        throw QMError(QString::fromUtf8("Jeton non détecté"), QMErrorType::generalError, 1);
    } catch (const std::exception& e) {
        // what() must return the message as UTF-8, so the accented characters come back intact.
        QCOMPARE(QString::fromUtf8(e.what()), QString::fromUtf8("Jeton non détecté"));
    }
}

QTEST_GUILESS_MAIN(TestQMError)
#include "tst_QMError.moc"
