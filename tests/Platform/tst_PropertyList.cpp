/*
 * Exercises PropertyList::read, writeXml and writeBinary. It covers round trips in both forms and
 * rejection of bytes that are no property list. It also checks refusal of input past the depth,
 * value-count, total-size and string-total bounds, and acceptance of input exactly at those
 * bounds. Hostile binary inputs come from the PropertyListBytes helpers, which assemble objects
 * into a bplist00 file. Their expected values are rebuilt here with nestedLists and doubledTrees,
 * so the comparison is structural. A failing read must return an invalid QVariant and put a phrase
 * naming the reason into the error text.
 */
#include "PropertyList.h"
#include "PropertyListBytes.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace plb = qmtest::PropertyListBytes;

namespace {

// The value of plb::nestedArrays(depth, ...).
QVariant nestedLists(int depth) {
    // Starts from one empty list and wraps it depth-1 times, so depth counts the lists:
    // nestedLists(3) is [[[]]], and depth 0 or 1 both give a single [].
    QVariant value = QVariantList{};
    for (int level = 1; level < depth; ++level) {
        value = QVariantList{value};
    }
    return value;
}

// The value of plb::doublingReferences(levels), every reference followed.
QVariant doubledTrees(int levels) {
    // Each level holds the level below twice, so there are 2^(levels+1)-1 values: 2047 at 10
    // levels and about 33.5 million at 24, far past the 100 000 bound.
    QVariant value = true;
    for (int level = 0; level < levels; ++level) {
        value = QVariantList{value, value};
    }
    return value;
}

// Wraps the body in the XML declaration and the plist element, so the rows count only the body's
// own levels.
QByteArray xmlPlist(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}

} // namespace

class TestPropertyList : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void rejectsWhatIsNotAPropertyList_data();
    void rejectsWhatIsNotAPropertyList();
    void refusesWhatGoesBeyondItsBounds_data();
    void refusesWhatGoesBeyondItsBounds();
    void readsWhatStaysWithinItsBounds_data();
    void readsWhatStaysWithinItsBounds();
    void refusesTypesWithoutPropertyListForm();
};

void TestPropertyList::roundTrip_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("binary");
    // One value of each plist scalar type: negative and 40-bit integers, a real, data holding 0x00
    // and 0xff, a UTC date in whole seconds, and non-ASCII text.
    const QVariantMap record{{"manufacturerName", "SoftHSM"},
                             {"isLoggedIn", false},
                             {"count", qint64(-3)},
                             {"big", qint64(1) << 40},
                             {"ratio", 0.25},
                             {"bytes", QByteArray("\x00\xff\x10", 3)},
                             {"when", QDateTime(QDate(2024, 2, 29), QTime(12, 30, 5), Qt::UTC)},
                             {"unicode", QString::fromUtf8("Ünïcødé ✓")}};
    // Empty dictionary, array and string inside a list must survive both forms unchanged.
    const QVariantList list{record, QVariantMap{}, QVariantList{}, QString()};
    for (bool binary : {true, false}) {
        const char* kind = binary ? "binary" : "xml";
        QTest::addRow("%s dictionary", kind) << QVariant(record) << binary;
        QTest::addRow("%s nested array", kind) << QVariant(list) << binary;
        QTest::addRow("%s empty array", kind) << QVariant(QVariantList{}) << binary;
    }
}

void TestPropertyList::roundTrip() {
    QFETCH(QVariant, value);
    QFETCH(bool, binary);
    const QByteArray bytes =
        binary ? PropertyList::writeBinary(value) : PropertyList::writeXml(value);
    QVERIFY(!bytes.isEmpty());
    // "bplist00" opens the binary form, and XML output must not start with it.
    QCOMPARE(bytes.startsWith("bplist00"), binary);
    // read tells the two forms apart by itself, and the QVariant it returns must equal the
    // original.
    QCOMPARE(PropertyList::read(bytes), value);
}

void TestPropertyList::rejectsWhatIsNotAPropertyList_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a property list");
    // Twelve bytes keep the header but lose the trailer that the binary form needs at its end.
    QTest::newRow("truncated binary") << PropertyList::writeBinary(QVariantList{1, 2, 3}).left(12);
}

void TestPropertyList::rejectsWhatIsNotAPropertyList() {
    QFETCH(QByteArray, bytes);
    QString error;
    QVERIFY(!PropertyList::read(bytes, &error).isValid());
    QVERIFY(!error.isEmpty());
}

