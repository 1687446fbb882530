/*
 * Tests how USBTokenProviderStore keeps the list of token module records under one QSettings key
 * as a binary property list, and the type rules of UserDefault. The tests cover round trips and
 * the exact keys written. A value that cannot be read loads as an empty list with a logged reason
 * and is left as stored. A save the settings file refuses throws a QMError naming the file, while
 * load keeps returning what is on disk, and saving works without a usable temporary folder. init
 * clears the settings before each test; the fault tests work in a qmtest::SettingsFolder, damaged
 * with introduce and restored with repair.
 */
#include "Bundle.h"
#include "FileAccessPrivileges.h"
#include "PropertyList.h"
#include "PropertyListBytes.h"
#include "QMError.h"
#include "SettingsFolder.h"
#include "USBTokenProviderStore.h"
#include "UserDefault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The settings key the list is read from and written to; tests use it directly to plant or inspect
// raw values.
const QString kKey = QStringLiteral("USBSign_TokenProviderList");

// Builds a record with isLoggedIn false and an empty last path component, the two values
// storedFormHasExactKeys expects to see written.
USBTokenProviderItem item(const QString& name, const QString& path,
                          std::optional<QString> description) {
    return USBTokenProviderItem{name, path, std::move(description), false, QString()};
}

// Reads the raw stored value, bypassing the store's decoding.
QVariant storedValue() {
    return QSettings().value(kKey);
}

// A binary property list spelled byte by byte: an array holding one dictionary with the
// module record's keys, where keyUtf16 and pathUtf16 are written as UTF-16 strings (and may hold
// characters no encoder of ours writes).
QByteArray recordWithUtf16(const QString& keyUtf16, const QString& pathUtf16) {
    namespace plb = qmtest::PropertyListBytes;
    // Copies each QChar's code unit as it is, so a NUL inside the text reaches the bytes. The
    // dictionary below pairs keys and values by position: manufacturerName with M, the given key
    // with the given path, isLoggedIn with false, and lastPathcomponent with the empty string.
    // With dylibPath as the key the record is complete.
    const auto utf16 = [](const QString& text) {
        QList<char16_t> units;
        for (const QChar c : text) {
            units.append(c.unicode());
        }
        return plb::utf16String(units);
    };
    // 0 array, 1 dictionary, 2-5 keys, 6-9 values.
    return plb::binary({
        plb::array({1}),
        plb::dictionary({2, 3, 4, 5}, {6, 7, 8, 9}),
        plb::asciiString("manufacturerName"),
        utf16(keyUtf16),
        plb::asciiString("isLoggedIn"),
        plb::asciiString("lastPathcomponent"),
        plb::asciiString("M"),
        utf16(pathUtf16),
        QByteArray(1, '\x08'), // false
        plb::asciiString(""),
    });
}
} // namespace

class TestUSBTokenProviderStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void nothingStoredGivesNoList();
    void roundTrip_data();
    void roundTrip();
    void storedFormHasExactKeys();
    void emptyListIsAnEmptyArray();
    void storedRecordSpelledByHand();
    void unreadableStoredValueGivesEmptyListAndStays_data();
    void unreadableStoredValueGivesEmptyListAndStays();
    void entryWithoutIsLoggedInSpoilsWholeList();
    void userDefaultTypeRules();
    void saveThatDoesNotReachTheDiskIsReported_data();
    void saveThatDoesNotReachTheDiskIsReported();
    void saveNeedsNoTemporaryFolder_data();
    void saveNeedsNoTemporaryFolder();
};

void TestUSBTokenProviderStore::initTestCase() {
    // Set once before any test function runs.
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    // As the program has it: with a name, QSettings starts out without an access error.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmark"));
}

void TestUSBTokenProviderStore::init() {
    QSettings settings;
    // Cleared and synced before each test, so every test starts with the key absent in memory and
    // on disk.
    settings.clear();
    settings.sync();
}

void TestUSBTokenProviderStore::nothingStoredGivesNoList() {
    // Nothing stored gives no list at all (nullopt), which is distinct from a stored empty list.
    QVERIFY(!USBTokenProviderStore::loadTokenProviders());
}

