// Readers of every form of the inner parameter block, and the VSB1 writer.
#include "lattis/state/compat_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/byte_io.h"
#include "foundation/lab_state.h"
#include "lattis/state/legacy_xml.h"

namespace vask::lattiscompat {

namespace {

using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;
using detail::require;

constexpr std::uint32_t kVll1Magic = HostParameters::stateMagic;
constexpr std::uint32_t kVc2Magic = 0x21324356u;  // "VC2!"
constexpr int kDocumentParameters = 53;             // PARAM elements name parameters 0..52
constexpr std::size_t kDeclarationLimit = 256;

std::string_view asText(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A decimal number in fixed or scientific notation that uses the whole text.
bool parseNumber(std::string_view text, double& out) noexcept {
    if (text.empty()) return false;
    double v = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A decimal integer that uses the whole text and fits 32 bits.
bool parseInteger(std::string_view text, std::int32_t& out) noexcept {
    if (text.empty()) return false;
    std::int32_t v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    out = v;
    return true;
}

// The EDITOR element of version 1; anything unreadable is skipped attribute
// by attribute.
void editorMetadata(const detail::Node& element, Document& document) {
    if (element.value("version") != "1") return;
    std::int32_t n = 0;
    const bool hasWidth = parseInteger(element.value("width"), n);
    document.editorWidth = hasWidth ? (n < 0 ? 0 : n) : 0;
    if (parseInteger(element.value("snap"), n) && (n == 4 || n == 8 || n == 16)) document.snap = n;
    if (parseInteger(element.value("patternSnap"), n) && (n == 8 || n == 16 || n == 32)) document.patternSnap = n;
    if (!parseInteger(element.value("scopeMs"), n))
        document.scopeMs = 2000;
    else if (n == 500 || n == 1000 || n == 2000)
        document.scopeMs = n;
    document.showReference = parseInteger(element.value("showReference"), n) && n == 1 ? 1 : 0;
    if (parseInteger(element.value("waveform"), n) && n >= 1 && n <= 6) document.waveform = n;
    document.kickWaveform = parseInteger(element.value("kickWaveform"), n) ? std::clamp(n, 0, 6) : 0;
}

// The COMPARISON element: all of it or nothing.
void comparisonMetadata(const detail::Node& element, Document& document) {
    const std::string_view version = element.value("version");
    const std::string_view active = element.value("active");
    if (version.size() != 1 || version[0] < '1' || version[0] > '6') return;
    if (active != "A" && active != "B") return;
    Values compared = Parameters::defaults();
    const int count = detail::comparisonCount(version[0] - '0');
    for (int k = 0; k < count; ++k) {
        const int index = detail::comparisonIndices[static_cast<std::size_t>(k)];
        double v = 0.0;
        if (!parseNumber(element.value(Parameters::list[static_cast<std::size_t>(index)].id), v) || v < 0.0 || v > 1.0)
            return;
        compared[static_cast<std::size_t>(index)] = static_cast<float>(v);
    }
    document.comparison = compared;
    document.hasComparison = true;
    document.comparisonIsB = active == "B";
}

void metadata(const detail::Node& element, Document& document) {
    if (element.name == "EDITOR")
        editorMetadata(element, document);
    else
        comparisonMetadata(element, document);
}

int parameterIndexOf(std::string_view id) noexcept {
    for (int i = 0; i < kDocumentParameters; ++i)
        if (id == Parameters::list[static_cast<std::size_t>(i)].id) return i;
    return -1;
}

void parameters(const detail::Node& root, Document& document) {
    require(root.name == "LATTIS" && detail::onlyWhitespace(root.text));
    std::array<bool, kDocumentParameters> seen{};
    bool editorSeen = false;
    bool comparisonSeen = false;
    for (const detail::Node& child : root.children) {
        if (child.name == "PARAM") {
            require(child.children.empty() && detail::onlyWhitespace(child.text));
            const std::string_view id = child.value("id");
            require(!id.empty());
            const int index = parameterIndexOf(id);
            if (index < 0) continue;
            const auto i = static_cast<std::size_t>(index);
            require(!seen[i]);
            seen[i] = true;
            double v = 0.0;
            require(parseNumber(child.value("value"), v));
            const vask::lattislab::ParameterRow& row = Parameters::list[i];
            // The range is compared in the parameter's own precision: "0.2"
            // is Sync Hold's minimum 0.2f, though the double 0.2 lies below it.
            require(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()));
            const float value = static_cast<float>(v);
            require(value >= row.min && value <= row.max);
            // Parameters::normalized snaps to the step grid, clamps and
            // applies the skew, as the document's values were meant.
            document.values[i] = Parameters::normalized(index, value);
            ++document.parameterCount;
        } else if (child.name == "EDITOR") {
            require(!editorSeen);
            editorSeen = true;
            metadata(child, document);
        } else if (child.name == "COMPARISON") {
            require(!comparisonSeen);
            comparisonSeen = true;
            metadata(child, document);
        }
    }
}

enum class Framing { Plain, Vc2 };

void legacy(std::span<const std::uint8_t> bytes, Document& document, int depth) {
    require(!bytes.empty() && bytes.size() <= kMaxLegacyBytes && depth <= 1);

    Framing framing = Framing::Plain;
    std::span<const std::uint8_t> xmlBytes = bytes;
    std::span<const std::uint8_t> trailer;
    if (bytes.size() > 7 && vask::core::loadU32(bytes.data()) == kVc2Magic) {
        const std::uint32_t x = vask::core::loadU32(bytes.data() + 4);
        require(x != 0 && x <= bytes.size() - 8 && x <= kMaxLegacyBytes);
        framing = Framing::Vc2;
        xmlBytes = bytes.subspan(8, x);
        trailer = bytes.subspan(8 + x);
    }

    detail::Xml xml{asText(xmlBytes)};
    xml.skipWhitespace();
    if (xml.startsWith("<?xml ")) {
        const std::size_t close = xml.source.find("?>", xml.position + 6);
        require(close != std::string_view::npos && close - xml.position <= kDeclarationLimit);
        xml.position = close + 2;
        xml.skipWhitespace();
    }
    const detail::Node root = xml.node(0);
    require(detail::onlyWhitespace(xml.source.substr(xml.position)));

    const bool oneZeroByte = trailer.size() == 1 && trailer[0] == 0;
    if (root.name == "VST3PluginState") {
        require(depth == 0 && root.children.size() == 1 && detail::onlyWhitespace(root.text));
        const detail::Node& component = root.children.front();
        require(component.name == "IComponent" && component.children.empty());
        require(framing == Framing::Plain ? trailer.empty() : oneZeroByte);
        const std::vector<std::uint8_t> inner = detail::memoryText(component.text);
        legacy(inner, document, depth + 1);
        return;
    }

    bool bypassTrailer = false;
    if (trailer.size() == detail::kTrailerSize) {
        for (std::size_t i = 0; i < detail::kTrailerSize; ++i)
            if (i != detail::kTrailerBypassByte) require(trailer[i] == detail::observedTrailer[i]);
        const std::uint8_t b = trailer[detail::kTrailerBypassByte];
        require(b == 0x02 || b == 0x03);
        bypassTrailer = true;
    } else if (framing == Framing::Plain) {
        require(trailer.empty());
    } else {
        require(oneZeroByte);
    }
    parameters(root, document);
    if (bypassTrailer)
        document.values[static_cast<std::size_t>(vask::lattislab::model::labBypass)] =
            trailer[detail::kTrailerBypassByte] == 0x02 ? 1.0f : 0.0f;
}

}  // namespace

namespace detail {

const std::array<int, 53> comparisonIndices = [] {
    std::array<int, 53> order{7, 8, 2, 1, 3, 4, 5, 6, 0};
    for (int i = 9; i <= 52; ++i) order[static_cast<std::size_t>(i)] = i;
    return order;
}();

int comparisonCount(int version) noexcept {
    static constexpr int counts[6] = {9, 10, 13, 14, 15, 53};
    return version >= 1 && version <= 6 ? counts[version - 1] : 0;
}

const std::array<std::uint8_t, kTrailerSize> observedTrailer = [] {
    std::array<std::uint8_t, kTrailerSize> t{};
    const auto put = [&t](std::size_t at, std::string_view s) { std::memcpy(t.data() + at, s.data(), s.size()); };
    put(9, "JUCEPrivateData");
    t[25] = 0x01;
    t[26] = 0x01;
    put(27, "Bypass");
    t[34] = 0x01;
    t[35] = 0x01;
    t[36] = 0x03;  // bypass off
    t[38] = 0x1D;
    put(46, "JUCEPrivateData");
    return t;
}();

}  // namespace detail

bool decodeValues(std::span<const std::uint8_t> bytes, Values& values) noexcept {
    using Full = vask::core::LabState<59, kVll1Magic>;
    using Older = vask::core::LabState<58, kVll1Magic>;
    if (bytes.size() == Full::size) return Full::decode(bytes, values);
    Older::Values older{};
    if (!Older::decode(bytes, older)) return false;
    Values local{};
    std::copy(older.begin(), older.end(), local.begin());
    local[58] = HostParameters::defaultNormalized(58);
    values = local;
    return true;
}

bool decodeLegacy(std::span<const std::uint8_t> bytes, Document& out) {
    try {
        Document document;
        legacy(bytes, document, 0);
        document.legacyBytes.assign(bytes.begin(), bytes.end());
        out = std::move(document);
        return true;
    } catch (const detail::Invalid&) {
        return false;
    }
}

bool decodeState(std::span<const std::uint8_t> bytes, Document& out) {
    Document document;
    if (bytes.size() >= 16 && vask::core::loadU32(bytes.data()) == kVsb1Magic) {
        const std::uint32_t length = vask::core::loadU32(bytes.data() + 4);
        const std::uint32_t n = vask::core::loadU32(bytes.data() + 12);
        if ((n != 58 && n != 59) || length > kMaxLegacyBytes) return false;
        const std::size_t block = 8 + 4 * static_cast<std::size_t>(n);
        if (8 + block + length != bytes.size()) return false;
        if (length > 0 && !decodeLegacy(bytes.subspan(8 + block, length), document)) return false;
        if (!decodeValues(bytes.subspan(8, block), document.values)) return false;
    } else if (bytes.size() >= 8 && vask::core::loadU32(bytes.data()) == kVll1Magic) {
        if (!decodeValues(bytes, document.values)) return false;
    } else if (!decodeLegacy(bytes, document)) {
        return false;
    }
    for (int i = 0; i < Parameters::count; ++i)
        document.values[static_cast<std::size_t>(i)] = Parameters::clean(i, document.values[static_cast<std::size_t>(i)]);
    out = std::move(document);
    return true;
}

bool encodeState(const Values& values, std::span<const std::uint8_t> legacyBytes, std::vector<std::uint8_t>& out) {
    if (legacyBytes.size() > kMaxLegacyBytes) return false;
    if (!legacyBytes.empty()) {
        Document scratch;
        if (!decodeLegacy(legacyBytes, scratch)) return false;
    }
    using Full = vask::core::LabState<59, kVll1Magic>;
    Full::Bytes block{};
    if (!Full::encode(values, block)) return false;
    std::vector<std::uint8_t> bytes(8 + block.size() + legacyBytes.size());
    vask::core::storeU32(bytes.data(), kVsb1Magic);
    vask::core::storeU32(bytes.data() + 4, static_cast<std::uint32_t>(legacyBytes.size()));
    std::memcpy(bytes.data() + 8, block.data(), block.size());
    if (!legacyBytes.empty()) std::memcpy(bytes.data() + 8 + block.size(), legacyBytes.data(), legacyBytes.size());
    out = std::move(bytes);
    return true;
}

}  // namespace vask::lattiscompat
