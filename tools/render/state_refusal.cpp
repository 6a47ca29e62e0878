/*
 * Builds the sentence explaining why a plug-in refused a state file by comparing the file byte by
 * byte with a state the plug-in writes itself. mark shows the leading bytes, and
 * stateRefusalReason checks its cases in order: no own state, a differing mark, a file that is a
 * prefix, a longer file, then a later first difference.
 */
#include "tools/render/state_refusal.h"

#include <algorithm>
#include <cstdio>

namespace vask::tools {

namespace {

// Up to four bytes as text (printable ones) and hex: "MID1" (4D 49 44 31).
std::string mark(const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = std::min<std::size_t>(4, bytes.size());
    std::string text = "\"", hex;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        // Non-printable bytes show as '.', so a leading 0x00 appears as "." in the text.
        text.push_back(b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.');
        char h[4];
        // Four chars fit two hex digits plus the terminator.
        std::snprintf(h, sizeof h, "%02X", b);
        hex += (i ? " " : "") + std::string(h);
    }
    return text + "\" (" + hex + ")";
}

}  // namespace

std::string stateRefusalReason(const std::vector<std::uint8_t>& file,
                               const std::optional<std::vector<std::uint8_t>>& own) {
    const std::string size = std::to_string(file.size()) + " bytes";
    if (!own || own->empty())
        return "the file holds " + size + " beginning " + mark(file) + "; the plug-in writes no state to compare it with";
    const auto& o = *own;
    const std::string ownSize = std::to_string(o.size()) + " bytes";
    const std::size_t common = std::min(file.size(), o.size());
    std::size_t first = 0;
    while (first < common && file[first] == o[first]) ++first;
    // A mismatch before byte 4 means the format marks differ; first < common keeps a short file
    // that matches throughout out of this case.
    if (first < 4 && first < common)
        return "its format mark differs: the file (" + size + ") begins " + mark(file) +
               ", the state this plug-in writes now begins " + mark(o) +
               ": a state of another plug-in, or of another of this plug-in's formats";
    if (first == common && file.size() < o.size())
        return "the file is cut short: its " + size + " are the start of a state like the plug-in's own (" + ownSize + ")";
    if (first == common && file.size() > o.size())
        return "the file holds " + size + ", a whole state of the plug-in's own " + ownSize + " followed by more data";
    // Reached when the first difference is at byte 4 or later.
    return "it has this plug-in's format mark " + mark(o) + " and first differs from a state the plug-in writes at byte " +
           std::to_string(first) + (first < 32 ? " (in the header: a version, size or checksum field)" : "") +
           "; the file holds " + size + ", the plug-in's own state " + ownSize;
}

}  // namespace vask::tools
