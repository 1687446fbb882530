/*
 * Drives the PDF signing screen with QTest, through its widgets and its form API, and checks four
 * things: the values it starts with, its input and output pickers, the request that the sign
 * button stores in the shared signer tool, and the module list sheet it opens. For each test, init
 * builds a fresh screen inside a shown navigation controller. It also clears the shared request
 * and installs a module-list factory that returns a bare titled view controller, and cleanup
 * deletes the navigation and clears the request again. The temporary folder holds one small PDF
 * and an out folder, both made once in initTestCase and reused by every test. The last two tests
 * build their own screens with the real module list, the app delegate and the scene delegate.
 */
#include "AppDelegate.h"
#include "Bundle.h"
#include "Configuration.h"
#include "NavigationController.h"
#include "QuillmarkDSCSignerTool.h"
#include "SceneDelegate.h"
#include "USBSigningToolView.h"
#include "USBSigningToolViewController.h"
#include "USBTokenProviderListController.h"
#include "Window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

// The PDF signing form: what its buttons, pickers and switches do, the request it stores and
// the module list sheet it opens.
class tst_USBSigningToolViewController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsFromTheInitialValues();
    void signWithoutBothPathsDoesNothing_data();
    void signWithoutBothPathsDoesNothing();
    void pickersFillOnlyTheirPath();
    void signStoresTheRequestAndOpensTheModuleList();
    void sheetShowsTheModuleListScreen();
    void presentPDFSignerViewReplacesTheKeyWindowsRoot();

private:
    // Goes through m_screen on each call, so the helpers always act on the screen that the current
    // test's init built.
    USBSigningToolView* form() const { return m_screen->form(); }
    // Finds a push button among the form's descendants by object name and left-clicks it; a
    // missing name fails the test through QVERIFY, which returns only from this helper, so the
    // caller goes on running.
    void click(const char* name) const;
    // Picks path in the picker that the named button opens (accept), or cancels it.
    void pick(const char* button, const QString& path, bool accept = true) const;

    // Rebuilt by init and deleted by cleanup; m_screen is reached only through it and is never
    // deleted on its own here.
    NavigationController* m_navigation = nullptr;
    USBSigningToolViewController* m_screen = nullptr;
    // Lives for the whole test case, so contract.pdf, the out folder and any copied PDF stay
    // between tests; m_pdf is set once in initTestCase.
    QTemporaryDir m_dir;
    QString m_pdf;
};

// Sets the bundle path before any screen is built. The PDF gets only a header line, because the
// tests need a file to pick, not a document to sign.
void tst_USBSigningToolViewController::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    m_pdf = m_dir.filePath("contract.pdf");
    QFile pdf(m_pdf);
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.7\n");
    QVERIFY(QDir().mkpath(m_dir.filePath("out")));
}

void tst_USBSigningToolViewController::init() {
    // Cleared before the screen exists, so any request seen later can only come from this test's
    // own sign click.
    QuillmarkDSCSignerTool::shared().setUsbFileRequest(std::nullopt);
    m_screen = new USBSigningToolViewController();
    m_navigation = new NavigationController(m_screen);
    m_navigation->resize(600, 640);
    m_navigation->show();
    // With this factory, sign opens a sheet around a plain view controller named moduleList
    // instead of the real list; the last two tests build screens without it.
    form()->setModuleListFactory([] {
        auto* list = new ViewController();
        list->setObjectName(QStringLiteral("moduleList"));
        list->setTitle(QStringLiteral("USB Token Provider list"));
        return list;
    });
}

void tst_USBSigningToolViewController::cleanup() {
    delete m_navigation;
    m_navigation = nullptr;
    QuillmarkDSCSignerTool::shared().setUsbFileRequest(std::nullopt);
}

