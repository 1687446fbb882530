/*
 * Picks the Accept-Language tag in three steps. Shipped localisations are matched against the
 * user's UI languages by ever shorter tag prefixes. The first match is then mapped through a fixed
 * table to a service tag. The result is computed once and kept for the process.
 */
#include "PreferredLanguage.h"

#include "Bundle.h"

#include <QLocale>

#include <array>
#include <utility>

namespace PreferredLanguage {

namespace {

// The localisation a bundle folder stands for: "pt_BR.lproj" and "pt-BR.lproj" both name pt-BR.
QString normalized(QString tag) {
    tag.replace(u'_', u'-');
    return tag;
}

// The best shipped localisation for one user language: the whole tag, then shorter and shorter
// prefixes ("zh-Hans-CN", "zh-Hans", "zh").
QString bestMatch(const QStringList& available, const QString& language) {
    QString candidate = normalized(language);
    while (!candidate.isEmpty()) {
        for (const QString& shipped : available) {
            if (normalized(shipped).compare(candidate, Qt::CaseInsensitive) == 0) {
                return normalized(shipped);
            }
        }
        // Cuts at the last dash: "zh-Hans-CN" becomes "zh-Hans", then "zh", then empty, which ends
        // the loop. A leading dash at index 0 also empties the candidate.
        const qsizetype dash = candidate.lastIndexOf(u'-');
        candidate = dash > 0 ? candidate.left(dash) : QString();
    }
    return {};
}

} // namespace

QStringList preferredLocalizations(const QStringList& available, const QStringList& userLanguages,
                                   const QString& developmentLocalization) {
    QStringList result;
    for (const QString& language : userLanguages) {
        const QString match = bestMatch(available, language);
        // Two user languages can reach the same localisation, such as "en-GB" and "en-US" both
        // matching "en". Only the first keeps its place.
        if (!match.isEmpty() && !result.contains(match)) {
            result.append(match);
        }
    }
    // The fallback is used only when no user language matched anything shipped.
    if (result.isEmpty() && !developmentLocalization.isEmpty()) {
        result.append(normalized(developmentLocalization));
    }
    return result;
}

QString tagFor(const QStringList& preferredLocalizations) {
    static const std::array<std::pair<const char*, const char*>, 12> table{{
        {"fr", "fr-FR"},
        {"es", "es-ES"},
        {"pt-BR", "pt-BR"},
        {"pt-PT", "pt-PT"},
        {"it", "it-IT"},
        {"de", "de-DE"},
        {"zh-Hans", "zh-CN"},
        {"nl", "nl-NL"},
        {"ja", "ja-JP"},
        {"ru", "ru-RU"},
        {"sv", "sv-SE"},
        {"pl", "pl-PL"},
    }};
    if (!preferredLocalizations.isEmpty()) {
        const QString& first = preferredLocalizations.first();
        for (const auto& [localization, tag] : table) {
            // This is an exact, case-sensitive comparison. Names come back from
            // preferredLocalizations with dashes, so a shipped "pt_BR" arrives as "pt-BR" and
            // matches. Entries such as "zh-Hant" or "en" fall through to "en-US".
            if (first == QLatin1String(localization)) {
                return QString::fromLatin1(tag);
            }
        }
    }
    return QStringLiteral("en-US");
}

} // namespace PreferredLanguage

const QString& preferredLanguageTag() {
    // A function-local static is initialised once even when several threads ask first.
    static const QString tag = [] {
        const Bundle& bundle = Bundle::main();
        return PreferredLanguage::tagFor(PreferredLanguage::preferredLocalizations(
            bundle.localizations(), QLocale().uiLanguages(),
            bundle.infoValue(QStringLiteral("CFBundleDevelopmentRegion")).toString()));
    }();
    return tag;
}
