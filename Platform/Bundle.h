#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

// The application bundle directory the build lays out:
//   <Name>.app/Contents/{Info.plist, MacOS/, PlugIns/, Resources/<lang>.lproj/Localizable.strings}
// It stands in for the platform's main bundle: info dictionary, string table, resources and
// the built-in plug-ins folder.
class Bundle {
public:
    // Reads nothing yet: Info.plist is read when it is first asked for, so the bundle of a
    // download can be handed to its code-signing check before anything in it is trusted.
    explicit Bundle(const QString& bundlePath);
    // Copies share Info.plist once it is read; a copy may be made while another thread reads it.
    Bundle(const Bundle& other);
    Bundle& operator=(const Bundle& other);

    // The bundle of the running program: the folder two levels above the executable's folder.
    static Bundle& main();
    // Points main() at another bundle (tests run outside the program's bundle).
    static void setMainBundlePath(const QString& bundlePath);

    QString bundlePath() const { return m_path; }
    QString contentsPath() const;
    QString resourcePath() const;
    QString builtInPlugInsPath() const;
    QString executablePath() const;

    // Info.plist is read as a file that may come from anywhere: a link, a device or a FIFO in
    // its place, or a file beyond the property-list bounds, gives no info dictionary.
    QVariant infoValue(const QString& key) const;
    // Why Info.plist gave no info dictionary (missing, unreadable, not a property list, not a
    // dictionary), naming the file; empty when it was read.
    QString infoError() const;
    QString identifier() const;   // CFBundleIdentifier
    QString shortVersion() const; // CFBundleShortVersionString
    QString buildNumber() const;  // CFBundleVersion

    // The localisations the bundle ships, from its "<lang>.lproj" folders.
    QStringList localizations() const;

    // The text for key in the string table of the best localisation for the user's
    // preferred languages; the key itself when there is no entry.
    QString localizedString(const QString& key) const;

private:
    struct Info {
        QVariantMap values;
        QString error;
    };
    // Any thread: reads Info.plist on the first call.
    const Info& info() const;
    void loadStrings() const;

    QString m_path;
    // Shared by copies once read; never changed afterwards.
    mutable std::shared_ptr<const Info> m_info;
    mutable bool m_stringsLoaded = false;
    mutable QVariantMap m_strings;
};
