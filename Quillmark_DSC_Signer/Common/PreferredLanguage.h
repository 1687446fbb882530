#pragma once

#include <QString>
#include <QStringList>

// The "Accept-Language" value of every service request: the tag of the first localisation the
// program ships that matches the user's language preferences, computed once per process.
const QString& preferredLanguageTag();

namespace PreferredLanguage {

// The shipped localisations ordered by the user's preferences (BCP 47 tags such as
// "pt-BR", "zh-Hans-CN" or "fr"); falls back to the development localisation when none
// matches. Empty only when nothing is shipped and no fallback is known.
QStringList preferredLocalizations(const QStringList& available, const QStringList& userLanguages,
                                   const QString& developmentLocalization);

// The service's tag for the first preferred localisation ("en-US" for anything else).
QString tagFor(const QStringList& preferredLocalizations);

} // namespace PreferredLanguage
