/*
 * Tests tokenkit::JsonObject, a JSON document addressed by dotted paths with [n] indexes. Updates
 * create every missing object and array along a path. They fail and change nothing when a path is
 * malformed or meets a value of another kind. Reads by string, integer or array size answer only
 * for values that fit.
 */
#include "JsonObject.h"

#include <QTest>

using tokenkit::JsonObject;

class TestJsonObject : public QObject {
    Q_OBJECT
private slots:
    void updatesCreateTheWholePath();
    void readsByKind_data();
    void readsByKind();
    void malformedOrClashingPathsChangeNothing_data();
    void malformedOrClashingPathsChangeNothing();
};

// Writing slot[1] into a new array pads index 0 with null, so its size is 2. emit writes compact
// JSON with members here ordered by key, not by the order they were set.
void TestJsonObject::updatesCreateTheWholePath() {
    JsonObject json;
    QVERIFY(json.updateInt("slot[1].id", 42));
    QVERIFY(json.updateString("appearance.text[0]", "Signed by"));
    QVERIFY(json.updateBool("policyId.enabled", true));
    QVERIFY(json.updateString("slot[1].token.label", "T"));

    QCOMPARE(json.sizeOfArray("slot"), 2);
    QCOMPARE(json.intOf("slot[1].id"), std::optional<long long>(42));
    QCOMPARE(json.stringOf("slot[1].token.label"), std::optional<std::string>("T"));
    QCOMPARE(json.stringOf("appearance.text[0]"), std::optional<std::string>("Signed by"));
    QVERIFY(!json.stringOf("slot[0]")); // the padding is null
    QCOMPARE(json.emit(), std::string(R"({"appearance":{"text":["Signed by"]},"policyId":)"
                                      R"({"enabled":true},"slot":[null,{"id":42,"token":)"
                                      R"({"label":"T"}}]})"));

    QVERIFY(json.updateString("slot[1].id", "7")); // replaces the number
    // intOf also reads a numeric string, so the text "7" reads as 7.
    QCOMPARE(json.intOf("slot[1].id"), std::optional<long long>(7));
}

void TestJsonObject::readsByKind_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("string");    // "<none>" for no value
    QTest::addColumn<qlonglong>("integer"); // -999 for no value
    QTest::addColumn<int>("arraySize");

    QTest::newRow("text") << "a.name"
                          << "x1" << -999LL << -1;
    QTest::newRow("numeric text") << "a.digits"
                                  << "-12" << -12LL << -1;
    QTest::newRow("number") << "a.n"
                            << "5" << 5LL << -1;
    QTest::newRow("boolean") << "a.flag"
                             << "true" << -999LL << -1;
    QTest::newRow("array") << "a.list"
                           << "<none>" << -999LL << 1;
    QTest::newRow("object") << "a"
                            << "<none>" << -999LL << -1;
    QTest::newRow("absent") << "a.missing"
                            << "<none>" << -999LL << -1;
    QTest::newRow("index past the end") << "a.list[1]"
                                        << "<none>" << -999LL << -1;
    QTest::newRow("index on an object") << "a[0]"
                                        << "<none>" << -999LL << -1;
}

void TestJsonObject::readsByKind() {
    QFETCH(QString, path);
    QFETCH(QString, string);
    QFETCH(qlonglong, integer);
    QFETCH(int, arraySize);

    JsonObject json;
    json.updateString("a.name", "x1");
    json.updateString("a.digits", "-12");
    json.updateInt("a.n", 5);
    json.updateBool("a.flag", true);
    json.updateString("a.list[0]", "only");

    const std::string p = path.toStdString();
    const auto s = json.stringOf(p);
    QCOMPARE(s ? QString::fromStdString(*s) : QString("<none>"), string);
    const auto i = json.intOf(p);
    QCOMPARE(i ? *i : -999LL, integer);
    QCOMPARE(json.sizeOfArray(p), arraySize);
}

// Rows fail either in parsing the path or by passing through a string or an array where an object
// or an index is needed, as member x under the array list.
void TestJsonObject::malformedOrClashingPathsChangeNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << "";
    QTest::newRow("leading dot") << ".a";
    QTest::newRow("trailing dot") << "a.";
    QTest::newRow("double dot") << "a..b";
    QTest::newRow("unclosed index") << "a[1";
    QTest::newRow("empty index") << "a[]";
    QTest::newRow("negative index") << "a[-1]";
    QTest::newRow("text index") << "a[x]";
    QTest::newRow("member under a text") << "name.first";
    QTest::newRow("index into a text") << "name[0]";
    QTest::newRow("member under an array, deep") << "list.x.y[3]";
}

void TestJsonObject::malformedOrClashingPathsChangeNothing() {
    QFETCH(QString, path);
    JsonObject json;
    json.updateString("name", "n");
    json.updateInt("list[0]", 1);
    const std::string before = json.emit();
    // Both update kinds must fail and emit must match its earlier output, so even a partly built
    // path under "list" would show.
    QVERIFY(!json.updateString(path.toStdString(), "v"));
    QVERIFY(!json.updateInt(path.toStdString(), 1));
    QCOMPARE(json.emit(), before);
    QVERIFY(!json.stringOf(path.toStdString()));
}

QTEST_GUILESS_MAIN(TestJsonObject)
#include "tst_JsonObject.moc"
