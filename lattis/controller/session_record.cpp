#include "lattis/controller/session_record.h"

#include <algorithm>
#include <cmath>

#include "foundation/byte_io.h"
#include "foundation/crc32.h"
#include "lattis/state/component_layers.h"

namespace vask::lattissession {

namespace {

bool unit(float v) noexcept { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

}  // namespace

bool Codec::encode(const Data& data, std::array<std::uint8_t, kSize>& out) noexcept {
    if (!valid(data.settings) || !unit(data.comparisonLiveDepth)) return false;
    std::array<std::uint8_t, kSize> bytes{};
    std::uint8_t* p = bytes.data();
    vask::core::storeU32(p, kMagic);
    vask::core::storeU32(p + 4, 2);
    for (std::size_t i = 0; i < data.comparison.size(); ++i) {
        if (!unit(data.comparison[i])) return false;
        vask::core::storeF32(p + 8 + 4 * i, data.comparison[i]);
    }
    const Settings& s = data.settings;
    vask::core::storeI32(p + 236, std::max(s.width, kMinimumWrittenWidth));
    vask::core::storeI32(p + 240, s.snap);
    vask::core::storeI32(p + 244, s.patternSnap);
    vask::core::storeI32(p + 248, s.scopeMs);
    vask::core::storeI32(p + 252, s.showReference);
    vask::core::storeI32(p + 256, s.waveform);
    vask::core::storeI32(p + 260, s.kickWaveform);
    vask::core::storeI32(p + 264, s.selectedPoint);
    vask::core::storeU32(p + 268, data.comparisonSlot ? 1u : 0u);
    vask::core::storeF32(p + 272, data.comparisonLiveDepth);
    vask::core::storeU32(p + 276, vask::core::crc32(p, 276));
    out = bytes;
    return true;
}

bool Codec::decode(std::span<const std::uint8_t> bytes, Data& out) noexcept {
    if (bytes.size() < 8) return false;
    const std::uint8_t* p = bytes.data();
    const std::uint32_t version = vask::core::loadU32(p + 4);
    if (!((bytes.size() == kVersion1Size && version == 1) || (bytes.size() == kSize && version == 2))) return false;
    if (vask::core::loadU32(p) != kMagic) return false;
    const std::size_t covered = bytes.size() - 4;
    if (vask::core::crc32(p, covered) != vask::core::loadU32(p + covered)) return false;

    Data data;
    for (std::size_t i = 0; i < data.comparison.size(); ++i) {
        data.comparison[i] = vask::core::loadF32(p + 8 + 4 * i);
        if (!unit(data.comparison[i])) return false;
    }
    std::uint32_t words[9];
    for (std::size_t i = 0; i < 9; ++i) {
        words[i] = vask::core::loadU32(p + 236 + 4 * i);
        if (words[i] > 2000) return false;
    }
    Settings& s = data.settings;
    s.width = static_cast<std::int32_t>(words[0]);
    s.snap = static_cast<std::int32_t>(words[1]);
    s.patternSnap = static_cast<std::int32_t>(words[2]);
    s.scopeMs = static_cast<std::int32_t>(words[3]);
    s.showReference = static_cast<std::int32_t>(words[4]);
    s.waveform = static_cast<std::int32_t>(words[5]);
    s.kickWaveform = static_cast<std::int32_t>(words[6]);
    s.selectedPoint = static_cast<std::int32_t>(words[7]);
    if (!valid(s) || words[8] > 1) return false;
    data.comparisonSlot = words[8] == 1;
    if (version == 2) {
        const float live = vask::core::loadF32(p + 272);
        if (!unit(live)) return false;
        data.comparisonLiveDepth = live;
    }
    out = data;
    return true;
}

Data fromDocument(const vask::lattiscompat::Document& document) noexcept {
    Data data;
    const auto& source = document.hasComparison ? document.comparison : document.values;
    for (std::size_t i = 0; i < data.comparison.size(); ++i) data.comparison[i] = source[i];
    data.comparisonLiveDepth = source[58];
    data.comparisonSlot = document.hasComparison && document.comparisonIsB;
    const std::int32_t w = document.editorWidth;
    data.settings.width = w == 0 ? 1120 : w < minimumEditorWidth ? minimumEditorWidth
                                       : w > maximumEditorWidth  ? maximumEditorWidth
                                                                 : w;
    data.settings.snap = document.snap;
    data.settings.patternSnap = document.patternSnap;
    data.settings.scopeMs = document.scopeMs;
    data.settings.showReference = document.showReference;
    data.settings.waveform = document.waveform;
    data.settings.kickWaveform = document.kickWaveform;
    data.settings.selectedPoint = 1;
    return data;
}

bool read(Steinberg::IBStream* stream, Read& out) noexcept {
    if (!stream) return false;
    try {
        std::vector<std::uint8_t> bytes;
        if (!lattis_midi_state::readStream(stream, kMaxControllerStateBytes, bytes)) return false;
        Read local;
        if (bytes.size() >= 4 && vask::core::loadU32(bytes.data()) == Codec::kMagic) {
            if (!Codec::decode(bytes, local.data)) return false;
            local.fromRecord = true;
        } else {
            if (!vask::lattiscompat::decodeState(bytes, local.document)) return false;
            local.data = fromDocument(local.document);
        }
        out = std::move(local);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vask::lattissession
