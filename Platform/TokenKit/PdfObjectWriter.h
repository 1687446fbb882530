#pragma once

#include "PdfEncryption.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <string>

namespace tokenkit {

// PDF text for the objects of an incremental update, from qpdf's objects or from the signer's
// own values: strings and stream data encrypted as the document requires (with the key of the
// object that holds them), references to objects qpdf made in memory turned into the numbers
// the update gives them.
class PdfObjectWriter {
public:
    explicit PdfObjectWriter(const PdfEncryption& encryption);

    // An object qpdf made in memory is written as object `number` of the update.
    void renumber(QPDFObjGen made, int number);

    // A direct value as it appears inside the object `owner`.
    std::string value(QPDFObjectHandle value, QPDFObjGen owner) const;
    // A string token holding the bytes.
    std::string string(const std::string& bytes, QPDFObjGen owner) const;
    // A stream: entries of its dictionary (without /Length) and its unfiltered data.
    std::string stream(const std::string& entries, const std::string& data, QPDFObjGen owner) const;
    // The body of one of qpdf's indirect objects, written as `as`. A stream is written with its
    // data decoded; throws when the data cannot be decoded.
    std::string body(QPDFObjectHandle object, QPDFObjGen as) const;

private:
    std::string reference(QPDFObjGen target) const;
    std::string direct(QPDFObjectHandle value, QPDFObjGen owner) const;

    const PdfEncryption& m_encryption;
    std::map<QPDFObjGen, int> m_renumbered;
};

} // namespace tokenkit
