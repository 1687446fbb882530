// Each source of diagnostics logs under a name of its own: a logging rule (QT_LOGGING_RULES,
// say) that names one leaves the others as they were.

#include "AULog.h"
#include "SceneDelegate.h"
#include "USBSigningManager.h"
#include "USBTokenProviderStore.h"

#include <QLoggingCategory>
#include <QTest>

using Category = const QLoggingCategory& (*)();

namespace {

struct Source {
    const char* label;
    Category category;
    const char* name;
};

const QList<Source> sources{
    {"deep links", &lcDeepLink, "com.quillmark.dscsigner.deeplink"},
    {"token manager", &lcToken, "com.quillmark.dscsigner.token"},
    {"stored module list", &lcStore, "com.quillmark.dscsigner.settings"},
    // The updater plug-in's subsystem, with the category its logger is specified with.
    {"updater plug-in", &Kestrune::lcMain, "com.quillmark.dscsigner.kestrune.main"},
};

} // namespace

class TestLoggingCategories : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void ruleForOneLeavesTheOthers_data();
    void ruleForOneLeavesTheOthers();
};

void TestLoggingCategories::cleanup() {
    QLoggingCategory::setFilterRules(QString());
}

void TestLoggingCategories::ruleForOneLeavesTheOthers_data() {
    QTest::addColumn<int>("source");
    for (int i = 0; i < sources.size(); ++i) {
        QTest::newRow(sources.at(i).label) << i;
    }
}

void TestLoggingCategories::ruleForOneLeavesTheOthers() {
    QFETCH(int, source);
    const Source& named = sources.at(source);
    QCOMPARE(QLatin1String(named.category().categoryName()), QLatin1String(named.name));

    // All of them tell warnings and information unless a rule says otherwise.
    for (const Source& each : sources) {
        QVERIFY2(each.category().isInfoEnabled(), each.label);
    }
    // Turned off by its name, one says nothing more; the others go on.
    QLoggingCategory::setFilterRules(QStringLiteral("%1.info=false").arg(named.name));
    for (const Source& each : sources) {
        QCOMPARE(each.category().isInfoEnabled(), each.category != named.category);
    }
}

QTEST_GUILESS_MAIN(TestLoggingCategories)
#include "tst_LoggingCategories.moc"
