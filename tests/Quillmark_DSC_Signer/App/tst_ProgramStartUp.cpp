#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

// What readelf says of a binary, one line each; nothing when it cannot read it.
QStringList readelf(const QString& what, const QString& binary) {
    QProcess tool;
    tool.start(QStringLiteral("readelf"), {what, QStringLiteral("--wide"), binary});
    if (!tool.waitForFinished(15000) || tool.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n');
}

// The libraries a binary names in its dynamic section (DT_NEEDED).
QStringList neededLibraries(const QString& binary) {
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\).*\[(.+)\])"));
    QStringList libraries;
    for (const QString& line : readelf(QStringLiteral("--dynamic"), binary)) {
        const QRegularExpressionMatch match = needed.match(line);
        if (match.hasMatch()) {
            libraries.append(match.captured(1));
        }
    }
    return libraries;
}

// The dynamic symbols a binary takes from elsewhere, each with its version.
QStringList importedSymbols(const QString& binary) {
    QStringList symbols;
    for (const QString& line : readelf(QStringLiteral("--dyn-syms"), binary)) {
        if (!line.contains(QLatin1String(" UND "))) {
            continue;
        }
        for (const QString& field : line.split(u' ', Qt::SkipEmptyParts)) {
            if (field.contains(u'@')) {
                symbols.append(field);
            }
        }
    }
    return symbols;
}

// The real program, started twice: a deep link that starts it is read, and a later launch
// hands its link to the running program and exits. Quitting with the request still pending
// tells the web page: a stand-in for the desktop's URL tool writes down what it was given.
class TestProgramStartUp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startingLinkIsRead();
    void laterLaunchHandsItsLinkToTheRunningProgram();
    void damagedInstallSaysSoAndExitsWithFailure_data();
    void damagedInstallSaysSoAndExitsWithFailure();
    void launchThatCannotListenSaysSoAndExitsWithFailure();
    void startNeedsNoPdfLibraries_data();
    void startNeedsNoPdfLibraries();
    void bundleNeedsOnlyQtsPublicInterface_data();
    void bundleNeedsOnlyQtsPublicInterface();

private:
    static QString program() { return QStringLiteral(PROGRAM_PATH); }
    void start(QProcess& process, const QStringList& args);
    static bool waitForOutput(QProcess& process, const QByteArray& text, int timeoutMs = 15000);
    static bool waitUntilListening(int timeoutMs = 15000);
    static void stop(QProcess& process);
    // A program that cannot start says why on standard error (what `said` begins with) and
    // then waits on its message box; the end of the session closes the box and ends the
    // program with a failure status.
    static void expectStartFailureShown(QProcess& process, const QByteArray& said);
    // Every argument the stand-in URL tool received so far, one per line.
    QString openedURLs() const;

    QTemporaryDir m_tools;
};

void TestProgramStartUp::initTestCase() {
    // The program's own settings in this test's home: no update check leaves the machine.
    QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/Quillmark/Quillmark DSC Signer.conf"),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("Configuration/UpdateInfoURL"), QString());
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);

    QVERIFY(m_tools.isValid());
    QFile tool(m_tools.filePath(QStringLiteral("xdg-open")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n")
                   .arg(m_tools.filePath(QStringLiteral("opened")))
                   .toUtf8());
    tool.close();
    QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestProgramStartUp::init() {
    QFile::remove(m_tools.filePath(QStringLiteral("opened")));
}

QString TestProgramStartUp::openedURLs() const {
    QFile opened(m_tools.filePath(QStringLiteral("opened")));
    return opened.open(QIODevice::ReadOnly) ? QString::fromUtf8(opened.readAll()) : QString();
}

void TestProgramStartUp::start(QProcess& process, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("com.quillmark.dscsigner.deeplink.debug=true"));
    env.insert(QStringLiteral("PATH"), m_tools.path() + u':' + env.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program(), args);
}

bool TestProgramStartUp::waitForOutput(QProcess& process, const QByteArray& text, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QByteArray seen = process.property("seen").toByteArray();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        seen += process.readAll();
    }
    seen += process.readAll();
    const qsizetype at = seen.indexOf(text);
    // Later waits look only at what comes after this match.
    process.setProperty("seen", at < 0 ? seen : seen.mid(at + text.size()));
    return at >= 0;
}

