/*
 * Keeps headers in an ordered list that is searched linearly by case-insensitive name, so each
 * name appears at most once and set keeps an existing entry's position.
 */
#include "HTTPHeaders.h"

qsizetype HTTPHeaders::indexOf(const QString& name) const {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first.compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void HTTPHeaders::set(const QString& name, const QString& value) {
    const qsizetype i = indexOf(name);
    if (i < 0) {
        m_entries.append({name, value});
    } else {
        // Replacing the whole pair also stores the caller's spelling of the name: setting
        // "content-type" over "Content-Type" keeps the slot but sends the lowercase name.
        m_entries[i] = {name, value};
    }
}

void HTTPHeaders::remove(const QString& name) {
    const qsizetype i = indexOf(name);
    if (i >= 0) {
        m_entries.removeAt(i);
    }
}

std::optional<QString> HTTPHeaders::value(const QString& name) const {
    const qsizetype i = indexOf(name);
    return i < 0 ? std::nullopt : std::optional<QString>(m_entries[i].second);
}
