/*
 * Tests how UpdaterPluginBinding::loadUpdaterPlugin handles a PlugIns folder, using temporary
 * folders that hold a Kestrune.bundle with an Info.plist and an executable copied from a test
 * library. Rejected cases must return null and print either nothing or exactly the protocol-error
 * line. A conforming library must come back as a Kestrune::Kestrune object that answers
 * startUpdater. Libraries that cannot be loaded must print one line with the loader's own message.
 * The real plug-in built into the test bundle is also checked.
 */
#include "Bundle.h"
#include "KestruneProtocol.h"
#include "PropertyList.h"
#include "UpdaterPluginBinding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

namespace {

// Lays out <root>/PlugIns/Kestrune.bundle with the given library as its executable.
QString makePlugInsFolder(const QTemporaryDir& root, const QString& library) {
    // The PlugIns folder is returned, not the bundle, because that folder is what
    // loadUpdaterPlugin takes.
    const QString plugIns = root.filePath(QStringLiteral("PlugIns"));
    const QString contents = plugIns + QStringLiteral("/Kestrune.bundle/Contents");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    QFile info(contents + QStringLiteral("/Info.plist"));
    info.open(QIODevice::WriteOnly);
    // CFBundleExecutable names Kestrune, the same name the library is copied to under MacOS.
    info.write(PropertyList::writeXml(QVariantMap{
        {"CFBundleExecutable", "Kestrune"}, {"CFBundleIdentifier", "com.quillmark.Kestrune"}}));
    info.close();
    // An empty library leaves MacOS with no executable. The loader-error rows rely on this, either
    // to write their own file there or to leave it missing.
    if (!library.isEmpty()) {
        QFile::copy(library, contents + QStringLiteral("/MacOS/Kestrune"));
    }
    return plugIns;
}

} // namespace

class TestUpdaterPluginBinding : public QObject {
    Q_OBJECT
private slots:
    void rejectedPlugins_data();
    void rejectedPlugins();
    void conformingPluginIsInstantiated();
    void builtUpdaterPluginBinds();
    void unloadableBundlePrintsLoaderError_data();
    void unloadableBundlePrintsLoaderError();
};

void TestUpdaterPluginBinding::rejectedPlugins_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("withBundle");
    QTest::addColumn<QString>("printed");

    // When no plug-in is present, the loader stays silent, unlike a library that loads but fails
    // the protocol check.
    QTest::newRow("no plug-ins folder") << QString() << false << false << QString();
    QTest::newRow("no bundle in the folder") << QString() << true << false << QString();
    QTest::newRow("class lacks the interface")
        << QStringLiteral(NON_CONFORMING_PLUGIN) << true << true
        << QStringLiteral("KestruneProtocol error\n");
    QTest::newRow("class has another name") << QStringLiteral(WRONG_CLASS_PLUGIN) << true << true
                                            << QStringLiteral("KestruneProtocol error\n");
}

void TestUpdaterPluginBinding::rejectedPlugins() {
    QFETCH(QString, library);
    QFETCH(bool, withFolder);
    QFETCH(bool, withBundle);
    QFETCH(QString, printed);

    QTemporaryDir root;
    QString plugIns = root.filePath(QStringLiteral("PlugIns"));
    // A bundle also creates its folder, so withBundle takes precedence over withFolder.
    if (withBundle) {
        plugIns = makePlugInsFolder(root, library);
    } else if (withFolder) {
        QDir().mkpath(plugIns);
    }

    std::ostringstream out;
    KestruneProtocol* plugin = UpdaterPluginBinding::loadUpdaterPlugin(plugIns, out);
    QVERIFY(plugin == nullptr);
    QCOMPARE(QString::fromStdString(out.str()), printed);
}

void TestUpdaterPluginBinding::conformingPluginIsInstantiated() {
    QTemporaryDir root;
    const QString plugIns = makePlugInsFolder(root, QStringLiteral(CONFORMING_PLUGIN));

    std::ostringstream out;
    KestruneProtocol* plugin = UpdaterPluginBinding::loadUpdaterPlugin(plugIns, out);
    QVERIFY(plugin != nullptr);
    QCOMPARE(QString::fromStdString(out.str()), QString());

    // The plug-in comes back as an interface pointer, so it is cast to QObject to read its class
    // name and properties.
    auto* object = dynamic_cast<QObject*>(plugin);
    QVERIFY(object);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()),
             QStringLiteral("Kestrune::Kestrune"));
    plugin->startUpdater();
    // The startUpdaterCalls property counts calls to startUpdater, so a value of 1 shows the call
    // reached this instance.
    QCOMPARE(object->property("startUpdaterCalls").toInt(), 1);
}

void TestUpdaterPluginBinding::builtUpdaterPluginBinds() {
    // The real plug-in, as the build lays it out in the application bundle.
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    std::ostringstream out;
    KestruneProtocol* plugin =
        UpdaterPluginBinding::loadUpdaterPlugin(Bundle::main().builtInPlugInsPath(), out);
    QCOMPARE(QString::fromStdString(out.str()), QString());
    QVERIFY(plugin != nullptr);
    QCOMPARE(QString::fromLatin1(dynamic_cast<QObject*>(plugin)->metaObject()->className()),
             QStringLiteral("Kestrune::Kestrune"));
}

void TestUpdaterPluginBinding::unloadableBundlePrintsLoaderError_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("mentions");

    // Each row checks that the printed line contains its mentions text. Here that text is the
    // missing symbol's name, which the loader names in its error.
    QTest::newRow("unresolvable symbol") << QStringLiteral(UNLOADABLE_PLUGIN) << QByteArray()
                                         << QStringLiteral("quillmark_data_that_does_not_exist");
    QTest::newRow("not a library") << QString() << QByteArray("#!/bin/sh\necho not a plug-in\n")
                                   << QStringLiteral("Kestrune.bundle");
    QTest::newRow("executable missing") << QString() << QByteArray() << QStringLiteral("not found");
}

void TestUpdaterPluginBinding::unloadableBundlePrintsLoaderError() {
    QFETCH(QString, library);
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, mentions);

    QTemporaryDir root;
    const QString plugIns = makePlugInsFolder(root, library);
    // File content replaces the copied executable. When both the library and the content are
    // empty, no executable exists at all.
    if (!fileContent.isEmpty()) {
        QFile f(plugIns + QStringLiteral("/Kestrune.bundle/Contents/MacOS/Kestrune"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileContent);
    }

    std::ostringstream out;
    QVERIFY(UpdaterPluginBinding::loadUpdaterPlugin(plugIns, out) == nullptr);
    const QString printed = QString::fromStdString(out.str());
    // One line: the loader's own description of the failure.
    QVERIFY2(printed.endsWith(u'\n') && printed.count(u'\n') == 1, qPrintable(printed));
    QVERIFY2(printed.contains(mentions), qPrintable(printed));
    // A library that cannot be loaded is reported by the loader alone, never as a protocol
    // mismatch.
    QVERIFY2(!printed.contains(QStringLiteral("KestruneProtocol error")), qPrintable(printed));
}

QTEST_GUILESS_MAIN(TestUpdaterPluginBinding)
#include "tst_UpdaterPluginBinding.moc"
