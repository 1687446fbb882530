/*
 * Checks Bundle against app folders built in temporary directories. Each test writes an Info.plist
 * or Localizable.strings with PropertyList::writeXml through writeFile, constructs a Bundle on the
 * folder and compares what it reports. One test instead reads the bundle made for the test run,
 * named by QM_TEST_BUNDLE_DIR. The hostile rows replace Info.plist with links, a FIFO, a folder,
 * an oversized file or a deeply nested file. In each of them the identifier must be empty and
 * infoError must name the path and the reason.
 */
#include "Bundle.h"
#include "PropertyList.h"
#include "PropertyListBytes.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Creates missing parent folders first, so callers can name a file deep inside a .app tree that
// does not exist yet; a failing QVERIFY here returns only from this helper, while the failure is
// still recorded for the test.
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
    void readsInfoPlistOnlyWhenAsked();
    void hostileInfoPlistGivesNoInfo_data();
    void hostileInfoPlistGivesNoInfo();
};

void TestBundle::readsInfoDictionaryAndPaths() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    writeFile(app + "/Contents/Info.plist",
              PropertyList::writeXml(QVariantMap{{"CFBundleIdentifier", "org.example.demo"},
                                                 {"CFBundleShortVersionString", "2.3.4"},
                                                 {"CFBundleVersion", "77"},
                                                 {"CFBundleExecutable", "Demo"}}));
    // The path is given with a trailing slash, and the comparisons below expect no doubled slash
    // in the derived paths.
    Bundle bundle(app + "/");
    QCOMPARE(bundle.identifier(), QString("org.example.demo"));
    QCOMPARE(bundle.shortVersion(), QString("2.3.4"));
    QCOMPARE(bundle.buildNumber(), QString("77"));
    // CFBundleExecutable "Demo" becomes Contents/MacOS/Demo, while the PlugIns path needs no key
    // in Info.plist.
    QCOMPARE(bundle.executablePath(), app + "/Contents/MacOS/Demo");
    QCOMPARE(bundle.builtInPlugInsPath(), app + "/Contents/PlugIns");
    // A key that is absent gives an invalid QVariant, not an empty string.
    QVERIFY(!bundle.infoValue("Missing").isValid());
}

void TestBundle::localizedStringFallsBackToKey() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    writeFile(app + "/Contents/Resources/en.lproj/Localizable.strings",
              PropertyList::writeXml(QVariantMap{{"sign.mobile.common.ok", "OK"}}));
    // This bundle has only the en.lproj table and no Info.plist at all.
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
    // The default locale is global to the process, so it is saved here and restored below so that
    // later tests see the original.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Each lookup builds a new Bundle after the locale changes, so the result does not depend on
    // when a Bundle reads the locale.
    QCOMPARE(Bundle(app).localizedString("k"), QString("Deutsch"));
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    QCOMPARE(Bundle(app).localizedString("k"), QString("English")); // development region
    QLocale::setDefault(saved);
    // Both .lproj folders count, whatever the current locale is.
    QCOMPARE(Bundle(app).localizations().size(), 2);
}

void TestBundle::builtBundleHasIdentityAndStrings() {
    // The values differ from build to build, so only their presence is checked.
    Bundle built(QStringLiteral(QM_TEST_BUNDLE_DIR));
    QVERIFY(!built.identifier().isEmpty());
    QVERIFY(!built.shortVersion().isEmpty());
    QVERIFY(!built.buildNumber().isEmpty());
    QVERIFY(QFileInfo(built.executablePath()).isExecutable());
    QCOMPARE(built.localizedString("sign.mobile.common.ok"), QString("OK"));
}

void TestBundle::readsInfoPlistOnlyWhenAsked() {
    // A downloaded bundle is handed to its seal check before anything in it is trusted.
    QTemporaryDir dir;
    const QString app = dir.path() + "/Demo.app";
    // The Bundle is created before its Info.plist exists; the identifier comes out right only if
    // the file is read when first asked for, not at construction.
    const Bundle bundle(app);
    writeFile(app + "/Contents/Info.plist",
              PropertyList::writeXml(QVariantMap{{"CFBundleIdentifier", "org.example.later"}}));
    // The copy is taken before any query, and it must report the same identifier as the original.
    const Bundle copy = bundle;
    QCOMPARE(bundle.identifier(), QString("org.example.later"));
    QCOMPARE(copy.identifier(), QString("org.example.later"));
    // A successful read leaves infoError empty.
    QCOMPARE(bundle.infoError(), QString());
}

void TestBundle::hostileInfoPlistGivesNoInfo_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "cannot be read: it is a symbolic link";
    QTest::newRow("link to /dev/ptmx") << "ptmx"
                                       << "cannot be read: it is a symbolic link";
    QTest::newRow("link to a good Info.plist") << "link"
                                               << "cannot be read: it is a symbolic link";
    QTest::newRow("FIFO") << "fifo"
                          << "cannot be read: it is a FIFO";
    QTest::newRow("folder") << "folder"
                            << "cannot be read: it is a folder";
    // The padding value alone is maximumSize bytes, so the key and the XML markup push the file
    // past the limit.
    QTest::newRow("larger than a property list may be")
        << "large"
        << "cannot be read: it is larger than 4194304 bytes";
    QTest::newRow("nested 30 000 arrays deep")
        << "deep"
        << "is not a property list: it is nested deeper than 32 levels";
}

// Each would block the reader for ever, fill memory without end, or crash the parser.
void TestBundle::hostileInfoPlistGivesNoInfo() {
    QFETCH(QString, shape);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString app = dir.path() + "/Hostile.app";
    const QString plist = app + "/Contents/Info.plist";
    QVERIFY(QDir().mkpath(app + "/Contents"));
    // symlink and mkfifo take native file name bytes, so the paths go through QFile::encodeName.
    const QByteArray path = QFile::encodeName(plist);
    const QByteArray good = QFile::encodeName(dir.path() + "/Good.plist");
    if (shape == "zero" || shape == "ptmx") {
        QCOMPARE(::symlink(shape == "zero" ? "/dev/zero" : "/dev/ptmx", path.constData()), 0);
    } else if (shape == "link") {
        // Even a link to a valid plist is refused, so the refusal rests on the link itself and not
        // on what it points to.
        writeFile(QString::fromUtf8(good),
                  PropertyList::writeXml(QVariantMap{{"CFBundleIdentifier", "org.example"}}));
        QCOMPARE(::symlink(good.constData(), path.constData()), 0);
    } else if (shape == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (shape == "folder") {
        // mkpath turns Info.plist itself into a directory.
        QVERIFY(QDir().mkpath(plist));
    } else if (shape == "large") {
        writeFile(plist, PropertyList::writeXml(
                             QVariantMap{{"CFBundleIdentifier", "org.example"},
                                         {"Padding", QByteArray(PropertyList::maximumSize, 'a')}}));
    } else {
        // The "deep" row: 30 000 levels in binary form, against a limit of 32.
        writeFile(plist, qmtest::PropertyListBytes::nestedArrays(30000, true));
    }
    const Bundle bundle(app);
    QCOMPARE(bundle.identifier(), QString());
    // infoError is the full plist path, one space, then the reason; on a mismatch QVERIFY2 prints
    // the actual text.
    QVERIFY2(bundle.infoError() == plist + ' ' + reason, qPrintable(bundle.infoError()));
    // Its paths stay what they are.
    QCOMPARE(bundle.contentsPath(), app + "/Contents");
}

QTEST_GUILESS_MAIN(TestBundle)
#include "tst_Bundle.moc"
