#pragma once

#include <QString>

// Where the PDF signing form writes the signed copy of inputFilePath inside outputFolder:
// the input's name with "-signed" before ".pdf" ("contract.pdf" -> "contract-signed.pdf"),
// numbered ("contract-signed-2.pdf", ...) while the name is taken, so no file is overwritten.
QString signedFilePath(const QString& inputFilePath, const QString& outputFolder);
