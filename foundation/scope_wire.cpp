#include "foundation/scope_wire.h"

#include <cmath>

#include "foundation/byte_io.h"

namespace vask::foundation {
namespace {

constexpr std::uint32_t kMagic = core::fourCC("VSV1");

bool validRate(float rate) { return std::isfinite(rate) && rate >= 8000.0f && rate <= 384000.0f; }

ScopePoint loadPoint(const std::uint8_t* q) noexcept {
    return ScopePoint{core::loadF32(q),      core::loadF32(q + 4),  core::loadF32(q + 8),
                      core::loadF32(q + 12), core::loadF32(q + 16), core::loadF32(q + 20),
                      core::loadF32(q + 24), core::loadF32(q + 28), core::loadF32(q + 32),
                      core::loadU64(q + 36), core::loadU64(q + 44)};
}

}  // namespace

std::size_t ScopeWire::encode(const ScopeSnapshot& s, float sampleRate,
                              std::span<std::uint8_t, kMaxBytes> out) noexcept {
    if (s.count > ScopeSnapshot::kMaxPoints || !validRate(sampleRate)) return 0;
    std::uint8_t* p = out.data();
    core::storeU32(p, kMagic);
    core::storeU32(p + 4, kVersion);
    core::storeU32(p + 8, s.count);
    core::storeF32(p + 12, sampleRate);
    for (std::uint32_t i = 0; i < s.count; ++i) {
        const ScopePoint& pt = s.points[i];
        std::uint8_t* q = p + kHeaderBytes + kPointBytes * i;
        const float values[9] = {pt.keyMin,    pt.keyMax,    pt.keyLevel, pt.inputMin, pt.inputMax,
                                 pt.outputMin, pt.outputMax, pt.gainMin,  pt.gainMax};
        for (int v = 0; v < 9; ++v) core::storeF32(q + 4 * v, values[v]);
        core::storeU64(q + 36, pt.point);
        core::storeU64(q + 44, pt.frames);
    }
    return kHeaderBytes + kPointBytes * s.count;
}

bool ScopeWire::decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate,
                       bool history) noexcept {
    if (bytes.size() < kHeaderBytes) return false;
    const std::uint8_t* p = bytes.data();
    if (core::loadU32(p) != kMagic || core::loadU32(p + 4) != kVersion) return false;
    const std::uint32_t count = core::loadU32(p + 8);
    if (count > ScopeSnapshot::kMaxPoints || bytes.size() != kHeaderBytes + kPointBytes * count) return false;
    const float rate = core::loadF32(p + 12);
    if (!validRate(rate)) return false;

    // Every point is checked before `out` is touched; then the points are
    // written straight into it (the record is reused poll after poll, so
    // no whole record is blanked or copied on the way).
    ScopePoint prev{};
    for (std::uint32_t i = 0; i < count; ++i) {
        const ScopePoint pt = loadPoint(p + kHeaderBytes + kPointBytes * i);
        if (!std::isfinite(pt.keyMin) || !std::isfinite(pt.keyMax) || !std::isfinite(pt.keyLevel) ||
            !std::isfinite(pt.inputMin) || !std::isfinite(pt.inputMax) || !std::isfinite(pt.outputMin) ||
            !std::isfinite(pt.outputMax) || !std::isfinite(pt.gainMin) || !std::isfinite(pt.gainMax))
            return false;
        if (pt.point == 0 || pt.frames == 0) return false;
        if (i > 0) {
            if (pt.frames <= prev.frames) return false;
            if (history ? pt.point <= prev.point : pt.point != prev.point + 1) return false;
        }
        if (pt.keyMin > pt.keyMax || pt.inputMin > pt.inputMax || pt.outputMin > pt.outputMax) return false;
        if (!(0.0f <= pt.gainMin && pt.gainMin <= pt.gainMax && pt.gainMax <= 1.0f)) return false;
        if (pt.keyLevel < 0.0f) return false;
        prev = pt;
    }

    for (std::uint32_t i = 0; i < count; ++i) out.points[i] = loadPoint(p + kHeaderBytes + kPointBytes * i);
    // Points beyond the count are blank, as in a new record: only those a
    // longer record before left are blanked again.
    const std::uint32_t held = out.count <= ScopeSnapshot::kMaxPoints ? out.count : ScopeSnapshot::kMaxPoints;
    for (std::uint32_t i = count; i < held; ++i) out.points[i] = ScopePoint{};
    out.count = count;
    out.version = ScopeSnapshot::kVersion;
    sampleRate = rate;
    return true;
}

}  // namespace vask::foundation
