#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// An ordered header collection with HTTP's case-insensitive names: setting a name that is
// present replaces that entry in place, a new name is appended.
class HTTPHeaders {
public:
    using Entry = QPair<QString, QString>;

    void set(const QString& name, const QString& value);
    void remove(const QString& name);
    std::optional<QString> value(const QString& name) const;
    bool contains(const QString& name) const { return value(name).has_value(); }

    const QList<Entry>& entries() const { return m_entries; }

private:
    qsizetype indexOf(const QString& name) const;

    QList<Entry> m_entries;
};
