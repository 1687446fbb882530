#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Deployment values that an administrator (or a test) can change without a rebuild.
// A value comes from the user's settings under "Configuration/<key>" when set there,
// otherwise from the "QMConfiguration" dictionary of the bundle's Info.plist, which holds
// the shipped defaults.
namespace Configuration {

QVariant value(const QString& key);
QString string(const QString& key);
QStringList stringList(const QString& key);

// Overrides a value in the user's settings (tests, administrators). Returns false, with
// errorText saying why when given, when the settings file does not hold it afterwards.
bool setOverride(const QString& key, const QVariant& value, QString* errorText = nullptr);

} // namespace Configuration
