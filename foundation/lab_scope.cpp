#include "foundation/lab_scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vask::foundation {
namespace {

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Value order of a point: keyMin, keyMax, keyLevel, inputMin, inputMax,
// outputMin, outputMax, gainMin, gainMax. Minima merge downwards, the rest
// (maxima and the detector level) upwards.
constexpr bool kIsMinimum[9] = {true, false, false, true, false, true, false, true, false};

ScopePoint toPoint(const std::array<float, 9>& v, std::uint64_t point, std::uint64_t frames) {
    return ScopePoint{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], point, frames};
}
std::array<float, 9> valuesOf(const ScopePoint& p) {
    return {p.keyMin, p.keyMax, p.keyLevel, p.inputMin, p.inputMax, p.outputMin, p.outputMax, p.gainMin, p.gainMax};
}

}  // namespace

void LabScope::merge(Values& into, const Values& frame) noexcept {
    for (int v = 0; v < kValues; ++v) {
        const auto i = static_cast<std::size_t>(v);
        into[i] = kIsMinimum[v] ? std::min(into[i], frame[i]) : std::max(into[i], frame[i]);
    }
}

void LabScope::push(float keyLeft, float keyRight, float keyLevel, float inputLeft, float inputRight,
                    float outputLeft, float outputRight, float gain) noexcept {
    const float kl = finiteOrZero(keyLeft), kr = finiteOrZero(keyRight);
    const float il = finiteOrZero(inputLeft), ir = finiteOrZero(inputRight);
    const float ol = finiteOrZero(outputLeft), orr = finiteOrZero(outputRight);
    const float g = finiteOrZero(gain);
    const Values frame{std::min(kl, kr), std::max(kl, kr), finiteOrZero(keyLevel), std::min(il, ir), std::max(il, ir),
                       std::min(ol, orr), std::max(ol, orr), g, g};
    if (pending_ == 0) {
        accumulator_ = frame;
    } else {
        merge(accumulator_, frame);
    }
    ++frames_;
    ++pending_;
    if (pending_ < decimation_) return;

    const std::uint64_t i = nextPoint_++;
    Slot& slot = ring_[i % kRingPoints];
    const std::uint64_t s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.exchange(s + 1);
    for (int v = 0; v < kValues; ++v) slot.values[static_cast<std::size_t>(v)].exchange(accumulator_[static_cast<std::size_t>(v)]);
    slot.point.exchange(i + 1);
    slot.frames.exchange(frames_);
    slot.sequence.exchange(s + 2);
    published_.exchange(i + 1);
    pending_ = 0;
}

bool LabScope::readPoint(std::uint64_t i, ScopePoint& out) const noexcept {
    const Slot& slot = ring_[i % kRingPoints];
    const auto value = [&](int k) { return slot.values[static_cast<std::size_t>(k)].load(std::memory_order_acquire); };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t s1 = slot.sequence.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        const ScopePoint read{value(0), value(1), value(2), value(3), value(4), value(5), value(6), value(7), value(8),
                              slot.point.load(std::memory_order_acquire), slot.frames.load(std::memory_order_acquire)};
        if (slot.sequence.load(std::memory_order_acquire) != s1) continue;
        if (read.point != i + 1) return false;  // overwritten by a newer point
        out = read;
        return true;
    }
    return false;
}

template <typename Fill>
bool LabScope::fillOver(ScopeSnapshot& out, std::uint64_t m, Fill&& fill) noexcept {
    const std::uint32_t held = std::min(out.count, ScopeSnapshot::kMaxPoints);
    // While points are written the count covers both the old and the new
    // ones, so a failed read leaves nothing past the count unblanked.
    out.count = std::max(held, static_cast<std::uint32_t>(m));
    for (std::uint64_t j = 0; j < m; ++j) {
        if (!fill(j, out.points[static_cast<std::size_t>(j)])) return false;
    }
    for (std::uint64_t j = m; j < held; ++j) out.points[static_cast<std::size_t>(j)] = ScopePoint{};
    out.count = static_cast<std::uint32_t>(m);
    out.version = ScopeSnapshot::kVersion;
    return true;
}

