#pragma once
// BRONEK's state document, in the layout JUCE's VST3 wrapper writes:
//   "VC2!", u32 XML length L (1..16384), L bytes of XML, 61-byte trailer
// (a serialised "JUCEPrivateData" tree whose one property "Bypass" holds the
// bypass switch). The XML is <BRONEK> with one <PARAM id=".." value=".."/>
// per parameter in plain units. The writer rewrites the last document it
// was given, so elements it does not know survive a save.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bronek/parameters/parameter_table.h"
#include "bronek/state/xml.h"

namespace vask::bronek060::legacy {

constexpr std::size_t kMaxXml = 16384;
constexpr std::size_t kTrailerSize = 61;
constexpr std::size_t kMinDocument = 1 + 8 + kTrailerSize;
constexpr std::size_t kMaxDocument = kMaxXml + 8 + kTrailerSize;  // 16453
constexpr std::size_t kBypassByte = 36;                           // offset inside the trailer

// The trailer with the bypass byte set to 3 (off).
extern const std::array<std::uint8_t, kTrailerSize> trailerTemplate;

struct Document {
    Values values{};
    std::vector<std::uint8_t> bytes;
};

// Reads a whole document; on failure `document` is unchanged.
bool decode(std::span<const std::uint8_t> bytes, Document& document);

// Writes the document for `values` over the previous document (empty: a
// fresh one); on failure `out` is unchanged.
bool encode(const Values& values, std::span<const std::uint8_t> previous, std::vector<std::uint8_t>& out);

namespace detail {
// Frame checks and XML parse; throws Invalid.
Node parse(std::span<const std::uint8_t> bytes, bool& bypassed);
// The eleven values of a parsed root; throws Invalid.
Values values(const Node& root, int& count, bool bypassed);
// A plain value in the document's number form (17 significant digits).
std::string formatValue(double value);
}  // namespace detail

}  // namespace vask::bronek060::legacy
