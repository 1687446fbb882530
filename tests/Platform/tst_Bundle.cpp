#include "Bundle.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class TestBundle : public QObject {
    Q_OBJECT
private slots:
    void readsInfoDictionaryAndPaths();
    void localizedStringFallsBackToKey();
    void picksPreferredLocalization();
    void builtBundleHasIdentityAndStrings();
};

void TestBundle::readsInfoDictionaryAndPaths() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    writeFile(app + "/Contents/Info.plist",
              PropertyList::writeXml(QVariantMap{{"CFBundleIdentifier", "org.example.demo"},
                                                 {"CFBundleShortVersionString", "2.3.4"},
                                                 {"CFBundleVersion", "77"},
                                                 {"CFBundleExecutable", "Demo"}}));
    Bundle bundle(app + "/");
    QCOMPARE(bundle.identifier(), QString("org.example.demo"));
    QCOMPARE(bundle.shortVersion(), QString("2.3.4"));
    QCOMPARE(bundle.buildNumber(), QString("77"));
    QCOMPARE(bundle.executablePath(), app + "/Contents/MacOS/Demo");
    QCOMPARE(bundle.builtInPlugInsPath(), app + "/Contents/PlugIns");
    QVERIFY(!bundle.infoValue("Missing").isValid());
}

void TestBundle::localizedStringFallsBackToKey() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings",
              PropertyList::writeXml(QVariantMap{{"sign.mobile.common.ok", "OK"}}));
    Bundle bundle(app);
    QCOMPARE(bundle.localizedString("sign.mobile.common.ok"), QString("OK"));
    QCOMPARE(bundle.localizedString("sign.mobile.nothing.here"),
             QString("sign.mobile.nothing.here"));

    // A bundle with no string table at all still answers with the key.
    Bundle bare(dir.path() + "/Nothing.app");
    QCOMPARE(bare.localizedString("sign.mobile.common.ok"), QString("sign.mobile.common.ok"));
}

void TestBundle::picksPreferredLocalization() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings",
              PropertyList::writeXml(QVariantMap{{"k", "English"}}));
    writeFile(app + "/Contents/Resources/de.lproj/Localizable.strings",
              PropertyList::writeXml(QVariantMap{{"k", "Deutsch"}}));
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(Bundle(app).localizedString("k"), QString("Deutsch"));
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    QCOMPARE(Bundle(app).localizedString("k"), QString("English")); // development region
    QLocale::setDefault(saved);
    QCOMPARE(Bundle(app).localizations().size(), 2);
}

void TestBundle::builtBundleHasIdentityAndStrings() {
    Bundle built(QStringLiteral(QM_TEST_BUNDLE_DIR));
    QVERIFY(!built.identifier().isEmpty());
    QVERIFY(!built.shortVersion().isEmpty());
    QVERIFY(!built.buildNumber().isEmpty());
    QVERIFY(QFileInfo(built.executablePath()).isExecutable());
    QCOMPARE(built.localizedString("sign.mobile.common.ok"), QString("OK"));
}

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_Bundle.moc"