void TestUSBTokenProviderStore::roundTrip_data() {
    QTest::addColumn<QList<USBTokenProviderItem>>("items");
    QTest::newRow("one with description")
        << QList{item("SoftHSM", "/usr/lib/softhsm/libsofthsm2.so", QString("SoftHSM slot"))};
    // The rows keep an absent description apart from an empty one. They keep both entries that
    // share a path, in their order, and keep isLoggedIn and lastPathcomponent as given.
    QTest::newRow("description absent") << QList{item("OpenSC", "/usr/lib/opensc.so", {})};
    QTest::newRow("description empty") << QList{item("", "/x.so", QString(""))};
    QTest::newRow("same path twice, order kept")
        << QList{item("B", "/same.so", {}), item("A", "/same.so", QString("d"))};
    QTest::newRow("non-ASCII") << QList{item("Ärztekammer ✓", "/opt/ä/lib.so", QString("ü"))};
    QTest::newRow("flags as stored") << QList{USBTokenProviderItem{"M", "/m.so", {}, true, "m.so"}};
}

void TestUSBTokenProviderStore::roundTrip() {
    QFETCH(QList<USBTokenProviderItem>, items);
    USBTokenProviderStore::saveTokenProviders(items);
    // Stored as bytes that start with the binary property list header, not as text or a settings
    // array.
    QCOMPARE(storedValue().typeId(), QMetaType::QByteArray);
    QVERIFY(storedValue().toByteArray().startsWith("bplist00"));
    const auto loaded = USBTokenProviderStore::loadTokenProviders();
    QVERIFY(loaded);
    QCOMPARE(*loaded, items);
}

void TestUSBTokenProviderStore::storedFormHasExactKeys() {
    USBTokenProviderStore::saveTokenProviders(
        {item("SoftHSM", "/lib.so", QString("desc")), item("Other", "/o.so", {})});
    const QVariantList root = PropertyList::read(storedValue().toByteArray()).toList();
    // Both entries are there in order. The second has no description, so its map lacks the
    // description key rather than holding an empty value.
    QCOMPARE(root.size(), 2);
    QCOMPARE(root[0].toMap(), (QVariantMap{{"manufacturerName", "SoftHSM"},
                                           {"dylibPath", "/lib.so"},
                                           {"description", "desc"},
                                           {"isLoggedIn", false},
                                           {"lastPathcomponent", ""}}));
    // QVariantMap sorts its keys, hence this order.
    QCOMPARE(root[1].toMap().keys(),
             (QStringList{"dylibPath", "isLoggedIn", "lastPathcomponent", "manufacturerName"}));
    // A boolean, not a number; a number in this place makes the record unreadable, as the
    // "isLoggedIn as a number" row shows.
    QCOMPARE(root[1].toMap().value("isLoggedIn").typeId(), QMetaType::Bool);
}

void TestUSBTokenProviderStore::emptyListIsAnEmptyArray() {
    USBTokenProviderStore::saveTokenProviders({item("A", "/a.so", {})});
    // Saving an empty list writes an empty array instead of removing the key, so load gives an
    // empty list rather than none.
    USBTokenProviderStore::saveTokenProviders({});
    QVERIFY(QSettings().contains(kKey));
    QCOMPARE(PropertyList::read(storedValue().toByteArray()), QVariant(QVariantList{}));
    const auto loaded = USBTokenProviderStore::loadTokenProviders();
    QVERIFY(loaded);
    QVERIFY(loaded->isEmpty());
}

