#pragma once
// The byte form of a scope snapshot inside a telemetry reply ("VSV1"):
// little-endian, a 16-byte header then 52 bytes a point, 26640 bytes at most.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "foundation/byte_io.h"
#include "foundation/scope_snapshot.h"

namespace vask::foundation {

struct ScopeWire {
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kPointBytes = 52;
    static constexpr std::size_t kMaxBytes = kHeaderBytes + kPointBytes * ScopeSnapshot::kMaxPoints;  // 26640
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kMagic = core::fourCC("VSV1");
    // Inside a point: the nine float32 values, then `point` and `frames`.
    static constexpr std::size_t kPointNumberAt = 36;
    static constexpr std::size_t kFramesAt = 44;

    // Bytes written (16 + 52 x count), or 0 when count is above 512 or the
    // rate is not finite within 8000..384000. Bytes beyond are untouched.
    static std::size_t encode(const ScopeSnapshot& snapshot, float sampleRate,
                              std::span<std::uint8_t, kMaxBytes> out) noexcept;
    // Outputs are written only when the whole wire is valid, in place: the
    // points past the new count that `out` held before are blanked, so
    // `out`'s points beyond its count must be blank (as in a new record).
    // `history` accepts gaps in the point numbers (merged history points).
    static bool decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate,
                       bool history) noexcept;

    // The pieces of encode, for writers that produce the points one by one
    // (the scope ring writes its newest points straight in wire form).
    static bool validRate(float rate) noexcept { return rate >= 8000.0f && rate <= 384000.0f; }  // NaN fails
    static void storeHeader(std::uint8_t* wire, std::uint32_t count, float sampleRate) noexcept {
        core::storeU32(wire, kMagic);
        core::storeU32(wire + 4, kVersion);
        core::storeU32(wire + 8, count);
        core::storeF32(wire + 12, sampleRate);
    }
    // Point i goes to wire + kHeaderBytes + kPointBytes * i.
    static void storePoint(std::uint8_t* at, const ScopePoint& pt) noexcept {
        core::storeF32(at, pt.keyMin);
        core::storeF32(at + 4, pt.keyMax);
        core::storeF32(at + 8, pt.keyLevel);
        core::storeF32(at + 12, pt.inputMin);
        core::storeF32(at + 16, pt.inputMax);
        core::storeF32(at + 20, pt.outputMin);
        core::storeF32(at + 24, pt.outputMax);
        core::storeF32(at + 28, pt.gainMin);
        core::storeF32(at + 32, pt.gainMax);
        core::storeU64(at + kPointNumberAt, pt.point);
        core::storeU64(at + kFramesAt, pt.frames);
    }
};

// ScopeWire::decode for a reader of one kind of wire (the scope, or the
// history) poll after poll: it keeps the points of the last wire it
// accepted, and a new wire's points that are those kept, byte for byte and
// in order (the same numbers; a wire moves on by the few points published
// since), hold every rule already, so only the others are checked rule by
// rule (with the order against the kept point before them). The outputs and
// what is refused are ScopeWire::decode's; a refused wire leaves the kept
// points as they were. The kept points move along a buffer of three wires.
class KeptScopeWire {
public:
    bool decode(std::span<const std::uint8_t> bytes, ScopeSnapshot& out, float& sampleRate, bool history) noexcept;
    // The points of the last wire accepted that were those kept.
    std::uint32_t sharedPoints() const noexcept { return shared_; }

private:
    static constexpr std::size_t kBuffer = 3 * ScopeSnapshot::kMaxPoints * ScopeWire::kPointBytes;
    std::unique_ptr<std::array<std::uint8_t, kBuffer>> buffer_;  // made at the first wire kept
    std::size_t at_ = 0;       // where the first kept point starts
    std::uint32_t count_ = 0;  // points kept (0: none)
    bool history_ = false;     // the rules they were checked under
    std::uint32_t shared_ = 0;
};

}  // namespace vask::foundation
