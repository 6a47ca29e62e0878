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
    // The points of the last spanMs (500, 1000 or 2000) milliseconds: n =
    // ceil(spanMs * rate / (decimation * 1000)), no more than are published,
    // reduced to m = min(n, 512) bins. Bin j merges the points from
    // floor(j * n / m) to floor((j + 1) * n / m) (exclusive) counted from the
    // span's first point, and carries the number and frames of its last
    // point: single points up to 512, else bins of floor or ceil of n / m,
    // the newest ending at the newest point.
    bool copySpan(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs) const noexcept;
    // The most points a bin of copySpan merges when the span holds `spanPoints`.
    static std::uint64_t spanBinPoints(std::uint64_t spanPoints) noexcept;
    // copySpan taking the bins of an earlier answer (`earlier`, given at
    // reset sequence `earlierReset`) that merged exactly the same points
    // instead of reading and merging them once more: a published point
    // never changes until a reset. The same answer.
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
    // answer starts where the one before held its first point (or bin) still
    // wanted, so the points or bins both hold stay where they are and only
    // newer ones are read (and merged) from the ring (a point, and so a bin
    // of the same points, never changes until a reset). Single points always
    // line up so; a span's bins of several points only when the span moved
    // on by whole periods of its split (else the whole wire is read again).
    // When the wire would run past the buffer's end it moves back to the
    // start once. `front` bytes before the wire stay free (a message header
    // goes there). The result is the wire (its 16-byte header, then the
    // points) inside `buffer`, or empty. `mark` says what the buffer holds
    // for the next call over it (nothing after a failure).
    struct WireMark {
        std::uint64_t reset = 0;   // the reset sequence it was read under
        std::uint64_t start = 0;   // index of the first bin's first point
        std::uint64_t points = 0;  // points its bins merge together
        std::uint32_t count = 0;   // bins (0: nothing to take again)
        std::size_t at = 0;        // where the first bin's bytes start
    };
    // The buffer must hold `front` bytes, a wire's header and 512 points.
    static constexpr std::size_t wireBufferFloor(std::size_t front) noexcept { return front + ScopeWire::kMaxBytes; }
    std::span<std::uint8_t> copyWireOver(float sampleRate, std::span<std::uint8_t> buffer, std::size_t front,
                                         WireMark& mark) const noexcept;
    std::span<std::uint8_t> copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                         std::size_t front, WireMark& mark) const noexcept;

    // The points a caller's copySpanWire calls have read from the ring (their
    // values, numbers and frames, under one reset sequence), kept for its
    // next call: a point never changes until a reset, so each call reads
    // only the points published since the one before (or older ones a
    // longer span now wants) and merges its bins from this plain copy. About
    // 230 KB, made once where allocating is fine (never the audio thread);
    // only copySpanWire reads or writes it.
    class SpanMirror {
    public:
        SpanMirror() noexcept = default;
        SpanMirror(const SpanMirror&) = delete;
        SpanMirror& operator=(const SpanMirror&) = delete;

    private:
        friend class LabScope;
        // A point's nine values in wire order, the minima negated so that
        // every value merges upwards, and three lanes of padding (rows of
        // four-float vectors).
        static constexpr std::size_t kRowFloats = 12;
        using Row = std::array<float, kRowFloats>;

        // The points of indices first .. end - 1 are held (none when equal),
        // point i in slot i % kRingPoints, read under reset sequence `reset`.
        std::uint64_t reset_ = 0;
        std::uint64_t first_ = 0;
        std::uint64_t end_ = 0;
        alignas(16) std::array<Row, kRingPoints> rows_;
        std::array<std::uint64_t, kRingPoints> frames_;
    };
    // copySpanWire reading from the ring only the points `mirror` does not
    // hold yet (and keeping them there): the same answer, the same mark.
    // Each mirror serves one caller's calls, as its mark and buffer do.
    std::span<std::uint8_t> copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                         std::size_t front, WireMark& mark, SpanMirror& mirror) const noexcept;
    // Moves on with every reset (copySpan's reuse compares it).
    std::uint64_t resetSequence() const noexcept { return resetSequence_.load(std::memory_order_acquire); }

    // Owner only, while nothing is pushed.
    void reset() noexcept;
    // One point per millisecond at this rate (at least one frame a point).
    void setDecimationForRate(double sampleRate) noexcept;
    std::int32_t decimation() const noexcept { return decimation_; }
    std::uint64_t published() const noexcept { return published_.load(std::memory_order_acquire); }

private:
    static constexpr int kValues = 9;
    static constexpr int kReadAttempts = 3;
    using Values = std::array<float, kValues>;

    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> point{0};
        std::atomic<std::uint64_t> frames{0};
        std::array<std::atomic<float>, kValues> values{};
    };

    // Which points a span's bins merge: `points` from index `start` in
    // `bins` bins, bin j from index from(j) to from(j + 1) (exclusive).
    struct SpanLayout {
        std::uint64_t start = 0;
        std::uint64_t points = 0;
        std::uint64_t bins = 0;
        std::uint64_t from(std::uint64_t j) const noexcept { return start + j * points / bins; }
    };
    // The layout of the last spanMs milliseconds when `p` points are
    // published; false for a rate or span copySpan refuses.
    static bool spanLayout(double sampleRate, std::uint32_t spanMs, std::uint64_t p, SpanLayout& out) noexcept;

    static void merge(Values& into, const Values& frame) noexcept;
    // The points of indices from .. to - 1 merged into one (its number and
    // frames those of the last); false when a point cannot be read.
    bool mergeBin(std::uint64_t from, std::uint64_t to, ScopePoint& out) const noexcept;
    // Reads point number i + 1 from its slot; false when it cannot be read
    // consistently or was overwritten by a newer point.
    bool readPoint(std::uint64_t i, ScopePoint& out) const noexcept;
    // Count `m` points written into `out` by `fill(j, point)` (false: the
    // read failed): the points `out` held past m blanked on success.
    template <typename Fill>
    static bool fillOver(ScopeSnapshot& out, std::uint64_t m, Fill&& fill) noexcept;
    // The wire of the bins of `span`, read under reset sequence `r`, into
    // `buffer`: the points read from the ring, or through `mirror` when
    // one is given.
    std::span<std::uint8_t> writeBins(float rate, const SpanLayout& span, std::uint64_t r,
                                      std::span<std::uint8_t> buffer, std::size_t front, WireMark& mark,
                                      SpanMirror* mirror) const noexcept;
    // Both copySpanWire: through `mirror` when one is given.
    std::span<std::uint8_t> spanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                     std::size_t front, WireMark& mark, SpanMirror* mirror) const noexcept;
    // Makes `mirror` hold the points of indices from .. to - 1 (at most
    // kRingPoints) read under reset sequence `r`, reading from the ring
    // those it does not hold; false (the mirror emptied) when a point
    // cannot be read.
    bool mirrorPoints(SpanMirror& mirror, std::uint64_t from, std::uint64_t to, std::uint64_t r) const noexcept;
    // Bins `first` .. span.bins - 1 of `span` (first below span.bins),
    // their points held by `mirror`, merged and written as wire points, bin
    // j at points + ScopeWire::kPointBytes * j.
    static void storeMirroredBins(const SpanMirror& mirror, const SpanLayout& span, std::uint64_t first,
                                  std::uint8_t* points) noexcept;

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
