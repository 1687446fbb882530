/*
 * Builds one incremental update. Objects are registered by number. finish writes them in number
 * order, records absolute offsets (original size plus position in the appended text), and closes
 * with a table or a stream, as the original's last section does. newObject continues from the
 * original's next free number; the stream form takes one more for itself.
 */
#include "PdfIncrementalUpdate.h"

#include "OpenSslSupport.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace tokenkit {

namespace {

// Runs of consecutive object numbers: the subsections of a table, the /Index of a stream.
std::vector<std::pair<int, int>> runsOf(const std::vector<int>& numbers) {
    std::vector<std::pair<int, int>> runs;
    // Numbers come sorted from the map: 5, 6, 7, 12 give runs (5,3) and (12,1).
    for (int number : numbers) {
        if (!runs.empty() && runs.back().first + runs.back().second == number)
            ++runs.back().second;
        else
            runs.emplace_back(number, 1);
    }
    return runs;
}

} // namespace

PdfIncrementalUpdate::PdfIncrementalUpdate(Base base)
    : m_base(std::move(base))
    , m_next(m_base.nextObjectNumber) {}

int PdfIncrementalUpdate::newObject() {
    // A non-positive start means no usable number; INT_MAX is refused so that m_next++ cannot
    // overflow.
    if (m_next <= 0 || m_next == std::numeric_limits<int>::max())
        throw SigningError("The document leaves no object numbers for the signature");
    return m_next++;
}

void PdfIncrementalUpdate::setObject(int number, int generation, std::string body) {
    // Setting a number again replaces its earlier body.
    m_objects[number] = Entry{generation, std::move(body)};
}

std::string PdfIncrementalUpdate::finish(const std::string& newId) {
    // A fresh line, whatever the original ended with.
    std::string out = "\n";
    std::map<int, std::pair<uint64_t, int>> xref; // number -> absolute offset, generation
    m_bodyOffsets.clear();
    for (const auto& [number, entry] : m_objects) {
        // Offset of the "N G obj" line; out.size() already counts the leading newline.
        xref[number] = {m_base.size + out.size(), entry.generation};
        out += std::to_string(number) + " " + std::to_string(entry.generation) + " obj\n";
        // Relative to finish's result, not the file, so a body can be found in the returned text.
        m_bodyOffsets[number] = out.size();
        out += entry.body + "\nendobj\n";
    }

    std::string ids;
    // Without a first ID in the original, both elements are newId.
    const std::string first = m_base.firstId.empty() ? newId : m_base.firstId;
    ids = "/ID [<" + first + "> <" + newId + ">]";
    const std::string common =
        m_base.trailerEntries + " " + ids + " /Prev " + std::to_string(m_base.previousXref);

    if (!m_base.xrefStream) {
        const uint64_t xrefOffset = m_base.size + out.size();
        std::vector<int> numbers;
        for (const auto& [number, _] : xref)
            numbers.push_back(number);
        out += "xref\n";
        size_t index = 0;
        for (const auto& [start, count] : runsOf(numbers)) {
            out += std::to_string(start) + " " + std::to_string(count) + "\n";
            for (int i = 0; i < count; ++i, ++index) {
                const auto& [offset, generation] = xref[numbers[index]];
                char line[32];
                // Each entry is exactly 20 bytes, e.g. "0000012345 00000 n\r\n".
                std::snprintf(line, sizeof line, "%010llu %05d n\r\n",
                              static_cast<unsigned long long>(offset), generation);
                out += line;
            }
        }
        // /Size is m_next, one past every number the original and the update use.
        out += "trailer\n<< /Size " + std::to_string(m_next) + " " + common + " >>\nstartxref\n" +
               std::to_string(xrefOffset) + "\n%%EOF\n";
        return out;
    }

    // The cross-reference stream is an object of the update itself.
    const int streamNumber = newObject();
    const uint64_t streamOffset = m_base.size + out.size();
    xref[streamNumber] = {streamOffset, 0};
    // Four offset bytes reach 4 GiB; beyond that eight are used.
    const int offsetWidth = streamOffset > 0xffffffffULL ? 8 : 4;
    std::vector<int> numbers;
    std::string data;
    for (const auto& [number, where] : xref) {
        numbers.push_back(number);
        // Type 1, big-endian offset, two-byte generation: offset 0x1234 at width 4 gives 01 00 00
        // 12 34 00 00.
        data += char(1);
        for (int shift = (offsetWidth - 1) * 8; shift >= 0; shift -= 8)
            data += char((where.first >> shift) & 0xff);
        data += char((where.second >> 8) & 0xff);
        data += char(where.second & 0xff);
    }
    std::string index;
    for (const auto& [start, count] : runsOf(numbers))
        index += (index.empty() ? "" : " ") + std::to_string(start) + " " + std::to_string(count);
    out += std::to_string(streamNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(m_next) +
           " /W [1 " + std::to_string(offsetWidth) + " 2] /Index [" + index + "] " + common +
           " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(streamOffset) + "\n%%EOF\n";
    return out;
}

} // namespace tokenkit
