#include "foundation/scope_wire.h"

#include <limits>

namespace vask::foundation {
namespace {

ScopePoint loadPoint(const std::uint8_t* q) noexcept {
    return ScopePoint{core::loadF32(q),      core::loadF32(q + 4),  core::loadF32(q + 8),
                      core::loadF32(q + 12), core::loadF32(q + 16), core::loadF32(q + 20),
                      core::loadF32(q + 24), core::loadF32(q + 28), core::loadF32(q + 32),
                      core::loadU64(q + 36), core::loadU64(q + 44)};
}

// Every rule of one point but its order against the point before. A NaN
// fails every comparison, and a range whose minimum is not below the
// lowest finite float nor its maximum above the highest holds no infinity:
// so the order rules with those two bounds also say every value is finite.
bool validPoint(const ScopePoint& pt) noexcept {
    constexpr float highest = std::numeric_limits<float>::max();
    return -highest <= pt.keyMin && pt.keyMin <= pt.keyMax && pt.keyMax <= highest &&    //
           -highest <= pt.inputMin && pt.inputMin <= pt.inputMax && pt.inputMax <= highest &&  //
           -highest <= pt.outputMin && pt.outputMin <= pt.outputMax && pt.outputMax <= highest &&
           0.0f <= pt.keyLevel && pt.keyLevel <= highest &&  //
           0.0f <= pt.gainMin && pt.gainMin <= pt.gainMax && pt.gainMax <= 1.0f &&  //
           pt.point != 0 && pt.frames != 0;
}

}  // namespace

std::size_t ScopeWire::encode(const ScopeSnapshot& s, float sampleRate,
                              std::span<std::uint8_t, kMaxBytes> out) noexcept {
    if (s.count > ScopeSnapshot::kMaxPoints || !validRate(sampleRate)) return 0;
    std::uint8_t* p = out.data();
    storeHeader(p, s.count, sampleRate);
    for (std::uint32_t i = 0; i < s.count; ++i) storePoint(p + kHeaderBytes + kPointBytes * i, s.points[i]);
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
    std::uint64_t prevPoint = 0, prevFrames = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ScopePoint pt = loadPoint(p + kHeaderBytes + kPointBytes * i);
        if (!validPoint(pt)) return false;
        if (i > 0 && (pt.frames <= prevFrames || (history ? pt.point <= prevPoint : pt.point != prevPoint + 1)))
            return false;
        prevPoint = pt.point;
        prevFrames = pt.frames;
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
