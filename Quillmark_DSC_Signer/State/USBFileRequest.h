#pragma once

#include <QString>

// A local PDF file to be signed, made by the PDF signing form.
struct USBFileRequest {
    QString outputFilePath;
    QString inputFilePath;
    bool isInvisbleSignature = false;
    bool isLtvEnabled = true;
};
