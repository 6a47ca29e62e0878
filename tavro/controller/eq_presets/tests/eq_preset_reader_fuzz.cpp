// Fuzz target over the preset reader: any bytes are refused or give 556
// values within 0..1 whose text, written back, reads as the same values and
// writes the same text again; retagging a preset keeps its values. Header
// and tag functions take any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavro/controller/eq_presets/eq_preset_text.h"

using namespace tavro::vst3;

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const EqPresetHeader header = parseEqPresetHeader(text);
    require(header.ok || header.tags.empty());
    const RetaggedPreset retagged = retagEqPreset(text, header.tags);
    require(retagged.ok || !header.ok);  // a retag also mends a bad tags line

    EqPresetValues values{};
    values.fill(-1.0);
    const EqPresetParseResult result = parseEqPresetWithStatus(text, eqPresetIds(), values);
    if (!result.ok()) {
        for (double v : values) require(v == -1.0);
        return 0;
    }
    require(header.ok);
    for (double v : values) require(v >= 0.0 && v <= 1.0);
    const std::string written = serializeEqPreset(eqPresetIds(), values);
    EqPresetValues again{};
    require(parseEqPreset(written, eqPresetIds(), again));
    require(again == values);
    require(serializeEqPreset(eqPresetIds(), again) == written);
    // Retagging a preset keeps its values and shows the new tags.
    EqPresetValues retaggedValues{};
    require(parseEqPreset(retagged.text, eqPresetIds(), retaggedValues) && retaggedValues == values);
    require(parseEqPresetHeader(retagged.text).tags == header.tags);
    const RetaggedPreset untagged = retagEqPreset(text, u"");
    require(untagged.ok && parseEqPreset(untagged.text, eqPresetIds(), retaggedValues) && retaggedValues == values);
    require(parseEqPresetHeader(untagged.text).tags.empty());
    return 0;
}