// Each is refused before the parser sees it: the parser recurses once per level and copies an
// object once per reference, so each of these would crash it, or take it minutes and gigabytes.
void TestPropertyList::refusesWhatGoesBeyondItsBounds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // The rows that are one level too deep follow this constant, while the expected message text
    // fixes it at 32.
    const int depth = PropertyList::maximumDepth;
    const QString tooDeep = QStringLiteral("nested deeper than 32 levels");
    for (const bool binary : {true, false}) {
        const char* form = binary ? "binary" : "xml";
        QTest::addRow("%s, 30 000 arrays deep", form)
            << plb::nestedArrays(30000, binary) << tooDeep;
        QTest::addRow("%s, one level too deep", form)
            << plb::nestedArrays(depth + 1, binary) << tooDeep;
    }
    // Without the "plist" wrapper the parser takes the root element as the value.
    QTest::newRow("xml without wrapper, one level too deep")
        << QByteArray("<array>").repeated(depth + 1) + QByteArray("</array>").repeated(depth + 1)
        << tooDeep;
    // The string counts as a level of its own: depth arrays alone are accepted below, but depth
    // arrays with this string inside are not.
    QTest::newRow("xml, a string one level too deep")
        << xmlPlist(QByteArray("<array>").repeated(depth) + "<string>x</string>" +
                    QByteArray("</array>").repeated(depth))
        << tooDeep;
    // Object 0 is an array whose only reference is 0, itself; following it never ends, so it must
    // be reported as too deep instead of looping.
    QTest::newRow("binary, an array that holds itself")
        << plb::binary({plb::array({0})}) << tooDeep;
    // Key reference 1 is "k", and value reference 0 is the dictionary itself.
    QTest::newRow("binary, a dictionary that holds itself")
        << plb::binary({plb::dictionary({1}, {0}), plb::asciiString("k")}) << tooDeep;
    // Each level refers twice to the one below, so the file stays small while the followed
    // references come to millions of values.
    QTest::newRow("binary, references doubling 24 times")
        << plb::doublingReferences(24) << QStringLiteral("more than 100000 values");
    // 100 000 references to object 1 (0x09, the one-byte true marker), plus the array itself, make
    // 100 001 values, one past the bound.
    QTest::newRow("binary, a flat array of too many values")
        << plb::binary({plb::array(QList<quint32>(100000, 1)), QByteArray(1, '\x09')})
        << QStringLiteral("more than 100000 values");
    // The XML form of the same count: 100 000 true elements plus their array.
    QTest::newRow("xml, a flat array of too many values")
        << xmlPlist("<array>" + QByteArray("<true/>").repeated(100000) + "</array>")
        << QStringLiteral("more than 100000 values");
    // Each copy of the string is made anew.
    QTest::newRow("binary, one 64 KiB string referred to 100 times")
        << plb::binary(
               {plb::array(QList<quint32>(100, 1)), plb::asciiString(QByteArray(65536, 'a'))})
        << QStringLiteral("strings and data come to more than 4194304 bytes");
    // The string content alone is maximumSize bytes, so the wrapper takes the document past it.
    QTest::newRow("larger than the limit")
        << xmlPlist("<string>" + QByteArray(PropertyList::maximumSize, 'a') + "</string>")
        << QStringLiteral("larger than 4194304 bytes");

    const QString nul = QStringLiteral("holds a NUL character");
    QTest::newRow("binary, NUL in a UTF-16 string")
        << plb::binary({plb::array({1}), plb::utf16String({u'a', 0, u'b'})}) << nul;
    QTest::newRow("binary, NUL in an ASCII key")
        << plb::binary({plb::dictionary({1}, {2}), plb::asciiString(QByteArray("k\0y", 3)),
                        QByteArray(1, '\x08')})
        << nul;
    // The explicit length 20 keeps the NUL byte, which a C string would cut off; XML does not
    // allow that character, so the XML reader refuses the document.
    QTest::newRow("xml, NUL byte in a string") << xmlPlist(QByteArray("<string>a\0b</string>", 20))
                                               << QStringLiteral("not well-formed XML");
    // A character reference to U+0000 is equally not allowed in XML 1.0.
    QTest::newRow("xml, NUL by reference in a key")
        << xmlPlist("<dict><key>a&#0;b</key><true/></dict>")
        << QStringLiteral("not well-formed XML");
    // Marker 0x40 with length 3 makes a data object, here used as the dictionary's key.
    QTest::newRow("binary, a dictionary key that is data")
        << plb::binary({plb::dictionary({1}, {2}), plb::marker(0x40, 3) + QByteArray("k\0y", 3),
                        QByteArray(1, '\x08')})
        << QStringLiteral("key in it is not a string");

    // Declared entities would be expanded by the bound's reader and not by the parser.
    QTest::newRow("xml, arrays declared in an internal subset")
        << "<!DOCTYPE plist [ <!ENTITY e \"" + QByteArray("<array>").repeated(40) +
               "\"> ]><plist><true/></plist>"
        << QStringLiteral("document type declaration");

    const QString damaged = QStringLiteral("binary form is damaged");
    // Object 0 is an array that refers to object 1, a false value.
    QByteArray pastTheTable = plb::binary({plb::array({1}), QByteArray(1, '\x08')});
    pastTheTable[12] = '\x07'; // the array's reference: object 7 of 2
    QTest::newRow("binary, a reference past the object table") << pastTheTable << damaged;
    // The last 32 bytes of a bplist are its trailer; 24 bytes from the end sits its 8-byte object
    // count, set here to all ones.
    QByteArray hugeCount = plb::binary({plb::array({1}), QByteArray(1, '\x08')});
    hugeCount.replace(hugeCount.size() - 24, 8, QByteArray(8, '\xff'));
    QTest::newRow("binary, an object count beyond the file") << hugeCount << damaged;
    // The marker declares an array of 2^62 elements in a file only a few dozen bytes long.
    QTest::newRow("binary, an array longer than the file")
        << plb::binary({plb::marker(0xa0, quint64(1) << 62)}) << damaged;
    // 28 bytes, shorter than the 8-byte header plus the 32-byte trailer.
    QTest::newRow("binary, cut short") << QByteArray("bplist00") + QByteArray(20, '\0')
                                       << QStringLiteral("binary form is cut short");
}

