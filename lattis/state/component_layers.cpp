#include "lattis/state/component_layers.h"

#include <bit>
#include <cstring>

#include "foundation/byte_io.h"
#include "foundation/crc32.h"

#include "pluginterfaces/base/ibstream.h"

namespace {

using vask::core::loadF64;
using vask::core::loadU32;
using vask::core::loadU64;

// The CRC of everything before the last four bytes equals those bytes.
bool crcMatches(std::span<const std::uint8_t> layer) noexcept {
    if (layer.size() < 4) return false;
    const std::size_t covered = layer.size() - 4;
    return vask::core::crc32(layer.data(), covered) == loadU32(layer.data() + covered);
}

void appendCrc(std::vector<std::uint8_t>& bytes) {
    const std::uint32_t crc = vask::core::crc32(bytes.data(), bytes.size());
    lattis_authored_time::put32(bytes, crc);
}

void append(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void put64(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putF64(std::vector<std::uint8_t>& bytes, double value) { put64(bytes, std::bit_cast<std::uint64_t>(value)); }

bool sliceInBounds(const original_time_map::Slice& s) noexcept {
    return s.length <= lattis_authored_time::kMaxSliceFrames && s.start <= lattis_authored_time::kMaxSliceFrames &&
           s.fade <= lattis_authored_time::kMaxSliceFade && s.direction >= -1 && s.direction <= 1;
}

}  // namespace

// --- VMB1 -------------------------------------------------------------------------

namespace lattis_envelope_test {

bool unwrap(std::span<const std::uint8_t> layer, std::uint32_t kind, std::vector<std::uint8_t>& inner,
            std::vector<std::uint8_t>& settingsBytes) {
    using namespace lattis_component_state;
    if (layer.size() < 24 || layer.size() > kMaxBytes) return false;
    const std::uint8_t* p = layer.data();
    if (loadU32(p) != kMagic || loadU32(p + 4) != kVersion || loadU32(p + 8) != kind) return false;
    const std::uint32_t n = loadU32(p + 12);
    if (loadU32(p + 16) != kSettingsSize || n > kMaxInner) return false;
    if (layer.size() != static_cast<std::size_t>(n) + kOverhead || !crcMatches(layer)) return false;
    std::vector<std::uint8_t> innerCopy(p + 20, p + 20 + n);
    std::vector<std::uint8_t> settingsCopy(p + 20 + n, p + 20 + n + kSettingsSize);
    inner = std::move(innerCopy);
    settingsBytes = std::move(settingsCopy);
    return true;
}

}  // namespace lattis_envelope_test

namespace lattis_component_state {

bool decode(std::span<const std::uint8_t> bytes, Candidate& candidate) {
    if (bytes.empty() || bytes.size() > kMaxBytes) return false;
    Candidate local;
    if (vask::lattiscompat::decodeState(bytes, local.document)) {
        candidate = std::move(local);
        return true;
    }
    std::vector<std::uint8_t> inner, settingsBytes;
    if (!lattis_envelope_test::unwrap(bytes, kKind, inner, settingsBytes)) return false;
    if (!vask::lattiscompat::decodeState(inner, local.document)) return false;
    if (!lattis_envelope_test::parseSettings(settingsBytes, local.settings)) return false;
    local.hasSettings = true;
    candidate = std::move(local);
    return true;
}

bool encode(std::span<const std::uint8_t> inner, const lattis_private::Settings& settings, bool withSettings,
            std::vector<std::uint8_t>& out) {
    if (inner.size() > kMaxInner) return false;
    vask::lattiscompat::Document scratch;
    if (!vask::lattiscompat::decodeState(inner, scratch) || !lattis_envelope_test::valid(settings)) return false;
    if (!withSettings) {
        // The layer may only be left out when the settings are the defaults.
        if (!lattis_envelope_test::sameBytes(settings, lattis_private::Settings{})) return false;
        out.assign(inner.begin(), inner.end());
        return true;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(inner.size() + kOverhead);
    lattis_authored_time::put32(bytes, kMagic);
    lattis_authored_time::put32(bytes, kVersion);
    lattis_authored_time::put32(bytes, kKind);
    lattis_authored_time::put32(bytes, static_cast<std::uint32_t>(inner.size()));
    lattis_authored_time::put32(bytes, static_cast<std::uint32_t>(lattis_envelope_test::kSettingsSize));
    append(bytes, inner);
    lattis_envelope_test::SettingsBytes form{};
    lattis_envelope_test::writeSettings(settings, form);
    append(bytes, form);
    appendCrc(bytes);
    out = std::move(bytes);
    return true;
}

}  // namespace lattis_component_state

// --- LFT1 -------------------------------------------------------------------------

namespace lattis_authored_time {

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool decode(std::span<const std::uint8_t> bytes, Decoded& decoded) {
    lattis_component_state::Candidate inner;
    if (lattis_component_state::decode(bytes, inner)) {
        Decoded local;
        local.document = std::move(inner.document);
        local.settings = inner.settings;
        local.hasSettings = inner.hasSettings;
        decoded = std::move(local);
        return true;
    }

    if (bytes.size() < kMinBytes || bytes.size() > kMaxBytes) return false;
    const std::uint8_t* p = bytes.data();
    const std::uint32_t version = loadU32(p + 4);
    const std::uint32_t planLength = loadU32(p + 8);
    const std::uint32_t n = loadU32(p + 12);
    if (loadU32(p) != kMagic) return false;
    if (!((version == 1 && planLength == kShortPlan) || ((version == 2 || version == 4) && planLength == kMappedPlan)))
        return false;
    if (n > lattis_component_state::kMaxBytes || bytes.size() != planLength + 20 + static_cast<std::size_t>(n))
        return false;
    if (!crcMatches(bytes)) return false;
    const std::uint8_t* record = p + 16;
    const std::uint32_t flags = loadU32(record);
    if ((flags & ~0x1Fu) != 0 || ((flags & 0x10u) != 0) != (version == 4)) return false;

    lattis_new_time::Plan plan;
    plan.enabled = (flags & 0x1u) ? 1 : 0;
    plan.reverse = (flags & 0x2u) ? 1 : 0;
    plan.passThrough = (flags & 0x4u) ? 1 : 0;
    plan.landing = (flags & 0x8u) ? 1 : 0;
    plan.offset = loadU32(record + 4);
    plan.beats = loadF64(record + 8);
    plan.sampleRate = loadF64(record + 16);
    plan.tempo = loadF64(record + 24);
    plan.onTrigger = 1;
    plan.musical = 1;
    if (version != 1) {
        const std::uint32_t count = loadU32(record + 36);
        if (loadU32(record + 32) != 1 || count < 1 || count > 8) return false;
        plan.mapped = 1;
        plan.map.count = count;
        for (std::size_t i = 0; i < plan.map.slices.size(); ++i) {
            const std::uint8_t* s = record + 40 + 32 * i;
            const std::uint64_t code = loadU64(s + 24);
            original_time_map::Slice slice;
            slice.length = loadU64(s);
            slice.start = loadU64(s + 8);
            slice.fade = loadU64(s + 16);
            if (slice.length > kMaxSliceFrames || slice.start > kMaxSliceFrames || slice.fade > kMaxSliceFade ||
                code > 2)
                return false;
            slice.direction = static_cast<std::int32_t>(code) - 1;
            plan.map.slices[i] = slice;
        }
    }
    if (!lattis_fixed_control::validPlan(plan)) return false;
    if (version == 4 && !plan.enabled) return false;

    lattis_component_state::Candidate candidate;
    if (!lattis_component_state::decode(bytes.subspan(16 + planLength, n), candidate)) return false;
    Decoded local;
    local.document = std::move(candidate.document);
    local.settings = candidate.settings;
    local.hasSettings = candidate.hasSettings;
    local.plan = plan;
    local.hasPlan = true;
    local.arrangement = version == 4;
    decoded = std::move(local);
    return true;
}

bool encode(std::span<const std::uint8_t> inner, const lattis_new_time::Plan& plan, bool withPlan,
            std::vector<std::uint8_t>& out, bool arrangement) {
    if (inner.size() > lattis_component_state::kMaxBytes) return false;
    lattis_component_state::Candidate scratch;
    if (!lattis_component_state::decode(inner, scratch)) return false;
    if (arrangement) {
        if (!withPlan || !plan.enabled || !plan.mapped || !lattis_fixed_control::validPlan(plan)) return false;
    } else if (withPlan) {
        if (!lattis_fixed_control::validPlan(plan)) return false;
    } else {
        out.assign(inner.begin(), inner.end());
        return true;
    }
    // Every slice is written, used or not, so each must be one the reader
    // takes back.
    if (plan.mapped)
        for (const original_time_map::Slice& s : plan.map.slices)
            if (!sliceInBounds(s)) return false;

    const std::size_t planLength = plan.mapped ? kMappedPlan : kShortPlan;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(20 + planLength + inner.size());
    put32(bytes, kMagic);
    put32(bytes, arrangement ? 4u : plan.mapped ? 2u : 1u);
    put32(bytes, static_cast<std::uint32_t>(planLength));
    put32(bytes, static_cast<std::uint32_t>(inner.size()));
    const std::uint32_t flags = (plan.enabled ? 0x1u : 0u) | (plan.reverse ? 0x2u : 0u) |
                                (plan.passThrough ? 0x4u : 0u) | (plan.landing == 1 ? 0x8u : 0u) |
                                (arrangement ? 0x10u : 0u);
    put32(bytes, flags);
    put32(bytes, plan.offset);
    putF64(bytes, plan.beats);
    putF64(bytes, plan.sampleRate);
    putF64(bytes, plan.tempo);
    if (plan.mapped) {
        put32(bytes, 1);
        put32(bytes, static_cast<std::uint32_t>(plan.map.count));
        for (const original_time_map::Slice& s : plan.map.slices) {
            put64(bytes, s.length);
            put64(bytes, s.start);
            put64(bytes, s.fade);
            put64(bytes, static_cast<std::uint64_t>(s.direction + 1));
        }
    }
    append(bytes, inner);
    appendCrc(bytes);
    out = std::move(bytes);
    return true;
}

}  // namespace lattis_authored_time

// --- MID1 -------------------------------------------------------------------------

namespace lattis_midi_state {

bool decode(std::span<const std::uint8_t> bytes, Decoded& decoded) {
    if (bytes.empty() || bytes.size() > kMaxBytes) return false;
    {
        lattis_authored_time::Decoded scratch;
        if (lattis_authored_time::decode(bytes, scratch)) {
            Decoded local;
            local.inner.assign(bytes.begin(), bytes.end());
            decoded = std::move(local);
            return true;
        }
    }
    if (bytes.size() < 24) return false;
    const std::uint8_t* p = bytes.data();
    const std::uint32_t n = loadU32(p + 8);
    const std::uint32_t enabled = loadU32(p + 12);
    const std::uint32_t channel = loadU32(p + 16);
    if (loadU32(p) != kMagic || loadU32(p + 4) != kVersion || n > kMaxInner) return false;
    if (bytes.size() != static_cast<std::size_t>(n) + 24 || enabled > 1 || channel > 16) return false;
    if (!crcMatches(bytes)) return false;
    const std::span<const std::uint8_t> inner = bytes.subspan(20, n);
    lattis_authored_time::Decoded scratch;
    if (!lattis_authored_time::decode(inner, scratch)) return false;
    Decoded local;
    local.inner.assign(inner.begin(), inner.end());
    local.hasSource = true;
    local.enabled = enabled == 1;
    local.channel = static_cast<std::int32_t>(channel) - 1;
    decoded = std::move(local);
    return true;
}

bool encode(std::span<const std::uint8_t> inner, bool withLayer, bool enabled, std::int32_t channel,
            std::vector<std::uint8_t>& out) {
    if (channel < -1 || channel > 15 || inner.size() > kMaxInner) return false;
    lattis_authored_time::Decoded scratch;
    if (!lattis_authored_time::decode(inner, scratch)) return false;
    if (!withLayer) {
        // Only the default configuration may be dropped.
        if (channel != -1 || enabled) return false;
        out.assign(inner.begin(), inner.end());
        return true;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(inner.size() + 24);
    lattis_authored_time::put32(bytes, kMagic);
    lattis_authored_time::put32(bytes, kVersion);
    lattis_authored_time::put32(bytes, static_cast<std::uint32_t>(inner.size()));
    lattis_authored_time::put32(bytes, enabled ? 1u : 0u);
    lattis_authored_time::put32(bytes, static_cast<std::uint32_t>(channel + 1));
    append(bytes, inner);
    appendCrc(bytes);
    out = std::move(bytes);
    return true;
}

bool readStream(Steinberg::IBStream* stream, std::size_t limit, std::vector<std::uint8_t>& out) {
    if (!stream) return false;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        Steinberg::int32 got = 0;
        const Steinberg::tresult r = stream->read(chunk, kReadChunk, &got);
        if ((r != Steinberg::kResultOk && r != Steinberg::kResultFalse) || got < 0 || got > kReadChunk) return false;
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return false;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    out = std::move(bytes);
    return true;
}

bool readComponent(Steinberg::IBStream* stream, Decoded& source, lattis_authored_time::Decoded& time) noexcept {
    if (!stream) return false;
    try {
        std::vector<std::uint8_t> bytes;
        if (!readStream(stream, kMaxBytes, bytes)) return false;
        Decoded sourceScratch;
        lattis_authored_time::Decoded timeScratch;
        if (!decode(bytes, sourceScratch)) return false;
        if (!lattis_authored_time::decode(sourceScratch.inner, timeScratch)) return false;
        source = std::move(sourceScratch);
        time = std::move(timeScratch);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace lattis_midi_state
