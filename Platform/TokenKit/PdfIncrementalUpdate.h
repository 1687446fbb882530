#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace tokenkit {

// One incremental update section: new and changed objects, then a cross-reference section of
// the original's kind (table or stream) whose trailer points back to the original one with
// /Prev. The caller appends the result after the original bytes, which stay as they are.
class PdfIncrementalUpdate {
public:
    struct Base {
        uint64_t size = 0;          // bytes of the original file
        uint64_t previousXref = 0;  // its last startxref offset
        bool xrefStream = false;    // its last section is a cross-reference stream
        int nextObjectNumber = 1;   // above every object number the original holds
        std::string trailerEntries; // /Root, /Info (unparsed), copied into the new trailer
        std::string firstId;        // first /ID element as hex; empty when it has none
    };

    explicit PdfIncrementalUpdate(Base base);

    // A free object number (generation 0). Throws SigningError when the numbers run out.
    int newObject();
    // body: the object's value, e.g. "<< ... >>" or "<< /Length 3 >>\nstream\n...\nendstream".
    void setObject(int number, int generation, std::string body);

    // Lays out every object, the cross-reference data and the trailer. newId is the second
    // /ID element (hex). Returns the bytes to append.
    std::string finish(const std::string& newId);

    // Offset of an object's body within finish()'s result.
    uint64_t bodyOffset(int number) const { return m_bodyOffsets.at(number); }

private:
    struct Entry {
        int generation;
        std::string body;
    };

    Base m_base;
    int m_next;
    std::map<int, Entry> m_objects;
    std::map<int, uint64_t> m_bodyOffsets;
};

} // namespace tokenkit
