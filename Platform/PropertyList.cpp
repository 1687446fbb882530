#include "PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <cstring>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <vector>

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr qint64 kPlistEpochOffset = 978307200;

QVariant toVariant(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // libplist keeps every integer as 64 unsigned bits; negative values come back
        // through the two's-complement cast.
        return qint64(v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text ? text : "", text ? qsizetype(length) : 0);
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        QByteArray bytes(d, qsizetype(len));
        free(d);
        return bytes;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return QDateTime::fromMSecsSinceEpoch(
            (qint64(sec) + kPlistEpochOffset) * 1000 + usec / 1000, Qt::UTC);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            list.append(toVariant(plist_array_get_item(node, i)));
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key) {
                break;
            }
            map.insert(QString::fromUtf8(key), toVariant(value));
            free(key);
        }
        free(it);
        return map;
    }
    default:
        return {};
    }
}

// The binary form: "bplist00", the objects, a table of their offsets, and a trailer of 32 bytes
// that gives the widths of offsets and references, the number of objects, the root object and
// where the table starts. Containers (arrays, sets, dictionaries) refer to other objects by
// their number in the table; nothing stops a list from referring to one object many times, or
// from a container referring to itself.
class BinaryBounds {
public:
    explicit BinaryBounds(const QByteArray& bytes)
        : m_data(reinterpret_cast<const uchar*>(bytes.constData()))
        , m_end(bytes.size() - kTrailerSize) {}

    // Walks the objects from the root, each as often as it is referred to, as the parser will
    // build them; the walk keeps its own stack, so no input can make it recurse. Empty when the
    // bytes are within bounds.
    QString problem() {
        if (m_end < kHeaderSize) {
            return QStringLiteral("its binary form is cut short");
        }
        m_offsetSize = m_data[m_end + 6];
        m_referenceSize = m_data[m_end + 7];
        const quint64 count = number(m_end + 8, 8);
        const quint64 root = number(m_end + 16, 8);
        m_table = number(m_end + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8 ||
            count == 0 || root >= count || m_table < kHeaderSize || m_table > quint64(m_end) ||
            count > (quint64(m_end) - m_table) / m_offsetSize) {
            return damaged();
        }
        m_count = count;
        m_stringChecked.assign(count, false);

        struct Pending {
            quint64 object;
            int depth;
            bool key;
        };
        std::vector<Pending> pending{{root, 1, false}};
        qsizetype values = 1; // walked or pending
        qint64 payload = 0;   // bytes of strings and data, each counted as often as referred to
        while (!pending.empty()) {
            const Pending next = pending.back();
            pending.pop_back();
            if (next.depth > PropertyList::maximumDepth) {
                return QStringLiteral("it is nested deeper than %1 levels")
                    .arg(PropertyList::maximumDepth);
            }
            const quint64 offset = number(m_table + next.object * m_offsetSize, m_offsetSize);
            if (offset < kHeaderSize || offset >= quint64(m_end)) {
                return damaged();
            }
            const uchar marker = m_data[offset];
            const int type = marker >> 4;
            const bool string = type == kAscii || type == kUtf16;
            if (next.key && !string) {
                return QStringLiteral("a dictionary key in it is not a string");
            }
            if (type != kArray && type != kSet && type != kDictionary && type != kData && !string) {
                continue;
            }
            quint64 start = 0;
            const std::optional<quint64> length = lengthOf(offset, &start);
            if (!length || *length > quint64(m_end)) {
                return damaged();
            }
            if (!string && type != kData) {
                const quint64 references = *length * (type == kDictionary ? 2 : 1);
                if (references > quint64(PropertyList::maximumValues - values)) {
                    return QStringLiteral("it holds more than %1 values")
                        .arg(PropertyList::maximumValues);
                }
                if (references * m_referenceSize > quint64(m_end) - start) {
                    return damaged();
                }
                values += qsizetype(references);
                for (quint64 i = 0; i < references; ++i) {
                    const quint64 object = number(start + i * m_referenceSize, m_referenceSize);
                    if (object >= m_count) {
                        return damaged();
                    }
                    pending.push_back({object, next.depth + 1, type == kDictionary && i < *length});
                }
                continue;
            }
            const quint64 size = type == kUtf16 ? *length * 2 : *length;
            if (size > quint64(m_end) - start) {
                return damaged();
            }
            // The parser makes a copy for every reference.
            payload += qint64(size);
            if (payload > PropertyList::maximumSize) {
                return QStringLiteral("its strings and data come to more than %1 bytes")
                    .arg(PropertyList::maximumSize);
            }
            if (string && !m_stringChecked[next.object]) {
                m_stringChecked[next.object] = true;
                if (holdsNul(type, start, *length)) {
                    return QStringLiteral("a string or key in it holds a NUL character");
                }
            }
        }
        return {};
    }

private:
    static constexpr qsizetype kHeaderSize = 8;
    static constexpr qsizetype kTrailerSize = 32;
    static constexpr int kData = 0x4;
    static constexpr int kAscii = 0x5;
    static constexpr int kUtf16 = 0x6;
    static constexpr int kArray = 0xA;
    static constexpr int kSet = 0xC;
    static constexpr int kDictionary = 0xD;

    static QString damaged() { return QStringLiteral("its binary form is damaged"); }