void TestUSBTokenProviderStore::unreadableStoredValueGivesEmptyListAndStays_data() {
    QTest::addColumn<QVariant>("stored");
    // What the log says of it; nothing is logged for a value that is not data (it counts as
    // nothing stored).
    QTest::addColumn<QString>("reason");
    // An empty reason means no warning is expected, because a value that is not data reads as
    // nothing stored.
    QTest::newRow("text, not data") << QVariant(QString("not data")) << QString();
    QTest::newRow("data, not a property list")
        << QVariant(QByteArray("\x01\x02garbage", 9)) << "it is not a property list";
    // The first 20 bytes of a valid encoding, cut short.
    QTest::newRow("truncated binary property list")
        << QVariant(USBTokenProviderItem::encodeList({item("A", "/a.so", {})}).left(20))
        << "it is not a property list";
    QTest::newRow("root is a dictionary")
        << QVariant(PropertyList::writeBinary(item("A", "/a.so", {}).toPropertyList()))
        << "it does not hold an array";
    // Entries are counted from 1 in the message.
    QTest::newRow("entry is a string") << QVariant(PropertyList::writeBinary(QVariantList{"x"}))
                                       << "entry 1 is not a module record";
    QTest::newRow("isLoggedIn as a number")
        << QVariant(PropertyList::writeBinary(QVariantList{QVariantMap{{"manufacturerName", "M"},
                                                                       {"dylibPath", "/m.so"},
                                                                       {"isLoggedIn", 0},
                                                                       {"lastPathcomponent", ""}}}))
        << "entry 1 is not a module record";
    QTest::newRow("description as data") << QVariant(PropertyList::writeBinary(QVariantList{
                                                QVariantMap{{"manufacturerName", "M"},
                                                            {"dylibPath", "/m.so"},
                                                            {"isLoggedIn", false},
                                                            {"lastPathcomponent", ""},
                                                            {"description", QByteArray("d")}}}))
                                         << "entry 1 is not a module record";
    // Built by hand because only the UTF-16 form lets a NUL sit inside the path or, in the next
    // row, the key.
    QTest::newRow("NUL inside a UTF-16 string")
        << QVariant(recordWithUtf16("dylibPath", QStringLiteral("/opt/ä/lib") + QChar(0) + ".so"))
        << "holds a NUL character";
    QTest::newRow("NUL inside a UTF-16 key")
        << QVariant(recordWithUtf16(QStringLiteral("dylib") + QChar(0) + "Path", "/opt/ä/lib.so"))
        << "holds a NUL character";
    // A damaged settings file must not crash every start.
    QTest::newRow("nested 30 000 arrays deep")
        << QVariant(qmtest::PropertyListBytes::nestedArrays(30000, true))
        << "it is nested deeper than 32 levels";
    // The same depth in XML form meets the same 32-level limit.
    QTest::newRow("nested 30 000 arrays deep, XML")
        << QVariant(qmtest::PropertyListBytes::nestedArrays(30000, false))
        << "it is nested deeper than 32 levels";
}

void TestUSBTokenProviderStore::storedRecordSpelledByHand() {
    // The hand-made form is a readable record when nothing odd is in it.
    {
        QSettings settings;
        settings.setValue(kKey, recordWithUtf16("dylibPath", "/opt/ä/lib.so"));
    }
    const auto loaded = USBTokenProviderStore::loadTokenProviders();
    QVERIFY(loaded);
    // The hand-made record has no description key, so the description reads as absent, and the
    // UTF-16 path comes back as the same text.
    QCOMPARE(*loaded, (QList{USBTokenProviderItem{"M", "/opt/ä/lib.so", {}, false, ""}}));
}

void TestUSBTokenProviderStore::unreadableStoredValueGivesEmptyListAndStays() {
    QFETCH(QVariant, stored);
    QFETCH(QString, reason);
    {
        QSettings settings;
        settings.setValue(kKey, stored);
    }
    // ignoreMessage hides the warning, and the test fails if the warning is never logged. The
    // pattern is the fixed prefix, any text, then the reason taken literally.
    if (!reason.isEmpty()) {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^The stored module list cannot be "
                                                            "read, so the list starts empty: .*") +
                                             QRegularExpression::escape(reason)));
    }
    const auto loaded = USBTokenProviderStore::loadTokenProviders();
    // The text row loads as no list and the others load as an empty list; both outcomes are
    // accepted here.
    QVERIFY(!loaded || loaded->isEmpty());
    // Reading must not repair or erase what is stored.
    QCOMPARE(storedValue(), stored);
}

void TestUSBTokenProviderStore::entryWithoutIsLoggedInSpoilsWholeList() {
    const QVariantMap good = item("Good", "/good.so", {}).toPropertyList();
    QVariantMap bad = item("Bad", "/bad.so", {}).toPropertyList();
    // Without the isLoggedIn key the second entry is unreadable, and load then rejects the whole
    // list, the good entry included.
    bad.remove("isLoggedIn");
    {
        QSettings settings;
        settings.setValue(kKey, PropertyList::writeBinary(QVariantList{good, bad}));
    }
    const auto loaded = USBTokenProviderStore::loadTokenProviders();
    QVERIFY(loaded);
    QVERIFY(loaded->isEmpty());

    // The screen then adds a module to its (empty) list and saves: only the new one remains.
    USBTokenProviderStore::saveTokenProviders({item("New", "/new.so", {})});
    // The good entry from before is gone, because the save wrote only the list it was given.
    QCOMPARE(*USBTokenProviderStore::loadTokenProviders(), QList{item("New", "/new.so", {})});
}

