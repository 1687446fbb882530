#include "CertificateParsing.h"
#include "TestPki.h"

#include <QTest>

using qmtest::PkiIdentity;
using qmtest::TestPki;
using tokenkit::detail::CertificateParsing;

namespace {

std::vector<unsigned char> bytes(const QByteArray& value) {
    return std::vector<unsigned char>(value.begin(), value.end());
}

} // namespace

Q_DECLARE_METATYPE(CertificateParsing::Where)

class TestCertificateParsing : public QObject {
    Q_OBJECT
private slots:
    void resultsKeepTheOrderGiven_data();
    void resultsKeepTheOrderGiven();
    void nothingGivenGivesNothing();
    void droppedWithWorkPending();
};

void TestCertificateParsing::resultsKeepTheOrderGiven_data() {
    QTest::addColumn<CertificateParsing::Where>("where");
    QTest::newRow("second thread") << CertificateParsing::Where::SecondThread;
    // What a listing falls back to when no thread can be started.
    QTest::newRow("caller's thread") << CertificateParsing::Where::CallerThread;
}

// Good and bad certificates mixed, more than the worker can have read by the time they are all
// given: each result stands where its DER was given.
void TestCertificateParsing::resultsKeepTheOrderGiven() {
    QFETCH(CertificateParsing::Where, where);
    const TestPki& pki = TestPki::shared();
    const std::vector<const PkiIdentity*> identities{
        &pki.signerDigitalSignature(), &pki.signerDigitalSignatureNonRepudiation(),
        &pki.signerNonRepudiation(), &pki.signerWithoutKeyUsage(), &pki.signerWithoutTokenKey()};
    const QByteArray der = pki.signerDigitalSignature().certDer;
    const std::vector<QByteArray> bad{QByteArray(), QByteArray("not DER"), der.left(20),
                                      der + QByteArray(1, '\0')};

    CertificateParsing parsing(where);
    std::vector<QString> expected; // empty: refused
    for (int i = 0; i < 600; ++i) {
        if (i % 3 == 2) {
            parsing.add(bytes(bad[size_t(i) % bad.size()]));
            expected.emplace_back();
        } else {
            const PkiIdentity& identity = *identities[size_t(i) % identities.size()];
            parsing.add(bytes(identity.certDer));
            expected.push_back(identity.commonName);
        }
    }
    const auto results = parsing.finish();
    QCOMPARE(results.size(), expected.size());
    for (size_t i = 0; i < results.size(); ++i) {
        QCOMPARE(results[i].has_value(), !expected[i].isEmpty());
        if (results[i])
            QCOMPARE(QString::fromStdString(results[i]->subjectCN()), expected[i]);
    }
}

void TestCertificateParsing::nothingGivenGivesNothing() {
    CertificateParsing parsing;
    QVERIFY(parsing.finish().empty());
}

// A listing that fails half-way drops its parsing with work still queued: that must neither
// wait for the queue nor leave the worker running (the sanitised build reports leaks).
void TestCertificateParsing::droppedWithWorkPending() {
    const QByteArray der = TestPki::shared().signerDigitalSignature().certDer;
    for (int round = 0; round < 20; ++round) {
        CertificateParsing parsing;
        for (int i = 0; i < 200; ++i)
            parsing.add(bytes(der));
    }
}

QTEST_GUILESS_MAIN(TestCertificateParsing)
#include "tst_CertificateParsing.moc"
