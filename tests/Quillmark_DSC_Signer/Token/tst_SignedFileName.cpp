/*
 * Tests signedFilePath, which names the signed copy of a file inside a given folder: the input's
 * base name plus "-signed.pdf" whatever its extension or folder, with "-2", "-3" and so on when
 * earlier names already exist there. Each row first creates its listed files in a temporary
 * folder, and "@" in an input stands for that folder, so the last row shows that the input file
 * itself does not make a name taken.
 */
#include "SignedFileName.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_SignedFileName : public QObject {
    Q_OBJECT

private slots:
    void namesTheSignedCopy_data();
    void namesTheSignedCopy();
};

void tst_SignedFileName::namesTheSignedCopy_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free name") << "/elsewhere/contract.pdf" << QStringList{}
                               << "contract-signed.pdf";
    QTest::newRow("upper-case extension")
        << "/elsewhere/Scan.PDF" << QStringList{} << "Scan-signed.pdf";
    QTest::newRow("no extension") << "/elsewhere/report" << QStringList{} << "report-signed.pdf";
    QTest::newRow("taken once") << "/elsewhere/contract.pdf" << QStringList{"contract-signed.pdf"}
                                << "contract-signed-2.pdf";
    QTest::newRow("taken twice") << "/elsewhere/contract.pdf"
                                 << QStringList{"contract-signed.pdf", "contract-signed-2.pdf"}
                                 << "contract-signed-3.pdf";
    QTest::newRow("input inside the folder")
        << "@/contract.pdf" << QStringList{"contract.pdf"} << "contract-signed.pdf";
}

// The expected result is always a path inside the folder, never beside the input.
void tst_SignedFileName::namesTheSignedCopy() {
    QFETCH(QString, input);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    for (const QString& name : existing) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    input.replace("@", folder.path());
    QCOMPARE(signedFilePath(input, folder.path()), folder.filePath(expected));
}

QTEST_GUILESS_MAIN(tst_SignedFileName)
#include "tst_SignedFileName.moc"
