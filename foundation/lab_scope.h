#pragma once
// The processor's scope ring: the audio thread pushes one frame per sample,
// the ring reduces them to one point per `decimation` frames (a millisecond)
// and keeps the newest 4096 points under per-slot sequence locks, so the UI
// thread can copy them at any time without either side waiting.
//
// push is the only writer (audio thread). copy and copySpan may run on any
// other thread at the same time; they retry a slot at most three times and
// fail rather than wait. reset and setDecimation run only while the audio
// thread is not pushing.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/scope_snapshot.h"
#include "foundation/scope_wire.h"

namespace vask::foundation {

class LabScope {
public:
    static constexpr std::uint64_t kRingPoints = 4096;
    static constexpr std::int32_t kDefaultDecimation = 48;

    LabScope() noexcept = default;
    LabScope(const LabScope&) = delete;
    LabScope& operator=(const LabScope&) = delete;

    // One frame (audio thread). Non-finite values count as 0.
    void push(float keyLeft, float keyRight, float keyLevel, float inputLeft, float inputRight, float outputLeft,
              float outputRight, float gain) noexcept;

    // The newest points, at most 512 (any thread but the writer).
    bool copy(ScopeSnapshot& out) const noexcept;
    // The last spanMs (500, 1000 or 2000) milliseconds and a little more
    // reduced to at most 512 points, each merging `spanBinPoints` consecutive
    // points on a fixed grid of point numbers (the newest merges those
    // published so far): the span starts inside the third bin.
    bool copySpan(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs) const noexcept;
    // The points a bin of copySpan merges when the span holds `spanPoints`.
    static std::uint64_t spanBinPoints(std::uint64_t spanPoints) noexcept;
    // copySpan taking the bins of an earlier answer (`earlier`, given at
    // reset sequence `earlierReset`) that were whole and are whole again
    // from it instead of reading and merging their points once more: a
    // whole bin's points never change until a reset. The same answer.
    bool copySpan(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs, const ScopeSnapshot& earlier,
                  std::uint64_t earlierReset) const noexcept;
    // copy and copySpan written straight into a record the caller keeps for
    // them (no whole record blanked or copied on the way): the points past
    // the new count that `scratch` held before are blanked, so its points
    // beyond its count must be blank. On false `scratch` holds no valid
    // answer (its count covers whatever was written) until the next true.
    // `earlier` must not be `scratch`.
    bool copyOver(ScopeSnapshot& scratch) const noexcept;
    bool copySpanOver(ScopeSnapshot& scratch, double sampleRate, std::uint32_t spanMs, const ScopeSnapshot* earlier,
                      std::uint64_t earlierReset) const noexcept;
    // copy written straight in its wire form (ScopeWire::encode of the copy
    // with this rate, 16 + 52 bytes a point): the bytes written, or 0 when
    // the copy fails or the rate is out of range (bytes beyond the wire's
    // end untouched; on 0 the array holds no valid wire).
    std::size_t copyWire(float sampleRate, std::span<std::uint8_t, ScopeWire::kMaxBytes> out) const noexcept;
    // copyWire and the wire of copySpan (ScopeWire::encode of it at the
    // rate as float32, refused when that is) written into a buffer longer
    // than a wire, along which the wire moves as the ring moves on: each
    // answer starts where the one before held its first point still wanted,
    // so the points (or whole bins) both hold stay where they are and only
    // newer ones are read (and merged) from the ring (a point, and so a whole
    // bin, never changes until a reset). When the wire would run past the
    // buffer's end it moves back to the start once. `front` bytes before the
    // wire stay free (a message header goes there). The result is the wire
    // (its 16-byte header, then the points) inside `buffer`, or empty.
    // `mark` says what the buffer holds for the next call over it (nothing
    // after a failure).
    struct WireMark {
        std::uint64_t reset = 0;  // the reset sequence it was read under
        std::uint64_t per = 0;    // points a bin merges (1: single points)
        std::uint64_t first = 0;  // index of the first bin's first point
        std::uint32_t count = 0;  // bins (0: nothing to take again)
        std::size_t at = 0;       // where the first bin's bytes start
    };
    // The buffer must hold `front` bytes, a wire's header and 512 points.
    static constexpr std::size_t wireBufferFloor(std::size_t front) noexcept { return front + ScopeWire::kMaxBytes; }
    std::span<std::uint8_t> copyWireOver(float sampleRate, std::span<std::uint8_t> buffer, std::size_t front,
                                         WireMark& mark) const noexcept;
    std::span<std::uint8_t> copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                         std::size_t front, WireMark& mark) const noexcept;
    // Moves on with every reset (copySpan's reuse compares it).
    std::uint64_t resetSequence() const noexcept { return resetSequence_.load(std::memory_order_acquire); }

    // Owner only, while nothing is pushed.
    void reset() noexcept;
    // One point per millisecond at this rate (at least one frame a point).
    void setDecimationForRate(double sampleRate) noexcept;
    std::int32_t decimation() const noexcept { return decimation_; }
    std::uint64_t published() const noexcept { return published_.load(std::memory_order_acquire); }

private:
    static constexpr std::uint64_t kSpanBins = 508;  // whole bins a span holds at most
    static constexpr int kValues = 9;
    static constexpr int kReadAttempts = 3;
    using Values = std::array<float, kValues>;

    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> point{0};
        std::atomic<std::uint64_t> frames{0};
        std::array<std::atomic<float>, kValues> values{};
    };

    static void merge(Values& into, const Values& frame) noexcept;
    // Reads point number i + 1 from its slot; false when it cannot be read
    // consistently or was overwritten by a newer point.
    bool readPoint(std::uint64_t i, ScopePoint& out) const noexcept;
    // Count `m` points written into `out` by `fill(j, point)` (false: the
    // read failed): the points `out` held past m blanked on success.
    template <typename Fill>
    static bool fillOver(ScopeSnapshot& out, std::uint64_t m, Fill&& fill) noexcept;
    // The wire of `m` bins of `per` points from point index `first` (the
    // newest ending at `p`), read under reset sequence `r`, into `buffer`.
    std::span<std::uint8_t> writeBins(float rate, std::uint64_t first, std::uint64_t per, std::uint64_t m,
                                      std::uint64_t p, std::uint64_t r, std::span<std::uint8_t> buffer,
                                      std::size_t front, WireMark& mark) const noexcept;

    std::array<Slot, kRingPoints> ring_{};
    std::atomic<std::uint64_t> resetSequence_{0};
    std::atomic<std::uint64_t> published_{0};
    std::uint64_t nextPoint_ = 0;
    std::uint64_t frames_ = 0;
    Values accumulator_{};
    std::int32_t pending_ = 0;
    std::int32_t decimation_ = kDefaultDecimation;
};

}  // namespace vask::foundation
