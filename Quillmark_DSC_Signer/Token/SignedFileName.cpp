/*
 * Builds an output path for a signed PDF copy that does not collide with an existing file.
 */
#include "SignedFileName.h"

#include <QDir>
#include <QFileInfo>

QString signedFilePath(const QString& inputFilePath, const QString& outputFolder) {
    const QFileInfo input(inputFilePath);
    QString stem = input.fileName();
    // The suffix check ignores case, so "Scan.PDF" gives the stem "Scan".
    if (stem.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        stem.chop(4);
    if (stem.isEmpty())
        stem = QStringLiteral("document");
    const QDir folder(outputFolder);
    QString candidate = folder.filePath(stem + QStringLiteral("-signed.pdf"));
    // Dangling links also count as taken, since exists() follows links; numbering starts at 2.
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = folder.filePath(stem + QStringLiteral("-signed-%1.pdf").arg(number));
    return candidate;
}
