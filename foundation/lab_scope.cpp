#include "foundation/lab_scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

bool LabScope::copySpanOver(ScopeSnapshot& out, double sampleRate, std::uint32_t spanMs, const ScopeSnapshot* earlier,
                            std::uint64_t earlierReset) const noexcept {
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return false;
    if (spanMs != 500 && spanMs != 1000 && spanMs != 2000) return false;
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (r & 1u) return false;
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const double d = std::max(1.0, std::floor(sampleRate * 0.001 + 0.5));
    const double wanted = std::ceil(static_cast<double>(spanMs) * sampleRate / (d * 1000.0));
    if (!(wanted >= 1.0 && wanted <= static_cast<double>(kRingPoints))) return false;
    const std::uint64_t n = static_cast<std::uint64_t>(wanted);
    // Bins of `per` points on a grid of absolute point numbers (bin k holds
    // points k * per .. k * per + per - 1): a bin, once whole, keeps its
    // points and values while newer ones arrive, so the editor can move the
    // picture of the older ones instead of drawing them again. The oldest
    // two bins lie wholly before the span (the plot's left edge cuts
    // through whole bins); the newest holds the points published so far.
    const std::uint64_t per = spanBinPoints(n);
    const std::uint64_t spanStart = p > n ? p - n : 0;
    const std::uint64_t first = spanStart / per * per >= 2 * per ? spanStart / per * per - 2 * per : 0;
    const std::uint64_t m = (p - first + per - 1) / per;
    if (m > ScopeSnapshot::kMaxPoints || p - first > kRingPoints) return false;

    // The earlier answer's whole bins (all but its newest), found by their
    // last point's number on the same grid, when no reset came between.
    const std::uint32_t earlierCount =
        earlier && earlierReset == r ? std::min(earlier->count, ScopeSnapshot::kMaxPoints) : 0;
    const std::uint64_t earlierFirst = earlierCount > 1 ? earlier->points[0].point : 0;
    // (Bins of the same size: the earlier answer's whole bins lie `per` apart.)
    const bool sameGrid = earlierCount > 2 && earlier->points[1].point - earlier->points[0].point == per;
    const auto reusable = [&](std::uint64_t lastPoint) -> const ScopePoint* {
        if (!sameGrid || lastPoint < earlierFirst || (lastPoint - earlierFirst) % per != 0) return nullptr;
        const std::uint64_t k = (lastPoint - earlierFirst) / per;
        if (k + 1 >= earlierCount) return nullptr;
        const ScopePoint& bin = earlier->points[static_cast<std::size_t>(k)];
        return bin.point == lastPoint ? &bin : nullptr;
    };

    const auto fill = [&](std::uint64_t j, ScopePoint& point) {
        const std::uint64_t from = first + j * per;
        const std::uint64_t to = std::min(from + per, p);
        if (to == from + per) {
            if (const ScopePoint* bin = reusable(to)) {
                point = *bin;
                return true;
            }
        }
        Values merged{};
        ScopePoint source;
        for (std::uint64_t s = from; s < to; ++s) {
            if (!readPoint(s, source)) return false;
            if (s == from) {
                merged = valuesOf(source);
            } else {
                merge(merged, valuesOf(source));
            }
        }
        point = toPoint(merged, source.point, source.frames);
        return true;
    };
    if (!fillOver(out, m, fill)) return false;
    return resetSequence_.load(std::memory_order_acquire) == r;
}

std::span<std::uint8_t> LabScope::writeBins(float rate, std::uint64_t first, std::uint64_t per, std::uint64_t m,
                                            std::uint64_t p, std::uint64_t r, std::span<std::uint8_t> buffer,
                                            std::size_t front, WireMark& mark) const noexcept {
    constexpr std::size_t point = ScopeWire::kPointBytes;
    const std::size_t lead = front + ScopeWire::kHeaderBytes;  // before the first point
    if (buffer.size() < wireBufferFloor(front)) {
        mark = {};
        return {};
    }
    std::uint8_t* const base = buffer.data();
    // The earlier wire's bins on the same grid that the new one starts
    // within: its whole ones (a span's newest bin may have been partial)
    // stay where they are, the new wire starting at the first still wanted.
    std::size_t at = lead;
    std::uint64_t kept = 0;
    if (mark.count > 0 && mark.reset == r && mark.per == per && first >= mark.first && (first - mark.first) % per == 0 &&
        mark.at >= lead && mark.at + point * mark.count <= buffer.size()) {
        const std::uint64_t whole = per == 1 ? mark.count : mark.count - 1;
        const std::uint64_t shift = (first - mark.first) / per;
        if (shift < whole) {
            kept = std::min(whole - shift, m);
            at = mark.at + point * shift;
            if (at + point * m > buffer.size()) {
                std::memmove(base + lead, base + at, point * kept);
                at = lead;
            }
        }
    }
    mark = {};  // from here on the bytes are rewritten
    ScopeWire::storeHeader(base + at - ScopeWire::kHeaderBytes, static_cast<std::uint32_t>(m), rate);
    for (std::uint64_t j = kept; j < m; ++j) {
        const std::uint64_t from = first + j * per;
        const std::uint64_t to = std::min(from + per, p);
        Values merged{};
        ScopePoint source;
        for (std::uint64_t i = from; i < to; ++i) {
            if (!readPoint(i, source)) return {};
            if (i == from) {
                merged = valuesOf(source);
            } else {
                merge(merged, valuesOf(source));
            }
        }
        ScopeWire::storePoint(base + at + point * j, toPoint(merged, source.point, source.frames));
    }
    if (resetSequence_.load(std::memory_order_acquire) != r) return {};
    mark = {r, per, first, static_cast<std::uint32_t>(m), at};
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
    return writeBins(sampleRate, p - n, 1, n, p, r, buffer, front, mark);
}

std::span<std::uint8_t> LabScope::copySpanWire(double sampleRate, std::uint32_t spanMs, std::span<std::uint8_t> buffer,
                                               std::size_t front, WireMark& mark) const noexcept {
    // The checks and the grid of copySpanOver.
    const float rate = static_cast<float>(sampleRate);
    const std::uint64_t r = resetSequence_.load(std::memory_order_acquire);
    if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0 || !ScopeWire::validRate(rate) ||
        (spanMs != 500 && spanMs != 1000 && spanMs != 2000) || (r & 1u)) {
        mark = {};
        return {};
    }
    const std::uint64_t p = published_.load(std::memory_order_acquire);
    const double d = std::max(1.0, std::floor(sampleRate * 0.001 + 0.5));
    const double wanted = std::ceil(static_cast<double>(spanMs) * sampleRate / (d * 1000.0));
    if (!(wanted >= 1.0 && wanted <= static_cast<double>(kRingPoints))) {
        mark = {};
        return {};
    }
    const std::uint64_t n = static_cast<std::uint64_t>(wanted);
    const std::uint64_t per = spanBinPoints(n);
    const std::uint64_t spanStart = p > n ? p - n : 0;
    const std::uint64_t first = spanStart / per * per >= 2 * per ? spanStart / per * per - 2 * per : 0;
    const std::uint64_t m = (p - first + per - 1) / per;
    if (m > ScopeSnapshot::kMaxPoints || p - first > kRingPoints) {
        mark = {};
        return {};
    }
    return writeBins(rate, first, per, m, p, r, buffer, front, mark);
}

std::uint64_t LabScope::spanBinPoints(std::uint64_t spanPoints) noexcept {
    return std::max<std::uint64_t>(1, (spanPoints + kSpanBins - 1) / kSpanBins);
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
