/*
 * Loads and saves the list of remembered PKCS#11 modules under one user-settings key, through the
 * encoding in USBTokenProviderItem. Loading tells nothing stored (none) apart from stored but
 * unreadable (an empty list, logged). Saving refuses to write an empty encoding and turns any
 * failed write into a localized QMError carrying the reason.
 */
#include "USBTokenProviderStore.h"

#include "Bundle.h"
#include "QMError.h"
#include "UserDefault.h"

#include <QLoggingCategory>

// Messages of info level and above are enabled for this category by default.
Q_LOGGING_CATEGORY(lcStore, "com.quillmark.dscsigner.settings", QtInfoMsg)

UserDefault<std::optional<QByteArray>>& UserDefaults::tokenProviderList() {
    // Built on the first call and shared afterwards; the default of none marks that no list was
    // ever stored.
    static UserDefault<std::optional<QByteArray>> value(QStringLiteral("USBSign_TokenProviderList"),
                                                        std::nullopt);
    return value;
}

std::optional<QList<USBTokenProviderItem>> USBTokenProviderStore::loadTokenProviders() {
    const std::optional<QByteArray> stored = UserDefaults::tokenProviderList().wrappedValue();
    if (!stored) {
        return std::nullopt;
    }
    QString why;
    std::optional<QList<USBTokenProviderItem>> items =
        USBTokenProviderItem::decodeList(*stored, &why);
    if (!items) {
        // The stored value stays as it is: the user's next change of the list replaces it.
        qCWarning(lcStore).noquote()
            << "The stored module list cannot be read, so the list starts empty:" << why;
        return QList<USBTokenProviderItem>{};
    }
    return items;
}

void USBTokenProviderStore::saveTokenProviders(const QList<USBTokenProviderItem>& items) {
    const QByteArray bytes = USBTokenProviderItem::encodeList(items);
    QString reason;
    // An empty result means the list could not be encoded; writing it would erase the list.
    if (bytes.isEmpty()) {
        reason = QStringLiteral("The list could not be encoded");
    } else if (UserDefaults::tokenProviderList().setWrappedValue(bytes, &reason)) {
        return;
    }
    throw QMError(
        Bundle::main().localizedString(QStringLiteral("sign.mobile.error.tokenListNotSaved")) +
            QStringLiteral("\n\n") + reason + u'.',
        QMErrorType::generalError, 0);
}