void TestUSBTokenProviderStore::userDefaultTypeRules() {
    // Three wrappers on separate keys; a later double wrapper reuses the Text key.
    UserDefault<std::optional<QByteArray>> data("Data", std::nullopt);
    UserDefault<QString> text("Text", "fallback");
    UserDefault<bool> flag("Flag", true);

    QCOMPARE(text.wrappedValue(), QString("fallback"));
    QVERIFY(text.setWrappedValue("stored"));
    QCOMPARE(text.wrappedValue(), QString("stored"));
    // A value of another type reads as the default.
    QVERIFY(data.setWrappedValue(QByteArray("bytes")));
    // Bytes are stored under Data, so a QString wrapper on the same key falls back to its default.
    QCOMPARE(UserDefault<QString>("Data", "other").wrappedValue(), QString("other"));
    QCOMPARE(data.wrappedValue(), std::optional<QByteArray>("bytes"));
    // An absent optional removes the key.
    QVERIFY(data.setWrappedValue(std::nullopt));
    QVERIFY(!QSettings().contains("Data"));
    QVERIFY(flag.setWrappedValue(false));
    // false is stored as a value, not treated as absence.
    QVERIFY(QSettings().contains("Flag"));
    // Values with no stored form remove the key rather than store something half-right.
    UserDefault<double> real("Text", 1.5);
    QVERIFY(real.setWrappedValue(2.5));
    QVERIFY(!QSettings().contains("Text"));
}

void TestUSBTokenProviderStore::saveThatDoesNotReachTheDiskIsReported_data() {
    QTest::addColumn<qmtest::SettingsFault>("fault");
    QTest::newRow("read-only file") << qmtest::SettingsFault::ReadOnlyFile;
    QTest::newRow("unreadable file") << qmtest::SettingsFault::UnreadableFile;
    QTest::newRow("read-only folder") << qmtest::SettingsFault::ReadOnlyFolder;
    QTest::newRow("file is a folder") << qmtest::SettingsFault::FileIsAFolder;
}

void TestUSBTokenProviderStore::saveThatDoesNotReachTheDiskIsReported() {
    QFETCH(qmtest::SettingsFault, fault);
    // Faults for which stopsRoot is false depend on file permissions, so those rows go through
    // QM_RUN_WHERE_FILE_PERMISSIONS_BIND.
    if (!qmtest::SettingsFolder::stopsRoot(fault)) {
        QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    }
    qmtest::SettingsFolder settings;
    QVERIFY(settings.isValid());
    const QList<USBTokenProviderItem> before{item("Kept", "/kept.so", QString("k"))};
    // A folder in the file's place leaves nothing stored to keep.
    const bool storedBefore = fault != qmtest::SettingsFault::FileIsAFolder;
    if (storedBefore) {
        USBTokenProviderStore::saveTokenProviders(before);
    }
    // The raw on-disk value before the fault, or an invalid QVariant when nothing is stored. It is
    // compared after repair to show that the refused saves left the file alone.
    const QVariant storedBytes = settings.onDisk(kKey).value_or(QVariant());
    QVERIFY(settings.introduce(fault));
    // Repairs the folder even if a check below returns early; dismissed later so the repair
    // happens before the final checks.
    auto repair = qScopeGuard([&] { settings.repair(); });

    // The second attempt meets what Qt's cache of the file kept from the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        bool reported = false;
        try {
            USBTokenProviderStore::saveTokenProviders({before.first(), item("New", "/new.so", {})});
        } catch (const QMError& error) {
            reported = true;
            // The error's description must name the settings file.
            QVERIFY2(error.localizedDescription().contains(settings.userFile()),
                     qPrintable(error.localizedDescription()));
        }
        QVERIFY2(reported, qPrintable(QStringLiteral("attempt %1 passed as saved").arg(attempt)));
        // What this process reads back is what is stored, not the list that was refused.
        const auto loaded = USBTokenProviderStore::loadTokenProviders();
        // A load after a refused save matches the disk: the earlier list, or no list when a folder
        // stood in the file's place from the start.
        QCOMPARE(loaded.has_value(), storedBefore);
        if (storedBefore) {
            QCOMPARE(*loaded, before);
        }
    }

    repair.dismiss();
    settings.repair();
    QCOMPARE(settings.onDisk(kKey), std::optional<QVariant>(storedBytes));
    // Once the file can be written again, the next save gets there, and only it.
    const QList<USBTokenProviderItem> after{item("After", "/after.so", {})};
    USBTokenProviderStore::saveTokenProviders(after);
    const std::optional<QVariant> onDisk = settings.onDisk(kKey);
    QVERIFY(onDisk);
    // Decoded from the file's bytes directly, not through the store, so the write is shown to have
    // reached the disk.
    QCOMPARE(USBTokenProviderItem::decodeList(onDisk->toByteArray()), std::optional(after));
}