bool LabScope::copyOver(ScopeSnapshot& out) const noexcept {
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (r & 1u) return false;
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const std::uint64_t n = std::min<std::uint64_t>(p, ScopeSnapshot::kMaxPoints);
    if (!fillOver(out, n, [&](std::uint64_t k, ScopePoint& point) { return readPoint(p - n + k, point); }))
        return false;
    return resetSequence_.load(std::memory_order_acquire) == r;
}

std::size_t LabScope::copyWire(float sampleRate, std::span<std::uint8_t, ScopeWire::kMaxBytes> out) const noexcept {
    if (!ScopeWire::validRate(sampleRate)) return 0;
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (r & 1u) return 0;
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const std::uint64_t n = std::min<std::uint64_t>(p, ScopeSnapshot::kMaxPoints);
    std::uint8_t* wire = out.data();
    ScopeWire::storeHeader(wire, static_cast<std::uint32_t>(n), sampleRate);
    for (std::uint64_t k = 0; k < n; ++k) {
        // As readPoint, the values stored straight into the wire: a torn
        // attempt is written over by the next one.
        const std::uint64_t i = p - n + k;
        const Slot& slot = ring_[i % kRingPoints];
        std::uint8_t* at = wire + ScopeWire::kHeaderBytes + ScopeWire::kPointBytes * k;
        bool read = false;
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
            const std::uint64_t s1 = slot.sequence.load(std::memory_order_acquire);
            if (s1 & 1u) continue;
            const auto value = [&](std::size_t v) {
                core::storeF32(at + 4 * v, slot.values[v].load(std::memory_order_acquire));
            };
            static_assert(kValues == 9);  // written out: the loop is not unrolled otherwise
            value(0); value(1); value(2); value(3); value(4); value(5); value(6); value(7); value(8);
            const std::uint64_t point = slot.point.load(std::memory_order_acquire);
            const std::uint64_t frames = slot.frames.load(std::memory_order_acquire);
            if (slot.sequence.load(std::memory_order_acquire) != s1) continue;
            if (point != i + 1) return 0;  // overwritten by a newer point
            core::storeU64(at + ScopeWire::kPointNumberAt, point);
            core::storeU64(at + ScopeWire::kFramesAt, frames);
            read = true;
        }
        if (!read) return 0;
    }
    if (resetSequence_.load(std::memory_order_acquire) != r) return 0;
    return ScopeWire::kHeaderBytes + ScopeWire::kPointBytes * n;
}

bool LabScope::copy(ScopeSnapshot& out) const noexcept {
    ScopeSnapshot local{};
    if (!copyOver(local)) return false;
    out = local;
    return true;
}

bool LabScope::copySpan(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs) const noexcept {
    ScopeSnapshot local{};
    if (!copySpanOver(local, sampleRate, spanMs, nullptr, 0)) return false;
    out = local;
    return true;
}

bool LabScope::copySpan(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs, const ScopeSnapshot& earlier,
                        std::uint64_t earlierReset) const noexcept {
    ScopeSnapshot local{};
    if (!copySpanOver(local, sampleRate, spanMs, &earlier, earlierReset)) return false;
    out = local;
    return true;
}

bool LabScope::spanLayout(double sampleRate, std::uint32_t spanMs, std::uint64_t p, SpanLayout& out) noexcept {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return false;
    if (spanMs != 500 && spanMs != 1000 && spanMs != 2000) return false;
    const double d = std::max(1.0, std::floor(sampleRate * 0.001 + 0.5));
    const double wanted = std::ceil(static_cast<double>(spanMs) * sampleRate / (d * 1000.0));
    if (!(wanted >= 1.0 && wanted <= static_cast<double>(kRingPoints))) return false;
    const std::uint64_t n = std::min(static_cast<std::uint64_t>(wanted), p);
    out.start = p - n;
    out.points = n;
    out.bins = std::min<std::uint64_t>(n, ScopeSnapshot::kMaxPoints);
    return true;
}

