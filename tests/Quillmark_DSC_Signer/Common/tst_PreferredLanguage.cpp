/*
 * Tests how a list of preferred localisations becomes a language tag, and how the user's languages
 * are matched against the localisations a bundle ships. tagFor maps a fixed table of localisations
 * to tags, and the rows expect en-US for anything else and only the first entry to be looked at.
 * preferredLocalizations picks from the available list using the user's languages, with en as the
 * development localisation. The last test builds a throwaway bundle with en and fr folders to show
 * that preferredLanguageTag keeps the tag from its first call after the default locale changes.
 */
#include "Bundle.h"
#include "PreferredLanguage.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

class TestPreferredLanguage : public QObject {
    Q_OBJECT
private slots:
    void tagTable_data();
    void tagTable();
    void matchesShippedLocalizations_data();
    void matchesShippedLocalizations();
    void tagIsComputedOnce();
};

void TestPreferredLanguage::tagTable_data() {
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("tag");
    // Each pair is a localisation and the tag tagFor must give for a list holding only it; the row
    // is named after the localisation.
    const QList<QPair<QString, QString>> rows{
        {"fr", "fr-FR"}, {"es", "es-ES"}, {"pt-BR", "pt-BR"},   {"pt-PT", "pt-PT"},
        {"it", "it-IT"}, {"de", "de-DE"}, {"zh-Hans", "zh-CN"}, {"nl", "nl-NL"},
        {"ja", "ja-JP"}, {"ru", "ru-RU"}, {"sv", "sv-SE"},      {"pl", "pl-PL"}};
    for (const auto& [localization, tag] : rows) {
        QTest::addRow("%s", qPrintable(localization)) << QStringList{localization} << tag;
    }
    // Each of these falls back to en-US: plain pt because only pt-BR and pt-PT are listed, FR
    // because the match is case-sensitive, and en, fr because en comes first.
    QTest::newRow("empty list") << QStringList{} << "en-US";
    QTest::newRow("english") << QStringList{"en"} << "en-US";
    QTest::newRow("plain pt, table lists regions") << QStringList{"pt"} << "en-US";
    QTest::newRow("script not in table") << QStringList{"zh-Hant"} << "en-US";
    QTest::newRow("case matters") << QStringList{"FR"} << "en-US";
    QTest::newRow("only the first entry counts") << QStringList{"en", "fr"} << "en-US";
}

void TestPreferredLanguage::tagTable() {
    QFETCH(QStringList, preferred);
    QFETCH(QString, tag);
    QCOMPARE(PreferredLanguage::tagFor(preferred), tag);
}

void TestPreferredLanguage::matchesShippedLocalizations_data() {
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QStringList>("userLanguages");
    QTest::addColumn<QString>("tag");
    // fr-CA matches no shipped region and falls back to fr, which tagFor maps to fr-FR.
    QTest::newRow("region falls back to language")
        << QStringList{"en", "fr"} << QStringList{"fr-CA", "en-US"} << "fr-FR";
    QTest::newRow("exact region wins")
        << QStringList{"en", "pt-BR", "pt-PT"} << QStringList{"pt-PT", "pt"} << "pt-PT";
    QTest::newRow("script kept") << QStringList{"en", "zh-Hans"}
                                 << QStringList{"zh-Hans-CN", "zh-CN", "zh"} << "zh-CN";
    // ja is not shipped, so de-AT is tried next and falls back to de, giving de-DE.
    QTest::newRow("unshipped language skipped")
        << QStringList{"en", "de"} << QStringList{"ja-JP", "de-AT"} << "de-DE";
    // When no user language matches, the development localisation en is chosen.
    QTest::newRow("nothing matches: development localisation")
        << QStringList{"en", "de"} << QStringList{"ko-KR"} << "en-US";
    QTest::newRow("only english shipped") << QStringList{"en"} << QStringList{"fr-FR"} << "en-US";
}

void TestPreferredLanguage::matchesShippedLocalizations() {
    QFETCH(QStringList, available);
    QFETCH(QStringList, userLanguages);
    QFETCH(QString, tag);
    const QStringList preferred =
        PreferredLanguage::preferredLocalizations(available, userLanguages, "en");
    QCOMPARE(PreferredLanguage::tagFor(preferred), tag);
}

void TestPreferredLanguage::tagIsComputedOnce() {
    // A bundle that ships French as well, so that a recomputation would show.
    QTemporaryDir dir;
    // Only the .lproj folders are made; they are enough for the bundle to offer fr as well as en.
    const QString app = dir.path() + "/Demo.app";
    for (const char* lang : {"en", "fr"}) {
        QVERIFY(QDir().mkpath(app + "/Contents/Resources/" + lang + ".lproj"));
    }
    Bundle::setMainBundlePath(app);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The first call is made under an English default locale.
    QCOMPARE(preferredLanguageTag(), QString("en-US"));

    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QCOMPARE(PreferredLanguage::tagFor(PreferredLanguage::preferredLocalizations(
                 Bundle::main().localizations(), QLocale().uiLanguages(), "en")),
             QString("fr-FR"));
    // The same computation now yields fr-FR, but preferredLanguageTag still returns the tag from
    // its first call.
    QCOMPARE(preferredLanguageTag(), QString("en-US"));
}

QTEST_GUILESS_MAIN(TestPreferredLanguage)
#include "tst_PreferredLanguage.moc"
