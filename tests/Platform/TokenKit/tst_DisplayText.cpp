/*
 * Tests tokenkit::displayText, which turns text from tokens and certificates into one line of
 * valid UTF-8 within a bound on characters. The first table runs at kDisplayNameCharacters and
 * checks which characters are removed and how invalid UTF-8 is replaced. The second varies the
 * bound to show where the cut falls and that an ellipsis takes the last place.
 */
#include "DisplayText.h"

#include <QTest>

using tokenkit::displayText;

// Lets std::string serve as a column type in QTest data tables.
Q_DECLARE_METATYPE(std::string)

// Texts from tokens and certificates as the kit hands them on: one line, read as written, no
// longer than asked, and the same whether shown or stored.
class TestDisplayText : public QObject {
    Q_OBJECT
private slots:
    void makesTextFitToShow_data();
    void makesTextFitToShow();
    void cutsLongTextWithAnEllipsis_data();
    void cutsLongTextWithAnEllipsis();
};

// Controls, C1 controls, bidirectional embeddings, overrides, isolates and line or paragraph
// separators are removed; markup, non-ASCII letters and U+200F stay. Each invalid byte becomes its
// own U+FFFD: the overlong '/' gives two, the surrogate three and the code point past U+10FFFF
// four.
void TestDisplayText::makesTextFitToShow_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QString>("shown");
    using namespace std::string_literals;
    QTest::newRow("plain") << "Good Vendor"s
                           << "Good Vendor";
    QTest::newRow("markup stays text") << "<b>Alice</b> <img src=x>"s
                                       << "<b>Alice</b> <img src=x>";
    QTest::newRow("non-ASCII kept") << "Zoë Ærø 証明書"s << QStringLiteral("Zoë Ærø 証明書");
    QTest::newRow("NUL in the middle") << "Good Vendor\0Hidden"s
                                       << "Good VendorHidden";
    QTest::newRow("line feed, carriage return, tab") << "Line\none\r\ttwo"s
                                                     << "Lineonetwo";
    // Adjacent literals end each \x escape before the next letter, since 'b' and 'c' are hex
    // digits and would otherwise join the escape.
    QTest::newRow("DEL and C1 controls") << "a\x7f"
                                            "b\xc2\x85"
                                            "c\xc2\x9b"s
                                         << "abc";
    QTest::newRow("right-to-left override") << "invoice\xe2\x80\xaegpj.exe"s
                                            << "invoicegpj.exe";
    QTest::newRow("every embedding, override and isolate")
        << "a\u202a\u202b\u202c\u202d\u202eb\u2066\u2067\u2068\u2069c"s
        << "abc";
    QTest::newRow("line and paragraph separators") << "one\u2028two\u2029three"s
                                                   << "onetwothree";
    QTest::newRow("direction marks are not overrides") << "a\u200fb"s << QStringLiteral("a\u200fb");
    QTest::newRow("invalid byte") << "a\xff"
                                     "b"s
                                  << QStringLiteral("a\ufffdb");
    QTest::newRow("sequence cut short") << "a\xe2\x80"s << QStringLiteral("a\ufffd\ufffd");
    QTest::newRow("overlong encoding of '/'") << "a\xc0\xaf"
                                                 "b"s
                                              << QStringLiteral("a\ufffd\ufffdb");
    QTest::newRow("encoded surrogate") << "a\xed\xa0\x80"
                                          "b"s
                                       << QStringLiteral("a\ufffd\ufffd\ufffdb");
    QTest::newRow("beyond U+10FFFF") << "a\xf4\x90\x80\x80"
                                        "b"s
                                     << QStringLiteral("a\ufffd\ufffd\ufffd\ufffdb");
    QTest::newRow("nothing but controls") << "\n\r\0\t"s
                                          << "";
    QTest::newRow("empty") << ""s
                           << "";
}

void TestDisplayText::makesTextFitToShow() {
    QFETCH(std::string, text);
    QFETCH(QString, shown);
    const std::string result = displayText(text, tokenkit::kDisplayNameCharacters);
    QCOMPARE(QString::fromStdString(result), shown);
    // Valid UTF-8 as it stands: what is stored is byte for byte what is shown.
    QCOMPARE(QString::fromStdString(result).toStdString(), result);
}

// The bound counts characters left after removal. Past it, the text keeps maxCharacters - 1
// characters and the ellipsis: 65 'W' at 64 gives 63 'W' and '…', and a bound of one leaves only
// the ellipsis. Ten U+8A3C are thirty UTF-8 bytes but ten characters, so they stay whole.
void TestDisplayText::cutsLongTextWithAnEllipsis_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxCharacters");
    QTest::addColumn<QString>("shown");
    const QString ellipsis = QStringLiteral("…");
    QTest::newRow("at the bound: whole") << QString(64, 'W') << 64 << QString(64, 'W');
    QTest::newRow("one beyond: cut") << QString(65, 'W') << 64 << QString(63, 'W') + ellipsis;
    QTest::newRow("200 000 characters")
        << QString(200000, 'x') << 64 << QString(63, 'x') + ellipsis;
    QTest::newRow("counted in characters, not bytes")
        << QString(10, QChar(0x8a3c)) << 10 << QString(10, QChar(0x8a3c));
    QTest::newRow("removed characters do not count")
        << QString(64, 'a') + QStringLiteral("\u202e\n") << 64 << QString(64, 'a');
    QTest::newRow("bound of one") << QStringLiteral("ab") << 1 << ellipsis;
}

void TestDisplayText::cutsLongTextWithAnEllipsis() {
    QFETCH(QString, text);
    QFETCH(int, maxCharacters);
    QFETCH(QString, shown);
    // The QString rows reach displayText as UTF-8 bytes through toStdString, as text from a token
    // does.
    QCOMPARE(QString::fromStdString(displayText(text.toStdString(), size_t(maxCharacters))), shown);
}

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_DisplayText.moc"