bool LabScope::mergeBin(std::uint64_t from, std::uint64_t to, ScopePoint& out) const noexcept {
    Values merged{};
    ScopePoint source;
    for (std::uint64_t i = from; i < to; ++i) {
        if (!readPoint(i, source)) return false;
        if (i == from) {
            merged = valuesOf(source);
        } else {
            merge(merged, valuesOf(source));
        }
    }
    out = toPoint(merged, source.point, source.frames);
    return true;
}

bool LabScope::copySpanOver(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs, const ScopeSnapshot* earlier,
                            std::uint64_t earlierReset) const noexcept {
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (r & 1u) return false;
    SpanLayout span;
    if (!spanLayout(sampleRate, spanMs, published_.load(std::memory_order_acquire), span)) return false;

    // An earlier answer's bin (all of its bins are whole: only published
    // points are merged, and a point never changes until a reset) is taken
    // again where it merged exactly the same points: it ends at the same
    // point and the bin before it at the same point as the new bin's
    // predecessor. Its points are in rising order, so one pass finds them.
    const std::uint32_t earlierCount =
        earlier && earlierReset == r ? std::min(earlier->count, ScopeSnapshot::kMaxPoints) : 0;
    std::uint32_t k = 1;
    const auto reusable = [&](std::uint64_t from, std::uint64_t to) -> const ScopePoint* {
        // Point numbers are indices + 1: the bin [from, to) ends at point
        // `to`, the one before it at point `from`.
        while (k < earlierCount && earlier->points[k].point < to) ++k;
        if (k >= earlierCount || earlier->points[k].point != to || earlier->points[k - 1].point != from) return nullptr;
        return &earlier->points[k];
    };

    const auto fill = [&](std::uint64_t j, ScopePoint& point) {
        const std::uint64_t from = span.from(j), to = span.from(j + 1);
        if (const ScopePoint* bin = reusable(from, to)) {
            point = *bin;
            return true;
        }
        return mergeBin(from, to, point);
    };
    if (!fillOver(out, span.bins, fill)) return false;
    return resetSequence_.load(std::memory_order_acquire) == r;
}

std::span<std::uint8_t> LabScope::writeBins(float rate, const SpanLayout& span, std::uint64_t r,
                                            std::span<std::uint8_t> buffer, std::size_t front, WireMark& mark,
                                            SpanMirror* mirror) const noexcept {
    constexpr std::size_t point = ScopeWire::kPointBytes;
    const std::size_t lead = front + ScopeWire::kHeaderBytes;  // before the first point
    if (buffer.size() < wireBufferFloor(front)) {
        mark = {};
        return {};
    }
    std::uint8_t* const base = buffer.data();
    const std::uint64_t m = span.bins;
    // The earlier wire's bins that the new one holds again, in the same
    // order from some bin on, stay where they are, the new wire starting at
    // the first still wanted. Single points always line up; bins of several
    // points only where the span moved on by whole periods of its split
    // (the same split, shifted by `shift` bins).
    std::size_t at = lead;
    std::uint64_t kept = 0;
    if (mark.count > 0 && mark.reset == r && span.start >= mark.start && mark.at >= lead &&
        mark.at + point * mark.count <= buffer.size()) {
        const std::uint64_t moved = span.start - mark.start;
        std::uint64_t shift = mark.count;  // none kept
        if (span.points == span.bins && mark.points == mark.count) {
            shift = moved;
        } else if (span.points == mark.points && span.bins == mark.count && (moved * m) % span.points == 0) {
            shift = moved * m / span.points;
        }
        if (shift < mark.count) {
            kept = std::min<std::uint64_t>(mark.count - shift, m);
            at = mark.at + point * shift;
            if (at + point * m > buffer.size()) {
                std::memmove(base + lead, base + at, point * kept);
                at = lead;
            }
        }
    }
    mark = {};  // from here on the bytes are rewritten
    ScopeWire::storeHeader(base + at - ScopeWire::kHeaderBytes, static_cast<std::uint32_t>(m), rate);
    if (mirror) {
        if (kept < m) {
            if (!mirrorPoints(*mirror, span.from(kept), span.start + span.points, r)) return {};
            storeMirroredBins(*mirror, span, kept, base + at);
        }
    } else {
        for (std::uint64_t j = kept; j < m; ++j) {
            ScopePoint bin;
            if (!mergeBin(span.from(j), span.from(j + 1), bin)) return {};
            ScopeWire::storePoint(base + at + point * j, bin);
        }
    }
    if (resetSequence_.load(std::memory_order_acquire) != r) {
        // Read across a reset: what the mirror took may be of either side.
        if (mirror) mirror->first_ = mirror->end_ = 0;
        return {};
    }
    mark = {r, span.start, span.points, static_cast<std::uint32_t>(m), at};
    return buffer.subspan(at - ScopeWire::kHeaderBytes, ScopeWire::kHeaderBytes + point * m);
}

