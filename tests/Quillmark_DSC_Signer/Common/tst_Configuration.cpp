/*
 * Tests that a configuration override written to the user settings file replaces the value in the
 * bundle's QMConfiguration map, and that a write that cannot reach the disk is reported with the
 * file's path while the earlier value stays in effect. initTestCase points the main bundle at the
 * test bundle and sets the organisation name before any QSettings is built. init then empties the
 * default settings before every test function, so each starts from the bundle's values. The fault
 * test breaks the settings file through a SettingsFolder, checks two failed writes, repairs the
 * file and then checks that a later write lands.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "FileAccessPrivileges.h"
#include "SettingsFolder.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

namespace {
const QString kKey = QStringLiteral("SupportEmail");
// The key as it appears in the file when read back through onDisk, one group below kKey.
const QString kStoredKey = QStringLiteral("Configuration/SupportEmail");
} // namespace

class TestConfiguration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void overrideReplacesTheBundleValue_data();
    void overrideReplacesTheBundleValue();
    void overrideThatDoesNotReachTheDiskIsReported_data();
    void overrideThatDoesNotReachTheDiskIsReported();
};

void TestConfiguration::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    // The default QSettings location is derived from the organisation name, so it must be set
    // before init constructs one.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmark"));
}

void TestConfiguration::init() {
    QSettings settings;
    // Clearing and syncing removes overrides left by an earlier row or test function from the file
    // itself, not just from this object.
    settings.clear();
    settings.sync();
}

void TestConfiguration::overrideReplacesTheBundleValue_data() {
    // The settings file keeps some values in another form than they were given in; each still
    // counts as stored.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("asList");
    QTest::newRow("text") << QVariant(QStringLiteral("a@b.example")) << QStringList{"a@b.example"};
    QTest::newRow("empty text") << QVariant(QString()) << QStringList{};
    QTest::newRow("list of two") << QVariant(QStringList{"x.example", "y.example"})
                                 << QStringList{"x.example", "y.example"};
    QTest::newRow("list of one") << QVariant(QStringList{"x.example"}) << QStringList{"x.example"};
    QTest::newRow("empty list") << QVariant(QStringList{}) << QStringList{};
}

void TestConfiguration::overrideReplacesTheBundleValue() {
    QFETCH(QVariant, value);
    QFETCH(QStringList, asList);
    // With the settings cleared, the value seen must be the one shipped in the bundle.
    const QVariant shipped = Configuration::value(kKey);
    QCOMPARE(shipped, Bundle::main().infoValue("QMConfiguration").toMap().value(kKey));

    QString why;
    QVERIFY2(Configuration::setOverride(kKey, value, &why), qPrintable(why));
    // Read back as a list, a single text becomes a one-element list and an empty text becomes an
    // empty list.
    QCOMPARE(Configuration::stringList(kKey), asList);
}

void TestConfiguration::overrideThatDoesNotReachTheDiskIsReported_data() {
    QTest::addColumn<qmtest::SettingsFault>("fault");
    QTest::newRow("read-only file") << qmtest::SettingsFault::ReadOnlyFile;
    QTest::newRow("file is a folder") << qmtest::SettingsFault::FileIsAFolder;
}

void TestConfiguration::overrideThatDoesNotReachTheDiskIsReported() {
    QFETCH(qmtest::SettingsFault, fault);
    if (!qmtest::SettingsFolder::stopsRoot(fault)) {
        QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    }
    qmtest::SettingsFolder settings;
    QVERIFY(settings.isValid());
    QString expected = Configuration::string(kKey); // the bundle's
    // In the FileIsAFolder row no first override is written, so the bundle value stays expected
    // and, after repair, the file holds an empty value for the key.
    if (fault != qmtest::SettingsFault::FileIsAFolder) {
        QVERIFY(Configuration::setOverride(kKey, QStringLiteral("first@quillmark.example")));
        expected = QStringLiteral("first@quillmark.example");
    }
    QVERIFY(settings.introduce(fault));
    // A failing QVERIFY returns from the function early, and the guard then still repairs the
    // settings file; on success the guard is dismissed and repair is called by hand.
    auto repair = qScopeGuard([&] { settings.repair(); });

    // The second attempt meets what Qt's cache of the file kept from the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QString why;
        QVERIFY2(
            !Configuration::setOverride(kKey, QStringLiteral("second@quillmark.example"), &why),
            qPrintable(QStringLiteral("attempt %1 passed as stored").arg(attempt)));
        // The reason must name the user settings file.
        QVERIFY2(why.contains(settings.userFile()), qPrintable(why));
        // A rejected write leaves the last value that did reach the disk, or the bundle's, in
        // effect.
        QCOMPARE(Configuration::string(kKey), expected);
    }

    repair.dismiss();
    settings.repair();
    const std::optional<QVariant> onDisk = settings.onDisk(kStoredKey);
    QVERIFY(onDisk);
    QCOMPARE(onDisk->toString(),
             fault == qmtest::SettingsFault::FileIsAFolder ? QString() : expected);
    // Once the file is repaired, a new override is stored and can be read straight from the disk.
    QVERIFY(Configuration::setOverride(kKey, QStringLiteral("third@quillmark.example")));
    QCOMPARE(settings.onDisk(kStoredKey)->toString(), QStringLiteral("third@quillmark.example"));
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_Configuration.moc"