void tst_USBSigningToolViewController::click(const char* name) const {
    auto* button = form()->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Every wait here uses QTRY, because the picker is shown and closed through the event loop rather
// than inside the click.
void tst_USBSigningToolViewController::pick(const char* button, const QString& path,
                                            bool accept) const {
    click(button);
    QFileDialog* picker = form()->documentPicker();
    QVERIFY(picker && form()->showDocumentPicker());
    QTRY_VERIFY(picker->isVisible());
    if (accept) {
        picker->selectFile(path);
        // The cast reaches QDialog's public accept slot; the call still dispatches virtually to
        // the file dialog's own accept, which takes the selected file.
        static_cast<QDialog*>(picker)->accept();
    } else {
        picker->reject();
    }
    // Waiting on the form's flag rather than on visibility makes sure the form has handled the
    // result before the caller reads the paths.
    QTRY_VERIFY(!form()->showDocumentPicker());
}

void tst_USBSigningToolViewController::startsFromTheInitialValues() {
    QCOMPARE(m_screen->title(), QStringLiteral("Signing with USB Token DSC"));
    QCOMPARE(m_navigation->barTitle(), QStringLiteral("Signing with USB Token DSC"));
    QCOMPARE(form()->geometry(), m_screen->rect()); // the form fills the screen
    // Both paths start empty, so sign is refused until both pickers have filled them.
    QVERIFY(form()->inputFilePath().isEmpty() && form()->outputFilePath().isEmpty());
    QVERIFY(form()->isInvisibleSignature());
    QVERIFY(form()->ltvEnabled());
    QCOMPARE(form()->signaturePlacement(), QStringLiteral("Top Left"));
    QVERIFY(form()->customMessage().isEmpty());
    QVERIFY(!form()->showDocumentPicker() && !form()->isShowingUSBTokenProvider());
    QCOMPARE(form()->documentPickerType(), USBFilePickerType::inputFile);
    QCOMPARE(form()->navigationTitle(), QStringLiteral("USB Signing Tool"));
    // The path fields only show what the pickers chose; the message field takes typing.
    QVERIFY(!form()->findChild<QLineEdit*>("inputFilePath")->isEnabled());
    QVERIFY(!form()->findChild<QLineEdit*>("outputFilePath")->isEnabled());
    QVERIFY(form()->findChild<QLineEdit*>("customMessage")->isEnabled());
    QCOMPARE(form()->findChild<QLineEdit*>("inputFilePath")->placeholderText(),
             QStringLiteral("Select a PDF file to sign"));
    QVERIFY(form()->findChild<QPushButton*>("sign")->maximumWidth() <= 200);
}

// Each row lacks at least one path; the case with both paths chosen is covered by
// signStoresTheRequestAndOpensTheModuleList.
void tst_USBSigningToolViewController::signWithoutBothPathsDoesNothing_data() {
    QTest::addColumn<bool>("withInput");
    QTest::addColumn<bool>("withOutput");
    QTest::newRow("nothing chosen") << false << false;
    QTest::newRow("input only") << true << false;
    QTest::newRow("output folder only") << false << true;
}

void tst_USBSigningToolViewController::signWithoutBothPathsDoesNothing() {
    QFETCH(bool, withInput);
    QFETCH(bool, withOutput);
    if (withInput)
        pick("selectInputFile", m_pdf);
    if (withOutput)
        pick("selectOutputFolder", m_dir.filePath("out"));
    // A refused sign must leave no stored request, no sheet and no modal dialog of any kind.
    click("sign");
    QVERIFY(!QuillmarkDSCSignerTool::shared().usbFileRequest());
    QVERIFY(!form()->isShowingUSBTokenProvider() && !form()->moduleListSheet());
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_USBSigningToolViewController::pickersFillOnlyTheirPath() {
    // arrange: a second PDF to pick
    const QString second = m_dir.filePath("second.pdf");
    // QFile::copy does not overwrite, so this passes only because this test runs once per test
    // case and nothing else makes second.pdf.
    QVERIFY(QFile::copy(m_pdf, second));

    // The picker is driven by hand here, instead of through pick, so that its mode and filter can
    // be checked before it is accepted.
    click("selectInputFile");
    QFileDialog* picker = form()->documentPicker();
    QCOMPARE(form()->documentPickerType(), USBFilePickerType::inputFile);
    QCOMPARE(picker->fileMode(), QFileDialog::ExistingFile); // one item only
    QCOMPARE(picker->mimeTypeFilters(), QStringList{"application/pdf"});
    picker->selectFile(m_pdf);
    static_cast<QDialog*>(picker)->accept();
    QTRY_VERIFY(!form()->showDocumentPicker());
    QCOMPARE(form()->inputFilePath(), m_pdf);
    QCOMPARE(form()->findChild<QLineEdit*>("inputFilePath")->text(), m_pdf);

    pick("selectInputFile", second);
    QCOMPARE(form()->inputFilePath(), second); // a second pick replaces the first
    pick("selectInputFile", m_pdf, false);
    QCOMPARE(form()->inputFilePath(), second); // cancelling keeps it

    click("selectOutputFolder");
    picker = form()->documentPicker();
    QCOMPARE(form()->documentPickerType(), USBFilePickerType::outputFolder);
    QCOMPARE(picker->fileMode(), QFileDialog::Directory);
    QVERIFY(picker->testOption(QFileDialog::ShowDirsOnly));
    picker->selectFile(m_dir.filePath("out"));
    static_cast<QDialog*>(picker)->accept();
    QTRY_VERIFY(!form()->showDocumentPicker());
    QCOMPARE(form()->outputFilePath(), m_dir.filePath("out"));
    // Choosing the folder leaves the input path picked earlier as it was.
    QCOMPARE(form()->inputFilePath(), second);
}

void tst_USBSigningToolViewController::signStoresTheRequestAndOpensTheModuleList() {
    pick("selectInputFile", m_pdf);
    pick("selectOutputFolder", m_dir.filePath("out"));
    form()->findChild<QCheckBox*>("isInvisibleSignature")->setChecked(false);
    form()->findChild<QLineEdit*>("customMessage")->setText("for the notary");

    click("sign");
    auto request = QuillmarkDSCSignerTool::shared().usbFileRequest();
    QVERIFY(request);
    QCOMPARE(request->inputFilePath, m_pdf);
    // The output name comes from the input's base name: contract.pdf with the folder out gives
    // out/contract-signed.pdf.
    QCOMPARE(request->outputFilePath, m_dir.filePath("out/contract-signed.pdf"));
    QCOMPARE(request->isInvisbleSignature, false);
    // LTV was left at its default of on, while the invisible-signature box was cleared above, so
    // the request copies both values at the moment of signing.
    QCOMPARE(request->isLtvEnabled, true);

    // The sheet: the module list in its own navigation, Cancel at the left of its bar.
    QDialog* sheet = form()->moduleListSheet();
    QVERIFY(sheet && form()->isShowingUSBTokenProvider());
    QTRY_VERIFY(sheet->isVisible());
    auto* sheetNavigation = sheet->findChild<NavigationController*>();
    QVERIFY(sheetNavigation);
    QCOMPARE(sheetNavigation->topViewController()->objectName(), QStringLiteral("moduleList"));
    QToolButton* cancel = sheetNavigation->leftButton();
    QTRY_VERIFY(cancel->isVisible());
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    // The module list is the root of the sheet's navigation, so there is no back button, only
    // Cancel.
    QVERIFY(!sheetNavigation->backButton()->isVisible());

    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!form()->isShowingUSBTokenProvider());
    QTRY_VERIFY(!form()->moduleListSheet()); // closed and gone
    QCOMPARE(form()->inputFilePath(), m_pdf);
    QVERIFY(!form()->isInvisibleSignature());
    QCOMPARE(form()->customMessage(), QStringLiteral("for the notary"));
    // Cancelling closes the sheet but leaves the form's values and the stored request untouched.
    QVERIFY(QuillmarkDSCSignerTool::shared().usbFileRequest()); // still pending

    // Signing again takes the form's values of that moment; a taken name gets a number.
    QFile taken(m_dir.filePath("out/contract-signed.pdf"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    form()->findChild<QCheckBox*>("ltvEnabled")->setChecked(false);
    click("sign");
    request = QuillmarkDSCSignerTool::shared().usbFileRequest();
    QCOMPARE(request->isLtvEnabled, false);
    QCOMPARE(request->isInvisbleSignature, false);
    // Because contract-signed.pdf now exists, the derived name takes the suffix -2.
    QCOMPARE(request->outputFilePath, m_dir.filePath("out/contract-signed-2.pdf"));
    QTRY_VERIFY(form()->moduleListSheet() && form()->moduleListSheet()->isVisible());
    form()->moduleListSheet()->reject();
    // Closes the second sheet and removes the file made above, so the out folder again holds no
    // signed file.
    QFile::remove(m_dir.filePath("out/contract-signed.pdf"));
}

void tst_USBSigningToolViewController::sheetShowsTheModuleListScreen() {
    // The module list's update check stays off here: no network in tests.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    auto* screenOwnedByNavigation = new USBSigningToolViewController();
    NavigationController navigation(screenOwnedByNavigation);
    USBSigningToolViewController& screen = *screenOwnedByNavigation;
    navigation.show();
    // The screen is fed through the form API: the first URL fills the input path while the picker
    // type is still inputFile.
    screen.form()->documentPicked(QUrl::fromLocalFile(m_pdf));
    // Opening and rejecting the folder picker switches its type to outputFolder, so the next
    // documentPicked fills the output path.
    screen.form()->selectOutputFolder();
    QTRY_VERIFY(screen.form()->documentPicker());
    screen.form()->documentPicker()->reject();
    QTRY_VERIFY(!screen.form()->showDocumentPicker());
    screen.form()->documentPicked(QUrl::fromLocalFile(m_dir.filePath("out")));
    // No factory was set on this screen, so the sheet holds a real USBTokenProviderListController.
    screen.form()->sign();

    QDialog* sheet = screen.form()->moduleListSheet();
    QVERIFY(sheet);
    auto* sheetNavigation = sheet->findChild<NavigationController*>();
    auto* list =
        qobject_cast<USBTokenProviderListController*>(sheetNavigation->topViewController());
    QVERIFY(list);
    QCOMPARE(sheetNavigation->barTitle(), QStringLiteral("USB Token Provider list"));
    QTRY_VERIFY(sheetNavigation->leftButton()->isVisible());
    sheetNavigation->leftButton()->click();
    QTRY_VERIFY(!screen.form()->isShowingUSBTokenProvider());
    QVERIFY(QuillmarkDSCSignerTool::shared().usbFileRequest());
}

void tst_USBSigningToolViewController::presentPDFSignerViewReplacesTheKeyWindowsRoot() {
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    AppDelegate delegate;
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    auto* previous = new QWidget();
    window.setRootViewController(previous);
    delegate.setWindow(&window);
    delegate.setSceneDelegate(&scene);

    // Without a key window nothing happens.
    delegate.presentPDFSignerView();
    QCOMPARE(window.rootViewController(), previous);

    window.show();
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    delegate.presentPDFSignerView();
    auto* navigation = qobject_cast<NavigationController*>(window.rootViewController());
    QVERIFY(navigation);
    // The new root navigation holds only the signing screen, which starts with an empty form.
    QCOMPARE(navigation->viewControllers().size(), 1);
    auto* screen = qobject_cast<USBSigningToolViewController*>(navigation->topViewController());
    QVERIFY(screen && screen->form());
    QVERIFY(screen->form()->inputFilePath().isEmpty());

    // A PDF signed from its sheet: the sheet closes, and a fresh module list is the root.
    screen->form()->documentPicked(QUrl::fromLocalFile(m_pdf));
    screen->form()->selectOutputFolder();
    QTRY_VERIFY(screen->form()->documentPicker());
    screen->form()->documentPicker()->reject();
    QTRY_VERIFY(!screen->form()->showDocumentPicker());
    screen->form()->documentPicked(QUrl::fromLocalFile(m_dir.filePath("out")));
    screen->form()->sign();
    // QPointer turns null when the dialog is destroyed, so the waits below can observe a deferred
    // deletion without touching a dangling pointer.
    QPointer<QDialog> sheet = screen->form()->moduleListSheet();
    QVERIFY(sheet);
    auto* sheetList = qobject_cast<USBTokenProviderListController*>(
        sheet->findChild<NavigationController*>()->topViewController());
    QVERIFY(sheetList);
    QPointer<NavigationController> toolRoot = navigation;
    // Emitting signingFinished closes the sheet and destroys the whole tool navigation; the
    // window's root becomes a new navigation with a module list on top.
    emit sheetList->signingFinished();
    QTRY_VERIFY(sheet.isNull());
    QTRY_VERIFY(toolRoot.isNull());
    auto* home = qobject_cast<NavigationController*>(window.rootViewController());
    QVERIFY(home);
    QVERIFY(qobject_cast<USBTokenProviderListController*>(home->topViewController()));
}

QTEST_MAIN(tst_USBSigningToolViewController)
#include "tst_USBSigningToolViewController.moc"