std::span<std::uint8_t> LabScope::copyWireOver(float sampleRate, std::span<std::uint8_t> buffer, std::size_t front,
                                               WireMark& mark) const noexcept {
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (!ScopeWire::validRate(sampleRate) || (r & 1u)) {
        mark = {};
        return {};
    }
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const std::uint64_t n = std::min<std::uint64_t>(p, ScopeSnapshot::kMaxPoints);
    return writeBins(sampleRate, SpanLayout{p - n, n, n}, r, buffer, front, mark, nullptr);
}

std::span<std::uint8_t> LabScope::copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                               std::size_t front, WireMark& mark) const noexcept {
    return spanWire(sampleRate, spanMs, buffer, front, mark, nullptr);
}

std::span<std::uint8_t> LabScope::copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                               std::size_t front, WireMark& mark, SpanMirror& mirror) const noexcept {
    return spanWire(sampleRate, spanMs, buffer, front, mark, &mirror);
}

std::span<std::uint8_t> LabScope::spanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                           std::size_t front, WireMark& mark, SpanMirror* mirror) const noexcept {
    // The checks and the bins of copySpanOver.
    const float rate = static_cast<float>(sampleRate);
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    SpanLayout span;
    if (!ScopeWire::validRate(rate) || (r & 1u) ||
        !spanLayout(sampleRate, spanMs, published_.load(std::memory_order_acquire), span)) {
        mark = {};
        return {};
    }
    return writeBins(rate, span, r, buffer, front, mark, mirror);
}

bool LabScope::mirrorPoints(SpanMirror& mirror, std::uint64_t from, std::uint64_t to, std::uint64_t r) const noexcept {
    constexpr std::uint64_t slotMask = kRingPoints - 1;
    static_assert((kRingPoints & slotMask) == 0);
    // Held points the new ones do not join (another reset, or a gap between
    // them) are dropped. Within one reset sequence points are only ever
    // published onwards, so what is held never ends past `to`.
    if (mirror.reset_ != r || mirror.first_ == mirror.end_ || mirror.end_ < from || mirror.end_ > to) {
        mirror.reset_ = r;
        mirror.first_ = mirror.end_ = from;
    }
    const auto take = [&](std::uint64_t i) {
        ScopePoint p;
        if (!readPoint(i, p)) return false;
        const std::size_t slot = static_cast<std::size_t>(i & slotMask);
        mirror.rows_[slot] = {-p.keyMin, p.keyMax, p.keyLevel, -p.inputMin, p.inputMax, -p.outputMin, p.outputMax,
                              -p.gainMin, p.gainMax, 0.0f, 0.0f, 0.0f};
        mirror.frames_[slot] = p.frames;
        return true;
    };
    // Older points a longer span wants, then the newly published ones. The
    // slot of a point read here held a point `from` or older (or one at
    // least kRingPoints newer than it, none of which is held): nothing
    // wanted is written over.
    bool read = true;
    for (std::uint64_t i = from; read && i < mirror.first_; ++i) read = take(i);
    for (std::uint64_t i = mirror.end_; read && i < to; ++i) read = take(i);
    if (!read) {
        mirror.first_ = mirror.end_ = 0;
        return false;
    }
    mirror.first_ = std::max(std::min(from, mirror.first_), to > kRingPoints ? to - kRingPoints : 0);
    mirror.end_ = to;
    return true;
}