bool TestProgramStartUp::waitUntilListening(int timeoutMs) {
    const QDir runtime(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const QString& entry : runtime.entryList({QStringLiteral("qm-*")}, QDir::System)) {
            if (!entry.endsWith(QLatin1String(".lock"))) {
                return true;
            }
        }
        QTest::qWait(50);
    }
    return false;
}

void TestProgramStartUp::stop(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestProgramStartUp::startingLinkIsRead() {
    QProcess first;
    start(first, {QStringLiteral("quillmark-dsc-signer://signrequest?id=42")});
    QVERIFY2(waitForOutput(first, "Deep link read: a sent request"),
             first.property("seen").toByteArray().constData());
    stop(first);
    // The page is told in the very words it listens for.
    QTRY_COMPARE(openedURLs(), QStringLiteral("quillmark://usbSigner?status=cancelled\n"));
}

void TestProgramStartUp::laterLaunchHandsItsLinkToTheRunningProgram() {
    QProcess first;
    start(first, {});
    QVERIFY(waitUntilListening());
    QVERIFY(!waitForOutput(first, "Deep link read", 200));

    QProcess second;
    start(second, {QStringLiteral("quillmark-dsc-signer://receivedDocument?requestId=r"
                                  "&actionId=a&statelessAuth=s")});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(waitForOutput(first, "Deep link read: a received request"),
             first.property("seen").toByteArray().constData());

    // A launch without a link only brings the running window forward.
    QProcess third;
    start(third, {});
    QVERIFY(third.waitForFinished(15000));
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(!waitForOutput(first, "Deep link read", 500));
    QCOMPARE(first.state(), QProcess::Running);
    // The launches that only handed over have told the page nothing.
    QCOMPARE(openedURLs(), QString());

    stop(first);
    QTRY_COMPARE(openedURLs(), QStringLiteral("quillmark://usbSigner?status=cancelled\n"));
}

void TestProgramStartUp::damagedInstallSaysSoAndExitsWithFailure_data() {
    QTest::addColumn<QByteArray>("infoPlist"); // a null array: none at all
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("Info.plist missing") << QByteArray() << QByteArray("Info.plist is missing");
    QTest::newRow("Info.plist damaged")
        << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key>")
        << QByteArray("Info.plist is not a property list");
    QTest::newRow("no deep-link scheme")
        << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                      "<key>CFBundleIdentifier</key><string>org.example.broken</string>"
                      "<key>CFBundleName</key><string>Broken</string>"
                      "<key>CFBundleShortVersionString</key><string>1.0</string>"
                      "<key>CFBundleVersion</key><string>1</string>"
                      "<key>QMConfiguration</key><dict></dict></dict></plist>")
        << QByteArray("Info.plist has no text under QMConfiguration/URLScheme");
}

void TestProgramStartUp::damagedInstallSaysSoAndExitsWithFailure() {
    QFETCH(QByteArray, infoPlist);
    QFETCH(QByteArray, reason);
    // The program in a bundle of its own beside a damaged Info.plist: it finds its bundle two
    // folders above its own.
    QTemporaryDir dir;
    const QString contents = dir.filePath(QStringLiteral("Quillmark DSC Signer.app/Contents"));
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    const QString copy = contents + QStringLiteral("/MacOS/") + QFileInfo(program()).fileName();
    if (::link(QFile::encodeName(program()).constData(), QFile::encodeName(copy).constData()) !=
        0) {
        QVERIFY(QFile::copy(program(), copy));
    }
    if (!infoPlist.isNull()) {
        QFile file(contents + QStringLiteral("/Info.plist"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(infoPlist);
    }

    QProcess broken;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), m_tools.path() + u':' + env.value(QStringLiteral("PATH")));
    broken.setProcessEnvironment(env);
    broken.start(copy, {QStringLiteral("quillmark-dsc-signer://signrequest?id=42")});
    // Standard error says what is wrong, naming the file, and the box waits for the user.
    expectStartFailureShown(broken,
                            "Quillmark DSC Signer cannot start: its installation is damaged: " +
                                QFile::encodeName(contents));
    QVERIFY2(broken.property("said").toByteArray().contains(reason),
             broken.property("said").toByteArray().constData());
    // The link was not taken up, so the page hears nothing either.
    QCOMPARE(openedURLs(), QString());
}