    // A big-endian number of width bytes at offset; the caller has checked the range.
    quint64 number(quint64 offset, int width) const {
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | m_data[offset + quint64(i)];
        }
        return value;
    }

    // The length in the marker at offset: its low four bits, or, when they are all set, the
    // integer object that follows. start is where the contents begin.
    std::optional<quint64> lengthOf(quint64 offset, quint64* start) const {
        const int low = m_data[offset] & 0x0f;
        if (low != 0x0f) {
            *start = offset + 1;
            return quint64(low);
        }
        if (offset + 2 > quint64(m_end) || (m_data[offset + 1] >> 4) != 0x1) {
            return std::nullopt;
        }
        const int exponent = m_data[offset + 1] & 0x0f;
        if (exponent > 3) {
            return std::nullopt;
        }
        const int width = 1 << exponent;
        if (offset + 2 + quint64(width) > quint64(m_end)) {
            return std::nullopt;
        }
        *start = offset + 2 + quint64(width);
        return number(offset + 2, width);
    }

    // The parser keeps such a text at its full length but hands keys out only as C strings, and
    // aborts the process when the two lengths differ (UTF-16 spells a NUL freely). A property
    // list that holds one is refused whole.
    bool holdsNul(int type, quint64 start, quint64 length) const {
        if (type == kAscii) {
            return std::memchr(m_data + start, 0, length) != nullptr;
        }
        for (quint64 i = 0; i < length; ++i) {
            if (m_data[start + 2 * i] == 0 && m_data[start + 2 * i + 1] == 0) {
                return true;
            }
        }
        return false;
    }

    const uchar* m_data;
    qsizetype m_end; // where the trailer starts
    int m_offsetSize = 0;
    int m_referenceSize = 0;
    quint64 m_table = 0;
    quint64 m_count = 0;
    // A string referred to many times is looked at once.
    std::vector<bool> m_stringChecked;
};

// The XML form, read as the parser reads it (UTF-8, whatever the declaration says) by a
// non-recursive reader that counts the nesting of elements. Only well-formed XML is taken, so
// both see the same elements; a NUL, raw or by reference, is no XML character, so no string or
// key that passes holds one. A document type that holds more than its name and identifiers (an
// internal subset) is refused: this reader expands the entities declared there and the parser
// does not, so the two would no longer see the same elements; no property list needs one.
QString xmlProblem(const QByteArray& bytes) {
    QXmlStreamReader reader(QString::fromUtf8(bytes));
    int depth = 0;
    // The outermost element is the "plist" wrapper or, without one, the root value itself.
    int allowed = PropertyList::maximumDepth;
    qsizetype values = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (depth == 0 && reader.name() == QLatin1String("plist")) {
                allowed = PropertyList::maximumDepth + 1;
            } else if (++values > PropertyList::maximumValues) {
                return QStringLiteral("it holds more than %1 values")
                    .arg(PropertyList::maximumValues);
            }
            if (++depth > allowed) {
                return QStringLiteral("it is nested deeper than %1 levels")
                    .arg(PropertyList::maximumDepth);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD: {
            // With the white space before it.
            const QStringView declaration = reader.text().trimmed();
            const QStringView inner = declaration.mid(1, declaration.size() - 2);
            if (inner.contains(u'[') || inner.contains(u'<') || inner.contains(u'>')) {
                return QStringLiteral("its document type declaration holds more than a name");
            }
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError()) {
        return QStringLiteral("it is not well-formed XML (%1)").arg(reader.errorString());
    }
    return {};
}

bool isBinary(const QByteArray& bytes) {
    return bytes.startsWith("bplist00");
}

// Why bytes are refused before the parser sees them; empty when they are within bounds.
QString boundsProblem(const QByteArray& bytes) {
    if (bytes.size() > PropertyList::maximumSize) {
        return QStringLiteral("it is larger than %1 bytes").arg(PropertyList::maximumSize);
    }
    return isBinary(bytes) ? BinaryBounds(bytes).problem() : xmlProblem(bytes);
}

plist_t fromVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item);
            if (!child) {
                return nullptr;
            }
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QVariantMap: {
        PlistPtr dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value());
            if (!child) {
                return nullptr;
            }
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

} // namespace

namespace PropertyList {

QVariant read(const QByteArray& bytes, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return QVariant();
    };
    if (bytes.isEmpty()) {
        return fail(QStringLiteral("it is empty"));
    }
    if (const QString problem = boundsProblem(bytes); !problem.isEmpty()) {
        return fail(problem);
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        return fail(isBinary(bytes) ? QStringLiteral("its binary form cannot be parsed")
                                    : QStringLiteral("its XML is not a property list"));
    }
    PlistPtr owner(root);
    return toVariant(root);
}

QByteArray writeBinary(const QVariant& value) {
    PlistPtr root(fromVariant(value));
    if (!root) {
        return {};
    }
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_bin(root.get(), &out, &len);
    QByteArray bytes(out, qsizetype(len));
    plist_to_bin_free(out);
    return bytes;
}

QByteArray writeXml(const QVariant& value) {
    PlistPtr root(fromVariant(value));
    if (!root) {
        return {};
    }
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &out, &len);
    QByteArray bytes(out, qsizetype(len));
    plist_to_xml_free(out);
    return bytes;
}

} // namespace PropertyList
