#include "lattis/messages/settings_codec.h"

#include <algorithm>

#include "foundation/byte_io.h"

namespace lattis_envelope_test {

namespace {

using lattis_private::BandSet;
using lattis_private::OptionalCurve;
using lattis_private::Settings;

void writeBandSet(vask::core::ByteWriter& w, const BandSet& set) {
    for (float d : set.depth) w.f32(d);
    for (const OptionalCurve& c : set.curve) {
        w.u32(c.engaged ? 1u : 0u);
        for (float v : c.values) w.f32(c.engaged ? v : 0.0f);
    }
}

bool readBandSet(vask::core::ByteReader& r, BandSet& set) {
    for (float& d : set.depth) d = r.f32();
    for (OptionalCurve& c : set.curve) {
        const std::uint32_t flag = r.u32();
        if (flag > 1) return false;
        c.engaged = flag == 1;
        for (float& v : c.values) {
            const std::uint32_t word = r.u32();
            if (!c.engaged && word != 0) return false;
            v = c.engaged ? std::bit_cast<float>(word) : 0.0f;
        }
    }
    return !r.failed();
}

}  // namespace

void writeSettings(const Settings& settings, SettingsBytes& out) noexcept {
    vask::core::ByteWriter w(out);
    w.u32(static_cast<std::uint32_t>(settings.mode));
    writeBandSet(w, settings.sync);
    writeBandSet(w, settings.kick);
    for (float d : settings.liveDepth) w.f32(d);
}

std::vector<std::uint8_t> settingsBytes(const Settings& settings) {
    SettingsBytes bytes{};
    writeSettings(settings, bytes);
    return {bytes.begin(), bytes.end()};
}

bool parseSettings(std::span<const std::uint8_t> bytes, Settings& out) noexcept {
    if (bytes.size() != kSettingsSize) return false;
    vask::core::ByteReader r(bytes);
    Settings s{};
    const std::uint32_t mode = r.u32();
    // Out-of-range modes are refused by valid(); keep them out of int32 range trouble here.
    s.mode = mode > 3u ? -1 : static_cast<std::int32_t>(mode);
    if (!readBandSet(r, s.sync) || !readBandSet(r, s.kick)) return false;
    for (float& d : s.liveDepth) d = r.f32();
    if (r.failed() || r.remaining() != 0 || !valid(s)) return false;
    out = s;
    return true;
}

bool valid(const Settings& settings) noexcept { return lattis_private::validSettings(settings); }

bool sameBytes(const Settings& a, const Settings& b) noexcept {
    SettingsBytes x{}, y{};
    writeSettings(a, x);
    writeSettings(b, y);
    return x == y;
}

}  // namespace lattis_envelope_test