void TestProgramStartUp::launchThatCannotListenSaysSoAndExitsWithFailure() {
    // The user's runtime folder lies so deep that the socket's path is longer than a socket
    // address holds: the lock is taken, but the program cannot listen for later launches.
    QTemporaryDir dir;
    const QString runtime = dir.filePath(QString(100, u'r'));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess failing;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), m_tools.path() + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    failing.setProcessEnvironment(env);
    failing.start(program(), {QStringLiteral("quillmark-dsc-signer://signrequest?id=42")});
    expectStartFailureShown(failing,
                            "Quillmark DSC Signer cannot start: Cannot listen for other launches");
    QCOMPARE(openedURLs(), QString());
}

void TestProgramStartUp::expectStartFailureShown(QProcess& process, const QByteArray& said) {
    QVERIFY(process.waitForStarted());
    QByteArray told;
    QElapsedTimer timer;
    timer.start();
    while (!told.contains('\n') && timer.elapsed() < 15000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        told += process.readAllStandardError();
    }
    process.setProperty("said", told);
    QVERIFY2(told.startsWith(said), told.constData());
    // Still running: the message box waits for the user, here until the session ends.
    QVERIFY2(!process.waitForFinished(300), "the program ended without showing why");
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
}

void TestProgramStartUp::startNeedsNoPdfLibraries_data() {
    QTest::addColumn<QString>("binary");
    QTest::addColumn<bool>("needsThem");
    QTest::newRow("program") << program() << false;
    // The module beside it does need them: the check reads what is there.
    QTest::newRow("PDF signing module") << QStringLiteral(PDF_SIGNING_MODULE) << true;
}

void TestProgramStartUp::startNeedsNoPdfLibraries() {
    // The PDF reader and the revocation downloads cost the start several milliseconds: only
    // the PDF signing module, loaded on the first PDF signing, may bring them.
    QFETCH(QString, binary);
    QFETCH(bool, needsThem);
    const QStringList needed = neededLibraries(binary);
    QVERIFY2(!needed.isEmpty(), qPrintable(QStringLiteral("readelf read nothing from ") + binary));
    for (const char* library : {"libqpdf.so", "libcurl"}) {
        const bool found = std::any_of(needed.cbegin(), needed.cend(), [library](const QString& n) {
            return n.startsWith(QLatin1String(library));
        });
        QVERIFY2(found == needsThem,
                 qPrintable(QStringLiteral("%1 in %2: %3")
                                .arg(QLatin1String(library), binary, needed.join(u' '))));
    }
}

void TestProgramStartUp::bundleNeedsOnlyQtsPublicInterface_data() {
    QTest::addColumn<QString>("binary");
    QTest::newRow("program") << program();
    QTest::newRow("PDF signing module") << QStringLiteral(PDF_SIGNING_MODULE);
    QTest::newRow("updater plug-in") << QStringLiteral(UPDATER_PLUGIN);
}

void TestProgramStartUp::bundleNeedsOnlyQtsPublicInterface() {
    // The installed bundle runs on whichever Qt 6 the machine has: a name from Qt's private
    // interface holds only for the very version it was built with.
    QFETCH(QString, binary);
    const QStringList imported = importedSymbols(binary);
    QVERIFY2(!imported.isEmpty(),
             qPrintable(QStringLiteral("readelf read nothing from ") + binary));
    const QStringList privateOnes = imported.filter(QStringLiteral("Qt_6_PRIVATE_API"));
    QVERIFY2(privateOnes.isEmpty(), qPrintable(privateOnes.join(u' ')));
}

QTEST_GUILESS_MAIN(TestProgramStartUp)
#include "tst_ProgramStartUp.moc"