// How the temporary folder can be out of use. (Qt takes a missing one for the root folder,
// which root may write to.)
enum class TemporaryFolder { IsAFile, ReadOnly };

void TestUSBTokenProviderStore::saveNeedsNoTemporaryFolder_data() {
    QTest::addColumn<TemporaryFolder>("temporary");
    QTest::newRow("a file in its place") << TemporaryFolder::IsAFile;
    QTest::newRow("read-only") << TemporaryFolder::ReadOnly;
}

void TestUSBTokenProviderStore::saveNeedsNoTemporaryFolder() {
    QFETCH(TemporaryFolder, temporary);
    // Only the read-only case depends on file permissions.
    if (temporary == TemporaryFolder::ReadOnly) {
        QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    }
    qmtest::SettingsFolder settings;
    QVERIFY(settings.isValid());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // Not yet created; the switch puts either a plain file or a read-only folder at this path.
    QString temporaryPath = scratch.filePath(QStringLiteral("tmp"));
    switch (temporary) {
    case TemporaryFolder::IsAFile: {
        QFile file(temporaryPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        break;
    }
    case TemporaryFolder::ReadOnly:
        QVERIFY(QDir().mkpath(temporaryPath));
        QVERIFY(QFile::setPermissions(temporaryPath, QFile::ReadOwner | QFile::ExeOwner));
        break;
    }
    const QByteArray ownTemporary = qgetenv("TMPDIR");
    // QDir::tempPath follows TMPDIR, as the check below confirms.
    qputenv("TMPDIR", QFile::encodeName(temporaryPath));
    // Puts TMPDIR back and gives the folder write permission again, so the scratch folder can be
    // removed when the test ends.
    auto restore = qScopeGuard([&] {
        qputenv("TMPDIR", ownTemporary);
        QFile::setPermissions(temporaryPath,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QCOMPARE(QDir::tempPath(), temporaryPath);

    // The settings folder takes the write, and the check of it, though the temporary folder
    // takes nothing; a second save replaces the first.
    const QList<USBTokenProviderItem> first{item("First", "/first.so", {})};
    const QList<USBTokenProviderItem> second{item("Second", "/second.so", QString("s"))};
    // Each save is checked on disk and through load, and the second must replace the first.
    for (const QList<USBTokenProviderItem>& items : {first, second}) {
        try {
            USBTokenProviderStore::saveTokenProviders(items);
        } catch (const QMError& error) {
            QFAIL(qPrintable(error.localizedDescription()));
        }
        const std::optional<QVariant> onDisk = settings.onDisk(kKey);
        QVERIFY(onDisk);
        QCOMPARE(USBTokenProviderItem::decodeList(onDisk->toByteArray()), std::optional(items));
        QCOMPARE(USBTokenProviderStore::loadTokenProviders(), std::optional(items));
    }
    // The check leaves nothing of its own beside the settings.
    const QFileInfo userFile(settings.userFile());
    // Hidden files are listed too, so any file a write check left would show up beside the
    // settings file.
    QCOMPARE(userFile.dir().entryList(QDir::Files | QDir::Hidden),
             QStringList{userFile.fileName()});
}

QTEST_GUILESS_MAIN(TestUSBTokenProviderStore)
#include "tst_USBTokenProviderStore.moc"
