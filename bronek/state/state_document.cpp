/*
 * Reads and writes a binary state document laid out as a 4-byte marker, a little-endian 32-bit XML
 * length, XML text whose root is BRONEK with PARAM children, and a fixed trailer in which one byte
 * carries bypass. decode runs parse, then values, turning any detail::Invalid or bad_alloc into
 * false and leaving the Document unchanged. encode starts from an empty BRONEK root or from the
 * parsed previous document. It rewrites or adds one PARAM per parameter, wraps the XML in marker,
 * length and trailer, and decodes the result as a check before handing it out.
 */
#include "bronek/state/state_document.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "bronek/parameters/value_text.h"

namespace vask::bronek060::legacy {

// Appended after the XML text. parse demands every byte here except the one at kBypassByte, and
// encode copies it whole before setting that byte.
const std::array<std::uint8_t, kTrailerSize> trailerTemplate = {
    0,                                                                    // end of the XML text
    0, 0, 0, 0, 0, 0, 0, 0,                                               // 64-bit zero
    'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a', 0,  // tree name
    1, 1,                                                                 // one property
    'B', 'y', 'p', 'a', 's', 's', 0,                                      // property name
    1, 1,                                                                 // value size 1
    3,                                                                    // 2 = bypassed, 3 = not
    0,                                                                    // no child trees
    29, 0, 0, 0, 0, 0, 0, 0,                                              // size of the tree
    'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a',
};

namespace {

// The first four bytes of every document; parse compares them with memcmp and encode writes them
// first.
constexpr std::uint8_t kMarker[4] = {'V', 'C', '2', '!'};
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Assembles the length low byte first, the inverse of encode's writing loop: bytes 0x05 0x01 0x00
// 0x00 give 5 + 256 = 261.
std::uint32_t loadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Empty text counts as whitespace only, so a node with no text passes.
bool onlySpace(std::string_view text) {
    for (char c : text)
        if (!detail::isXmlSpace(c)) return false;
    return true;
}

}  // namespace

namespace detail {

// bypassed is assigned only after every check has passed, so on rejection the caller's flag is
// left as it was.
Node parse(std::span<const std::uint8_t> bytes, bool& bypassed) {
    // At least nine bytes guarantees the 8-byte header can be read before loadU32 runs, and leaves
    // room for a one-byte XML text.
    require(bytes.size() >= 9 && bytes.size() <= kMaxDocument);
    require(std::memcmp(bytes.data(), kMarker, 4) == 0);
    const std::uint32_t length = loadU32(bytes.data() + 4);
    require(length >= 1 && length <= kMaxXml);
    // The first test keeps the XML inside the buffer. The second fixes the total exactly, so an
    // XML length of 100 needs 108 + kTrailerSize bytes, with nothing extra after the trailer.
    require(bytes.size() - 8 >= length && bytes.size() == length + 8 + kTrailerSize);
    const std::uint8_t* trailer = bytes.data() + 8 + length;
    for (std::size_t i = 0; i < kTrailerSize; ++i)
        if (i != kBypassByte) require(trailer[i] == trailerTemplate[i]);
    require(trailer[kBypassByte] == 2 || trailer[kBypassByte] == 3);
    const bool isBypassed = trailer[kBypassByte] == 2;
    Xml xml(std::string_view(reinterpret_cast<const char*>(bytes.data() + 8), length));
    Node root = xml.parse();
    // The root must be BRONEK and its own text may hold only whitespace.
    require(root.name == "BRONEK" && onlySpace(root.text));
    bypassed = isBypassed;
    return root;
}

// Starts from the defaults, but forces the three lift/power parameters to zero, so a document
// without their PARAM entries loads them as zero. Bypass comes from the trailer flag. Non-PARAM
// children and unknown ids are skipped, while a repeated id, a missing or empty value, or an
// unparsable or out-of-range number rejects the document. count is only incremented, so callers
// start it at zero.
Values values(const Node& root, int& count, bool bypassed) {
    Values v = Parameters::defaults();
    v[kLiftBloom] = 0.0f;
    v[kPowerMode] = 0.0f;
    v[kLiftContrast] = 0.0f;
    v[kBypass] = bypassed ? 1.0f : 0.0f;
    bool seen[10] = {};
    for (const Node& child : root.children) {
        if (child.name != "PARAM") continue;
        require(child.children.empty() && onlySpace(child.text));
        const Attribute* id = child.attribute("id");
        require(id != nullptr && !id->value.empty());
        int row = -1;
        for (int k = 0; k < 10; ++k)
            if (id->value == Parameters::list[static_cast<std::size_t>(k)].id) row = k;
        if (row < 0) continue;
        require(!seen[row]);
        seen[row] = true;
        const Attribute* value = child.attribute("value");
        require(value != nullptr && !value->value.empty());
        double plain = 0.0;
        require(bronek::text::parseDecimal(value->value, plain));
        const ParameterRow& r = Parameters::list[static_cast<std::size_t>(row)];
        // The range check is made on the plain number as written, before it is snapped and
        // converted to the normalized value that is stored.
        require(plain >= static_cast<double>(r.min) && plain <= static_cast<double>(r.max));
        v[static_cast<std::size_t>(row)] = Parameters::normalize(row, Parameters::snap(row, static_cast<float>(plain)));
        ++count;
    }
    // Mass and Lift must both be present; every other parameter may be missing and keeps its
    // starting value.
    require(seen[kMass] && seen[kLift]);
    return v;
}

// printf's "%.17g" in the C locale, whatever locale the host has set: a
// decimal comma would make the document unreadable to every reader.
std::string formatValue(double value) {
    // Forty characters is enough for 17 significant digits with sign, point and exponent. If
    // to_chars still reports an error, the returned string is empty.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

}  // namespace detail

// Both the values and the byte copy are built before document is touched, so a failure at any
// step, including the copy's allocation, leaves document unchanged.
bool decode(std::span<const std::uint8_t> bytes, Document& document) {
    try {
        bool bypassed = false;
        const detail::Node root = detail::parse(bytes, bypassed);
        int count = 0;
        const Values v = detail::values(root, count, bypassed);
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
        document.values = v;
        document.bytes.swap(copy);
        return true;
    } catch (const detail::Invalid&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// On every false return out keeps its old contents, because it is only swapped at the two success
// points.
bool encode(const Values& values, std::span<const std::uint8_t> previous, std::vector<std::uint8_t>& out) {
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return false;
    try {
        detail::Node root;
        if (previous.empty()) {
            root.name = "BRONEK";
        } else {
            Document scratch;
            if (!decode(previous, scratch)) return false;
            // When the previous document already decodes to these values, its bytes are returned
            // unchanged, so elements and layout that this code does not model survive a save.
            if (scratch.values == values) {
                std::vector<std::uint8_t> copy(previous.begin(), previous.end());
                out.swap(copy);
                return true;
            }
            bool bypassed = false;
            root = detail::parse(previous, bypassed);
            // raw is cleared on the root and on each PARAM that gets rewritten, while untouched
            // children keep theirs.
            root.raw.clear();
        }

        for (int k = 0; k < 10; ++k) {
            const ParameterRow& r = Parameters::list[static_cast<std::size_t>(k)];
            // Each normalized value is turned back into plain units and snapped before formatting,
            // mirroring the plain-then-normalize path in values.
            const std::string text = detail::formatValue(
                static_cast<double>(Parameters::snap(k, Parameters::plain(k, values[static_cast<std::size_t>(k)]))));
            detail::Node* target = nullptr;
            for (detail::Node& child : root.children) {
                if (child.name != "PARAM") continue;
                const detail::Attribute* id = child.attribute("id");
                if (id && id->value == r.id) {
                    target = &child;
                    break;
                }
            }
            if (target) {
                target->raw.clear();
                if (detail::Attribute* value = target->attribute("value"))
                    value->value = text;
                else
                    target->attributes.push_back({"value", text});
            } else if (!(!previous.empty() && k >= kLiftBloom && k <= kLiftContrast &&
                         values[static_cast<std::size_t>(k)] == 0.0f)) {
                detail::Node param;
                param.name = "PARAM";
                param.attributes.push_back({"id", r.id});
                param.attributes.push_back({"value", text});
                root.children.push_back(std::move(param));
            }
        }

        std::string xml(kDeclaration);
        xml += ' ';
        detail::serialize(root, xml);
        // Uses the same kMaxXml bound that parse enforces, so an oversized result is refused here
        // rather than written out.
        if (xml.size() > kMaxXml) return false;

        std::vector<std::uint8_t> document;
        document.reserve(xml.size() + 8 + kTrailerSize);
        document.insert(document.end(), kMarker, kMarker + 4);
        const std::uint32_t length = static_cast<std::uint32_t>(xml.size());
        for (int i = 0; i < 4; ++i) document.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        document.insert(document.end(), xml.begin(), xml.end());
        document.insert(document.end(), trailerTemplate.begin(), trailerTemplate.end());
        // Sets the trailer's bypass byte to the same code parse reads back as bypassed when the
        // bypass value is at least 0.5. For example, 0.7 gives the bypassed code and 0.3 gives the
        // other one.
        document[8 + xml.size() + kBypassByte] = values[kBypass] >= 0.5f ? 2 : 3;

        Document check;
        // A full decode of the finished bytes, so nothing is handed out that decode itself would
        // reject.
        if (!decode(document, check)) return false;
        out.swap(document);
        return true;
    } catch (const detail::Invalid&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vask::bronek060::legacy
