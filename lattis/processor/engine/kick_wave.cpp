/*
 * Converts a Snapshot to and from a fixed sequence of bytes and checks its field rules along the
 * way. One templated walk lists every field in wire order, and FieldMover moves each field in the
 * direction chosen by Reading, so writing and reading share one layout. FieldMover tracks the byte
 * position and records both broken rules and fields that ran past the buffer. codec covers the
 * bins; codecHead skips them and takes their validity from the caller. decode reads into a fresh
 * record and copies it out only when every rule held and the whole buffer was consumed.
 */
#include "lattis/processor/engine/kick_wave.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "foundation/byte_io.h"

namespace vask::lattiskick {
namespace {

constexpr std::uint32_t kMagic = core::fourCC("LWK1");

// Non-finite values fail because isfinite is tested first. Both bounds are inclusive, so a sample
// rate of exactly 8000.0 passes.
bool finiteIn(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Moves fields between a record and its bytes in one direction. A field that
// does not fit is skipped and marks the walk as short.
template <bool Reading>
class FieldMover {
public:
    explicit FieldMover(Wire::Bytes<Reading> bytes) : bytes_(bytes) {}

    template <class T>
    std::uint32_t u32(T& field) {
        return move<std::uint32_t>(field, core::loadU32, core::storeU32);
    }
    template <class T>
    std::uint64_t u64(T& field) {
        return move<std::uint64_t>(field, core::loadU64, core::storeU64);
    }
    template <class T>
    float f32(T& field) {
        return move<float>(field, core::loadF32, core::storeF32);
    }
    template <class T>
    double f64(T& field) {
        return move<double>(field, core::loadF64, core::storeF64);
    }
    // A bool travels as u32 0 or 1.
    template <class T>
    bool flag(T& field) {
        // When writing, the word comes from the field. When reading, u32 overwrites it, or yields
        // 0 if the buffer is short.
        std::uint32_t word = field ? 1u : 0u;
        if constexpr (Reading) {
            word = u32(word);
            field = word != 0;
        } else {
            u32(word);
        }
        // A read word such as 2 still sets the field to true, but it marks the walk as failed.
        check(word <= 1);
        return word == 1;
    }

    void check(bool rule) { ok_ = ok_ && rule; }
    // Success needs both no broken rule and no field past the end.
    bool ok() const { return ok_ && !short_; }
    std::size_t position() const { return pos_; }

private:
    template <class V, class T, class Load, class Store>
    V move(T& field, Load load, Store store) {
        const std::size_t width = sizeof(V);
        V value{};
        if constexpr (!Reading) value = static_cast<V>(field);
        // Testing size < pos_ first keeps the subtraction from wrapping. pos_ still advances on a
        // short field, so every later field is also short. A short read returns the zero default;
        // a short write returns the field's value without storing it.
        if (bytes_.size() < pos_ || bytes_.size() - pos_ < width) {
            short_ = true;
        } else if constexpr (Reading) {
            value = load(bytes_.data() + pos_);
            field = static_cast<std::remove_cvref_t<T>>(value);
        } else {
            store(bytes_.data() + pos_, value);
        }
        pos_ += width;
        return value;
    }

    Wire::Bytes<Reading> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    bool short_ = false;
};

// The fields in wire order with their rules; the bins too unless they are
// taken as they stand (WithBins false: `keptAnyValid` says whether one of
// them is valid, for the cross-checks).
template <bool Reading, bool WithBins>
std::size_t walk(Wire::SnapshotRef<Reading> s, Wire::Bytes<Reading> bytes, bool keptAnyValid) noexcept {
    FieldMover<Reading> m(bytes);
    std::uint32_t magic = kMagic;
    std::uint32_t version = Wire::kVersion;
    // When writing, the local constants go out. When reading, they are overwritten and then
    // compared.
    m.check(m.u32(magic) == kMagic);
    m.check(m.u32(version) == Wire::kVersion);
    m.u64(s.epoch);
    // These returned values are kept for the cross-checks at the end.
    const std::uint64_t triggerCount = m.u64(s.triggerCount);
    const std::uint64_t triggerSample = m.u64(s.triggerSample);
    const std::uint64_t lastBinSample = m.u64(s.lastBinSample);
    m.u64(s.publishSequence);
    m.u64(s.droppedCount);
    m.check(finiteIn(m.f64(s.sampleRate), 8000.0, 384000.0));
    const double phaseIncrement = m.f64(s.phaseIncrement);
    m.check(finiteIn(phaseIncrement, 0.0, 1.0));
    m.check(finiteIn(m.f32(s.depthDb), 0.0, 96.0));
    const bool active = m.flag(s.active);
    const bool keyConnected = m.flag(s.keyConnected);

    auto& t = s.timing;
    m.check(finiteIn(m.f64(t.hold), 0.0, 1.0));
    m.check(finiteIn(m.f64(t.returnAt), 0.0, 1.0));
    m.flag(t.nodeEnabled);
    m.check(finiteIn(m.f64(t.nodePosition), 0.0, 1.0));
    m.check(finiteIn(m.f32(t.nodeDepth), 0.0, 1.0));
    m.check(std::isfinite(m.f64(t.nodeSlope)));
    m.flag(t.invert);
    m.flag(t.pattern.enabled);
    const std::uint32_t count = m.u32(t.pattern.count);
    // The point loop below walks every array entry whatever count says, so the layout size does
    // not depend on count.
    m.check(count >= 2 && count <= 12);
    for (auto& point : t.pattern.points) {
        m.check(finiteIn(m.f32(point.time), 0.0, 1.0));
        m.check(finiteIn(m.f32(point.cut), 0.0, 1.0));
        m.check(m.u32(point.segment) <= 2);
    }

    bool anyValid = keptAnyValid;
    if constexpr (WithBins) {
        anyValid = false;
        for (auto& bin : s.bins) {
            // flag is called before the ||, so each bin's flag is moved even after an earlier bin
            // was valid.
            anyValid = m.flag(bin.valid) || anyValid;
            const float klMin = m.f32(bin.keyLeftMin), klMax = m.f32(bin.keyLeftMax);
            const float krMin = m.f32(bin.keyRightMin), krMax = m.f32(bin.keyRightMax);
            const float gMin = m.f32(bin.gainMin), gMax = m.f32(bin.gainMax);
            m.check(std::isfinite(klMin) && std::isfinite(klMax) && std::isfinite(krMin) && std::isfinite(krMax) &&
                    std::isfinite(gMin) && std::isfinite(gMax));
            m.check(klMin <= klMax && krMin <= krMax && 0.0f <= gMin && gMin <= gMax && gMax <= 1.0f);
        }
    }

    // Cross-checks between fields.
    if (triggerCount == 0) {
        // With no trigger, nothing may be active and no bin valid. With a trigger, the phase must
        // advance and the last bin must not precede the trigger.
        m.check(!active && !anyValid);
    } else {
        m.check(phaseIncrement > 0.0 && lastBinSample >= triggerSample);
    }
    if (active) m.check(keyConnected);
    // Any failure returns 0. Otherwise the number of bytes the layout covers is returned, which
    // the caller compares with the buffer size.
    return m.ok() ? m.position() : 0;
}

}  // namespace

void Snapshot::clearBins() noexcept { bins.fill(Bin{}); }

template <bool Reading>
std::size_t Wire::codec(SnapshotRef<Reading> s, Bytes<Reading> bytes) noexcept {
    return walk<Reading, true>(s, bytes, false);
}

template <bool Reading>
std::size_t Wire::codecHead(SnapshotRef<Reading> s, Bytes<Reading> bytes, bool binsAnyValid) noexcept {
    return walk<Reading, false>(s, bytes, binsAnyValid);
}

template std::size_t Wire::codec<false>(const Snapshot&, std::span<std::uint8_t>) noexcept;
template std::size_t Wire::codec<true>(Snapshot&, std::span<const std::uint8_t>) noexcept;
template std::size_t Wire::codecHead<false>(const Snapshot&, std::span<std::uint8_t>, bool) noexcept;
template std::size_t Wire::codecHead<true>(Snapshot&, std::span<const std::uint8_t>, bool) noexcept;

bool sameBins(const Snapshot& a, const Snapshot& b) noexcept {
    // Compares raw bytes, so a bin holding -0.0f differs from one holding 0.0f.
    return std::memcmp(a.bins.data(), b.bins.data(), sizeof a.bins) == 0;
}

bool anyValidBin(const Snapshot& s) noexcept {
    for (const Bin& bin : s.bins)
        if (bin.valid) return true;
    return false;
}

void copyAllButBins(Snapshot& to, const Snapshot& from) noexcept {
    static_assert(std::is_trivially_copyable_v<Snapshot>);
    // With the bins at offset 0, everything from sizeof(bins) to the end is the rest of the
    // record. The memcpy relies on the trivially copyable check.
    static_assert(offsetof(Snapshot, bins) == 0, "the bins lead the record");
    constexpr std::size_t kBinsEnd = sizeof(Snapshot::bins);
    std::memcpy(reinterpret_cast<unsigned char*>(&to) + kBinsEnd, reinterpret_cast<const unsigned char*>(&from) + kBinsEnd,
                sizeof(Snapshot) - kBinsEnd);
}

bool Wire::decode(std::span<const std::uint8_t> bytes, Snapshot& out) noexcept {
    if (bytes.size() > kLargestAccepted) return false;
    // Decoding into a local leaves out unchanged on any failure.
    Snapshot s{};
    const std::size_t n = codec<true>(s, bytes);
    // A buffer with trailing bytes beyond the layout is rejected, as is a failed walk.
    if (n == 0 || n != bytes.size()) return false;
    out = s;
    return true;
}

}  // namespace vask::lattiskick
