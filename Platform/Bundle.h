#pragma once

#include <QString>
#include <QVariantMap>

// The application bundle directory the build lays out:
//   <Name>.app/Contents/{Info.plist, MacOS/, PlugIns/, Resources/<lang>.lproj/Localizable.strings}
// It stands in for the platform's main bundle: info dictionary, string table, resources and
// the built-in plug-ins folder.
class Bundle {
public:
    explicit Bundle(const QString& bundlePath);

    // The bundle of the running program: the folder two levels above the executable's folder.
    static Bundle& main();
    // Points main() at another bundle (tests run outside the program's bundle).
    static void setMainBundlePath(const QString& bundlePath);

    QString bundlePath() const { return m_path; }
    QString contentsPath() const;
    QString resourcePath() const;
    QString builtInPlugInsPath() const;
    QString executablePath() const;

    QVariant infoValue(const QString& key) const;
    // Why Info.plist gave no info dictionary (missing, unreadable, not a property list, not a
    // dictionary), naming the file; empty when it was read.
    const QString& infoError() const { return m_infoError; }
    QString identifier() const;   // CFBundleIdentifier
    QString shortVersion() const; // CFBundleShortVersionString
    QString buildNumber() const;  // CFBundleVersion

    // The localisations the bundle ships, from its "<lang>.lproj" folders.
    QStringList localizations() const;

    // The text for key in the string table of the best localisation for the user's
    // preferred languages; the key itself when there is no entry.
    QString localizedString(const QString& key) const;

private:
    void loadStrings() const;

    QString m_path;
    QString m_infoError;
    QVariantMap m_info;
    mutable bool m_stringsLoaded = false;
    mutable QVariantMap m_strings;
};