void TestPropertyList::refusesWhatGoesBeyondItsBounds() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!PropertyList::read(bytes, &error).isValid());
    // contains is used, so the message may carry more context around the reason.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestPropertyList::readsWhatStaysWithinItsBounds_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("value");
    const int depth = PropertyList::maximumDepth;
    QTest::newRow("binary, as deep as allowed")
        << plb::nestedArrays(depth, true) << nestedLists(depth);
    QTest::newRow("xml, as deep as allowed")
        << plb::nestedArrays(depth, false) << nestedLists(depth);
    QTest::newRow("xml without wrapper, as deep as allowed")
        << QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)
        << nestedLists(depth);
    // 2047 values once every reference is followed, well within the 100 000 bound.
    QTest::newRow("binary, references doubling 10 times")
        << plb::doublingReferences(10) << doubledTrees(10);
    // Both keys refer to object 3; the shared string must come out under each key and not be taken
    // for a cycle.
    QTest::newRow("binary, one string under several keys")
        << plb::binary({plb::dictionary({1, 2}, {3, 3}), plb::asciiString("a"),
                        plb::asciiString("b"), plb::utf16String({u'\u00e4'})})
        << QVariant(QVariantMap{{"a", QStringLiteral("\u00e4")}, {"b", QStringLiteral("\u00e4")}});
    // What a comment holds is no element, for the parser as for the bound.
    QTest::newRow("xml, deep nesting inside a comment")
        << xmlPlist("<array><!--" + QByteArray("<array>").repeated(40) + "--><true/></array>")
        << QVariant(QVariantList{true});
    // The standard public document type has no internal subset and is accepted; &amp; reads as
    // "&".
    QTest::newRow("xml, the usual document type")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\"><dict><key>CFBundleName</key>"
                      "<string>Q &amp; A</string></dict></plist>\n")
        << QVariant(QVariantMap{{"CFBundleName", "Q & A"}});
}

void TestPropertyList::readsWhatStaysWithinItsBounds() {
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, value);
    QString error;
    // A successful read leaves the error text empty.
    QCOMPARE(PropertyList::read(bytes, &error), value);
    QCOMPARE(error, QString());
}

void TestPropertyList::refusesTypesWithoutPropertyListForm() {
    const QVariantList withUrl{QString("ok"), QVariant::fromValue(QUrl("https://x"))};
    // QUrl has no property list form, so the whole list gives empty output even though its first
    // element has one.
    QVERIFY(PropertyList::writeBinary(withUrl).isEmpty());
    // An invalid QVariant has no form either, and it yields empty XML.
    QVERIFY(PropertyList::writeXml(QVariant()).isEmpty());
}

QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_PropertyList.moc"