void LabScope::storeMirroredBins(const SpanMirror& mirror, const SpanLayout& span, std::uint64_t first,
                                 std::uint8_t* points) noexcept {
    // As mergeBin: each bin's first point, then each next one merged in, to
    // the same bits. With the minima negated every value merges upwards:
    // std::max(-a, -b) is -std::min(a, b) to the bit, +0 and -0 included
    // (both keep their first operand unless the second is strictly beyond
    // it). The vector max(row, merged) takes `row` only where it is greater,
    // so it is std::max(merged, row) lane by lane.
    constexpr std::uint64_t slotMask = kRingPoints - 1;
    const SpanMirror::Row* const rows = mirror.rows_.data();
    const SpanMirror::Row* const rowsEnd = rows + kRingPoints;
#if defined(__SSE2__)
    // The minima (values 0, 3, 5 and 7) negated back: their sign bits flipped.
    const __m128 signA = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, 0, INT32_MIN));
    const __m128 signB = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
#endif
    // Bin j ends at span.from(j + 1) = start + floor((j + 1) n / m): each
    // end the one before plus n / m, and one more whenever the remainder
    // (j + 1) n mod m, growing by n mod m, passes m.
    const std::uint64_t n = span.points, m = span.bins;
    const std::uint64_t step = n / m, stepRemainder = n % m;
    std::uint64_t to = span.from(first);
    std::uint64_t remainder = first * n % m;
    const SpanMirror::Row* row = rows + (to & slotMask);
    for (std::uint64_t j = first; j < m; ++j) {
        const std::uint64_t from = to;
        to += step;
        remainder += stepRemainder;
        if (remainder >= m) {
            remainder -= m;
            ++to;
        }
        std::uint8_t* at = points + ScopeWire::kPointBytes * j;
        // The bin's rows in ring order, `row` left on the next bin's first.
#if defined(__SSE2__)
        __m128 a = _mm_load_ps(row->data()), b = _mm_load_ps(row->data() + 4), c = _mm_load_ps(row->data() + 8);
        if (++row == rowsEnd) row = rows;
        for (std::uint64_t i = from + 1; i < to; ++i) {
            a = _mm_max_ps(_mm_load_ps(row->data()), a);
            b = _mm_max_ps(_mm_load_ps(row->data() + 4), b);
            c = _mm_max_ps(_mm_load_ps(row->data() + 8), c);
            if (++row == rowsEnd) row = rows;
        }
        _mm_storeu_ps(reinterpret_cast<float*>(at), _mm_xor_ps(a, signA));
        _mm_storeu_ps(reinterpret_cast<float*>(at + 16), _mm_xor_ps(b, signB));
        core::storeF32(at + 32, _mm_cvtss_f32(c));
#else
        SpanMirror::Row merged = *row;
        if (++row == rowsEnd) row = rows;
        for (std::uint64_t i = from + 1; i < to; ++i) {
            for (std::size_t v = 0; v < merged.size(); ++v) merged[v] = std::max(merged[v], (*row)[v]);
            if (++row == rowsEnd) row = rows;
        }
        for (int v = 0; v < kValues; ++v) {
            const auto k = static_cast<std::size_t>(v);
            core::storeF32(at + 4 * k, kIsMinimum[v] ? -merged[k] : merged[k]);
        }
#endif
        core::storeU64(at + ScopeWire::kPointNumberAt, to);
        core::storeU64(at + ScopeWire::kFramesAt, mirror.frames_[(to - 1) & slotMask]);
    }
}

std::uint64_t LabScope::spanBinPoints(std::uint64_t spanPoints) noexcept {
    return std::max<std::uint64_t>(1, (spanPoints + ScopeSnapshot::kMaxPoints - 1) / ScopeSnapshot::kMaxPoints);
}

void LabScope::reset() noexcept {
    resetSequence_.fetch_add(1);
    published_.store(0);
    nextPoint_ = 0;
    frames_ = 0;
    accumulator_.fill(0.0f);
    pending_ = 0;
    resetSequence_.fetch_add(1);
}

void LabScope::setDecimationForRate(double sampleRate) noexcept {
    const double d = std::floor(sampleRate * 0.001 + 0.5);
    decimation_ = d >= 1.0 ? static_cast<std::int32_t>(std::min(d, 1.0e6)) : 1;
}

}  // namespace vask::foundation
