/*
 * Replays every file under fuzz/corpus/<name> and fuzz/regressions/<name> through the run function
 * of the harness it belongs to. The rows are built by scanning those folders below QM_FUZZ_DIR
 * when the data function runs. everyHarnessHasSeeds requires at least one corpus file per harness,
 * and replay calls each harness's setUp once, before that harness's first input. A broken property
 * ends the whole process, so the failing input is named by the data tag of the last row started.
 */
#include "FuzzHarness.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <set>

namespace {

// A harness must be listed here to be replayed, and its name picks the corpus and regressions
// folders.
const qmfuzz::Harness* const kHarnesses[] = {
    &qmfuzz::deepLinkHarness(),         &qmfuzz::serviceReplyHarness(),
    &qmfuzz::moduleListHarness(),       &qmfuzz::pdfInputHarness(),
    &qmfuzz::updateJsonHarness(),       &qmfuzz::codesignSealHarness(),
    &qmfuzz::tokenCertificateHarness(),
};

QString fuzzDir() {
    return QStringLiteral(QM_FUZZ_DIR);
}

// Only plain files, sorted by name, so the rows come in a stable order. A missing folder gives an
// empty list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Every seed and every input that once crashed a harness, through the harness's own entry:
// the fuzzers' findings stay fixed without a fuzzer at hand.
class TestFuzzReplay : public QObject {
    Q_OBJECT
private slots:
    void everyHarnessHasSeeds_data();
    void everyHarnessHasSeeds();
    void replay_data();
    void replay();
};

void TestFuzzReplay::everyHarnessHasSeeds_data() {
    QTest::addColumn<QString>("name");
    for (const qmfuzz::Harness* harness : kHarnesses) {
        QTest::newRow(harness->name) << QString::fromLatin1(harness->name);
    }
}

// Only the corpus is required to be non-empty; a harness's regressions folder may be empty or
// absent.
void TestFuzzReplay::everyHarnessHasSeeds() {
    QFETCH(QString, name);
    QVERIFY2(!filesIn(fuzzDir() + QStringLiteral("/corpus/") + name).isEmpty(),
             qPrintable(QStringLiteral("no seeds in fuzz/corpus/") + name));
}

void TestFuzzReplay::replay_data() {
    QTest::addColumn<int>("harness");
    QTest::addColumn<QString>("path");
    // Rows store the harness as an index into kHarnesses, since the data column is a plain int.
    for (int i = 0; i < int(std::size(kHarnesses)); ++i) {
        const QString name = QString::fromLatin1(kHarnesses[i]->name);
        for (const QString& kind : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
            const QString folder = fuzzDir() + u'/' + kind + u'/' + name;
            for (const QString& file : filesIn(folder)) {
                const QString tag = kind + u'/' + name + u'/' + file;
                QTest::newRow(qPrintable(tag)) << i << folder + u'/' + file;
            }
        }
    }
}

void TestFuzzReplay::replay() {
    QFETCH(int, harness);
    QFETCH(QString, path);
    // The set is static, so it lives across rows. insert(...).second is true only the first time
    // an index appears, which makes setUp run exactly once per harness in this process.
    static std::set<int> ready;
    const qmfuzz::Harness& entry = *kHarnesses[harness];
    if (ready.insert(harness).second) {
        entry.setUp();
    }
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray input = file.readAll();
    // A broken property aborts the process; the data tag above names the input.
    entry.run(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
}

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_FuzzReplay.moc"
