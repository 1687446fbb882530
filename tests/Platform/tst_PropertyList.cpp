#include "PropertyList.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

class TestPropertyList : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void rejectsWhatIsNotAPropertyList_data();
    void rejectsWhatIsNotAPropertyList();
    void refusesTypesWithoutPropertyListForm();
};

void TestPropertyList::roundTrip_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("binary");
    const QVariantMap record{{"manufacturerName", "SoftHSM"},
                             {"isLoggedIn", false},
                             {"count", qint64(-3)},
                             {"big", qint64(1) << 40},
                             {"ratio", 0.25},
                             {"bytes", QByteArray("\x00\xff\x10", 3)},
                             {"when", QDateTime(QDate(2024, 2, 29), QTime(12, 30, 5), Qt::UTC)},
                             {"unicode", QString::fromUtf8("Ünïcødé ✓")}};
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
    QCOMPARE(bytes.startsWith("bplist00"), binary);
    QCOMPARE(PropertyList::read(bytes), value);
}

void TestPropertyList::rejectsWhatIsNotAPropertyList_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not a property list");
    QTest::newRow("truncated binary") << PropertyList::writeBinary(QVariantList{1, 2, 3}).left(12);
}

void TestPropertyList::rejectsWhatIsNotAPropertyList() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!PropertyList::read(bytes).isValid());
}

void TestPropertyList::refusesTypesWithoutPropertyListForm() {
    const QVariantList withUrl{QString("ok"), QVariant::fromValue(QUrl("https://x"))};
    QVERIFY(PropertyList::writeBinary(withUrl).isEmpty());
    QVERIFY(PropertyList::writeXml(QVariant()).isEmpty());
}

QTEST_GUILESS_MAIN(TestPropertyList)
#include "tst_PropertyList.moc"
