#pragma once

#include <QHashFunctions>

// What the PDF signing form's open document picker is choosing.
enum class USBFilePickerType {
    inputFile,
    outputFolder,
};

inline size_t qHash(USBFilePickerType type, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(type), seed);
}
