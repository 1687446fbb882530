/*
 * Checks the program's start-up check of its own bundle and the message it shows when that check
 * fails. The built bundle must pass with an empty problem text. Each damaged case builds a
 * throwaway bundle whose Info.plist is missing, a folder, unparsable, of the wrong shape or short
 * of one required key. builtInfoWith makes the missing-key cases by changing a single key of the
 * built bundle's own Info.plist. The report test answers the blocking message box from a timer so
 * the call can return.
 */
#include "Bundle.h"
#include "InstallCheck.h"
#include "PropertyList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The built bundle's own Info.plist, as a dictionary to spoil.
QVariantMap builtInfo() {
    QFile file(QStringLiteral(QM_TEST_BUNDLE_DIR) + QStringLiteral("/Contents/Info.plist"));
    // An unreadable file gives an empty map, which builtBundleHasWhatTheProgramNeeds rejects so
    // that every case built from it cannot pass by accident.
    return file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll()).toMap()
                                          : QVariantMap();
}

QByteArray builtInfoWith(const QString& key, const QVariant& value) {
    QVariantMap info = builtInfo();
    if (key.startsWith(QLatin1String("QMConfiguration/"))) {
        QVariantMap configuration = info.value(QStringLiteral("QMConfiguration")).toMap();
        // Strips the 16-character prefix "QMConfiguration/", so "QMConfiguration/URLScheme" edits
        // the key "URLScheme" inside the nested dictionary.
        const QString inner = key.mid(16);
        // An invalid QVariant (the {} in the rows) removes the key, while any valid value replaces
        // it, including an empty QString, which still counts as present but carries no text.
        if (value.isValid()) {
            configuration.insert(inner, value);
        } else {
            configuration.remove(inner);
        }
        info.insert(QStringLiteral("QMConfiguration"), configuration);
    } else if (value.isValid()) {
        info.insert(key, value);
    } else {
        info.remove(key);
    }
    return PropertyList::writeXml(info);
}

} // namespace

// The start's check of the program's own bundle, and how it tells the user. The program's
// start itself, with a damaged bundle, is in tst_ProgramStartUp.
class TestInstallCheck : public QObject {
    Q_OBJECT
private slots:
    void builtBundleHasWhatTheProgramNeeds();
    void damagedInfoPlistIsNamed_data();
    void damagedInfoPlistIsNamed();
    void reportShowsTheReasonAndFails();
};

void TestInstallCheck::builtBundleHasWhatTheProgramNeeds() {
    QVERIFY(!builtInfo().isEmpty());
    QCOMPARE(InstallCheck::problem(Bundle(QStringLiteral(QM_TEST_BUNDLE_DIR))), QString());
}

void TestInstallCheck::damagedInfoPlistIsNamed_data() {
    QTest::addColumn<QByteArray>("content"); // a null array: no Info.plist at all
    QTest::addColumn<bool>("folder");        // a folder in its place
    QTest::addColumn<QString>("reason");

    // Half of this XML makes the "cut short" row: the text is well formed up to the cut and then
    // stops.
    const QByteArray xml = PropertyList::writeXml(builtInfo());
    QTest::newRow("missing") << QByteArray() << false << "Info.plist is missing";
    QTest::newRow("a folder") << QByteArray() << true << "Info.plist cannot be read";
    QTest::newRow("empty") << QByteArray("") << false << "Info.plist is not a property list";
    QTest::newRow("not a property list")
        << QByteArray("CFBundleName = Quillmark\n") << false << "Info.plist is not a property list";
    QTest::newRow("cut short") << xml.left(xml.size() / 2) << false
                               << "Info.plist is not a property list";
    // A binary plist that parses but whose top level is an array, so only the dictionary check can
    // reject it.
    QTest::newRow("an array") << PropertyList::writeBinary(QVariantList{builtInfo()}) << false
                              << "Info.plist does not hold a dictionary";
    QTest::newRow("no identifier") << builtInfoWith("CFBundleIdentifier", {}) << false
                                   << "Info.plist has no text under CFBundleIdentifier";
    QTest::newRow("name as a number") << builtInfoWith("CFBundleName", qint64(7)) << false
                                      << "Info.plist has no text under CFBundleName";
    QTest::newRow("empty version")
        << builtInfoWith("CFBundleShortVersionString", QString()) << false
        << "Info.plist has no text under CFBundleShortVersionString";
    QTest::newRow("no configuration") << builtInfoWith("QMConfiguration", {}) << false
                                      << "Info.plist has no QMConfiguration dictionary";
    QTest::newRow("no deep-link scheme")
        << builtInfoWith("QMConfiguration/URLScheme", {}) << false
        << "Info.plist has no text under QMConfiguration/URLScheme";
    QTest::newRow("empty service address")
        << builtInfoWith("QMConfiguration/ServiceBaseURL", QString()) << false
        << "Info.plist has no text under QMConfiguration/ServiceBaseURL";
}

void TestInstallCheck::damagedInfoPlistIsNamed() {
    QFETCH(QByteArray, content);
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents")));
    // A null content array writes no file at all, while QByteArray("") is not null and so writes
    // an empty file; that is the difference between the "missing" and "empty" rows.
    if (folder) {
        QVERIFY(QDir().mkpath(plist));
    } else if (!content.isNull()) {
        QFile file(plist);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString problem = InstallCheck::problem(Bundle(app));
    // The problem text begins with the full Info.plist path, for example "<tmp>/Quillmark DSC
    // Signer.app/Contents/Info.plist is missing", and the row's reason follows it.
    QVERIFY2(problem.startsWith(plist), qPrintable(problem));
    QVERIFY2(problem.contains(reason), qPrintable(problem));
}

void TestInstallCheck::reportShowsTheReasonAndFails() {
    QString title, text, details;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool answered = false;
    QTimer answer;
    // report blocks inside a modal box, so this timer polls every 20 ms until a QMessageBox is the
    // active modal widget. It then stops itself, records the box and clicks its single button;
    // without it report would never return.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        answer.stop();
        title = box->windowTitle();
        text = box->text();
        details = box->informativeText();
        icon = box->icon();
        QCOMPARE(box->buttons().size(), 1);
        box->buttons().first()->click();
        answered = true;
    });
    answer.start(20);

    const int status = InstallCheck::report(QStringLiteral("/x/Contents/Info.plist is missing"));
    QVERIFY(answered);
    QVERIFY(status != 0);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(title, QStringLiteral("Quillmark DSC Signer"));
    QVERIFY2(text.contains(QStringLiteral("cannot start")) &&
                 text.contains(QStringLiteral("Install the program again")),
             qPrintable(text));
    // The reason passed in comes back as the informative text with a full stop added.
    QCOMPARE(details, QStringLiteral("/x/Contents/Info.plist is missing."));
}

QTEST_MAIN(TestInstallCheck)
#include "tst_InstallCheck.moc"
