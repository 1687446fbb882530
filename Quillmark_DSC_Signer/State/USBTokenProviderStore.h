#pragma once

#include "USBTokenProviderItem.h"

#include <QList>
#include <QLoggingCategory>

#include <optional>

// A stored module list that cannot be read, and why.
Q_DECLARE_LOGGING_CATEGORY(lcStore)

// Loading and saving the module list screen's list of remembered PKCS#11 modules.
// Main thread only.
class USBTokenProviderStore {
public:
    USBTokenProviderStore() = delete;

    // None when nothing is stored (the screen keeps its list); otherwise the stored list, or
    // an empty list when the stored value cannot be read, with the reason in the log. Reading
    // never changes what is stored.
    static std::optional<QList<USBTokenProviderItem>> loadTokenProviders();

    // Replaces the stored list (an empty list is stored as an empty array). Throws QMError,
    // whose text also names the settings file and why, when the file on disk does not hold
    // the list afterwards; the earlier stored list is then left as it was.
    static void saveTokenProviders(const QList<USBTokenProviderItem>& items);
};
