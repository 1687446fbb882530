/*
 * Writes qpdf objects as PDF text for the update. Every string and stream is encrypted with the
 * owning object's numbers, and references to renumbered objects use their new numbers. body
 * handles a whole object, and value and direct recurse through arrays and dictionaries with the
 * same owner. Renumberings must be registered before text referring to them is produced.
 */
#include "PdfObjectWriter.h"

#include "OpenSslSupport.h"

#include <qpdf/Buffer.hh>

namespace tokenkit {

PdfObjectWriter::PdfObjectWriter(const PdfEncryption& encryption)
    : m_encryption(encryption) {}

void PdfObjectWriter::renumber(QPDFObjGen made, int number) {
    m_renumbered[made] = number;
}

std::string PdfObjectWriter::reference(QPDFObjGen target) const {
    const auto renumbered = m_renumbered.find(target);
    // Made objects get generation 0 under their new number; others keep qpdf's number and
    // generation.
    if (renumbered != m_renumbered.end())
        return std::to_string(renumbered->second) + " 0 R";
    return target.unparse(' ') + " R";
}

std::string PdfObjectWriter::value(QPDFObjectHandle value, QPDFObjGen owner) const {
    // Indirect values stay references, even when nested.
    if (value.isIndirect())
        return reference(value.getObjGen());
    return direct(value, owner);
}

std::string PdfObjectWriter::direct(QPDFObjectHandle value, QPDFObjGen owner) const {
    if (value.isString())
        return string(value.getStringValue(), owner);
    if (value.isArray()) {
        std::string out = "[";
        for (QPDFObjectHandle item : value.getArrayAsVector())
            out += (out.size() > 1 ? " " : "") + this->value(item, owner);
        return out + "]";
    }
    if (value.isDictionary()) {
        std::string out = "<<";
        for (const std::string& key : value.getKeys())
            out += " " + QPDFObjectHandle::newName(key).unparse() + " " +
                   this->value(value.getKey(key), owner);
        return out + " >>";
    }
    return value.unparse();
}

std::string PdfObjectWriter::string(const std::string& bytes, QPDFObjGen owner) const {
    if (!m_encryption.active())
        return QPDFObjectHandle::newString(bytes).unparse();
    const std::string encrypted = m_encryption.encryptString(bytes, owner);
    return "<" + toHex(reinterpret_cast<const unsigned char*>(encrypted.data()), encrypted.size()) +
           ">";
}

std::string PdfObjectWriter::stream(const std::string& entries, const std::string& data,
                                    QPDFObjGen owner) const {
    // The data comes back unchanged when encryption is off, so /Length is the stored size either
    // way.
    const std::string stored = m_encryption.encryptStream(data, owner);
    return "<< " + entries + (entries.empty() ? "" : " ") + "/Length " +
           std::to_string(stored.size()) + " >>\nstream\n" + stored + "\nendstream";
}

std::string PdfObjectWriter::body(QPDFObjectHandle object, QPDFObjGen as) const {
    if (!object.isStream())
        return direct(object, as);
    std::string entries;
    QPDFObjectHandle dictionary = object.getDict();
    for (const std::string& key : dictionary.getKeys())
        if (key != "/Length" && key != "/Filter" && key != "/DecodeParms" && key != "/DL")
            entries += (entries.empty() ? "" : " ") + QPDFObjectHandle::newName(key).unparse() +
                       " " + value(dictionary.getKey(key), as);
    const auto data = object.getStreamData(qpdf_dl_specialized);
    return stream(entries,
                  std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                  as);
}

} // namespace tokenkit
