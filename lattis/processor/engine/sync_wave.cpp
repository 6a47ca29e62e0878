/*
 * Folds each audio sample into one of kBins bins by its fractional position in the cycle, keeping
 * the minimum and maximum of the input, key and output pairs, and publishes finished bins to slots
 * that the UI thread reads through sequence counters without locking. The audio thread calls
 * startRun and continueRun, then push for each sample and publish, and ends with stopRun or reset.
 * A new run, the stop of a running capture and reset each raise the generation, and readers keep
 * only slots stamped with the header's generation. copyOver reads the header, then every slot,
 * then the header again, and fails unless the generation held. Wire turns a Snapshot into a fixed
 * byte record and back, checking the same range rules in both directions.
 */
#include "lattis/processor/engine/sync_wave.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/byte_io.h"

namespace vask::lattiswave {
namespace {

// Replaces NaN and infinity with 0, so one bad sample cannot poison a bin's minimum or maximum.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

constexpr std::uint32_t kMagic = core::fourCC("VSW1");
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kBinBytes = 28;
// 32 header bytes plus 512 bins of 28 bytes is 32 + 14336 = 14368, the size Wire promises.
static_assert(kHeaderBytes + kBins * kBinBytes == Wire::kSize);

// The range matches what push stores: a fraction in [0, 1). The rate must lie between 8000 and
// 384000.
bool validPhase(float phase) { return std::isfinite(phase) && phase >= 0.0f && phase < 1.0f; }
bool validRate(float rate) { return std::isfinite(rate) && rate >= 8000.0f && rate <= 384000.0f; }

}  // namespace

Capture::Capture() noexcept = default;

// Sequence-lock writer: the counter is odd while the fields change and even again after. exchange
// is a sequentially consistent read-modify-write, so the stores stay between the two counter
// changes. Only the audio thread writes, so the relaxed load sees its own last value.
void Capture::writeSlot(int bin) noexcept {
    Slot& slot = slots_[static_cast<std::size_t>(bin)];
    const std::uint64_t s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.exchange(s + 1);
    for (int v = 0; v < kValues; ++v) slot.values[static_cast<std::size_t>(v)].exchange(current_[static_cast<std::size_t>(v)]);
    slot.generation.exchange(generation_);
    slot.sampleCount.exchange(sampleCount_);
    slot.sequence.exchange(s + 2);
}

// The same odd/even counter pattern as writeSlot. capturing is stored as 1.0f or 0.0f because the
// header holds only atomic floats and integers.
void Capture::writeHeader() noexcept {
    const std::uint64_t s = header_.sequence.load(std::memory_order_relaxed);
    header_.sequence.exchange(s + 1);
    header_.capturing.exchange(running_ ? 1.0f : 0.0f);
    header_.phase.exchange(phase_);
    header_.sampleRate.exchange(sampleRate_);
    header_.generation.exchange(generation_);
    header_.sampleCount.exchange(sampleCount_);
    header_.sequence.exchange(s + 2);
}

void Capture::push(double position, float inputFirst, float inputLast, float keyFirst, float keySecond,
                   float outputFirst, float outputLast) noexcept {
    // Ignored unless a run is active; a non-finite position would give no usable bin.
    if (!running_ || !std::isfinite(position)) return;
    // floor toward minus infinity; at 2^52 and beyond there is no fraction.
    const double fraction = std::fabs(position) >= 4503599627370496.0 ? 0.0 : position - std::floor(position);
    // Rounding a fraction just below 1 to float can give 1.0f; the cap keeps the phase below 1, so
    // encode's phase rule holds.
    phase_ = std::min(0.99999994f, static_cast<float>(fraction));
    // Worked example: fraction 0.3 gives 0.3 x 512 = 153.6, so bin 153. The clamp keeps the result
    // in 0..511.
    const std::int32_t bin = std::clamp(static_cast<std::int32_t>(fraction * kBins), 0, kBins - 1);

    const float i0 = finiteOrZero(inputFirst), i1 = finiteOrZero(inputLast);
    const float k0 = finiteOrZero(keyFirst), k1 = finiteOrZero(keySecond);
    const float o0 = finiteOrZero(outputFirst), o1 = finiteOrZero(outputLast);
    // The pairs are ordered minimum then maximum, so even indices hold minimums and odd indices
    // hold maximums; the loop below relies on this.
    const std::array<float, kValues> values{std::min(i0, i1), std::max(i0, i1), std::min(k0, k1),
                                            std::max(k0, k1), std::min(o0, o1), std::max(o0, o1)};
    // Staying in the same bin widens its range. Moving to another bin writes out the finished one
    // and starts the new bin from this sample alone, so a bin revisited later is overwritten, not
    // merged.
    if (bin == currentBin_) {
        for (int v = 0; v < kValues; v += 2) {
            current_[static_cast<std::size_t>(v)] = std::min(current_[static_cast<std::size_t>(v)], values[static_cast<std::size_t>(v)]);
            current_[static_cast<std::size_t>(v + 1)] =
                std::max(current_[static_cast<std::size_t>(v + 1)], values[static_cast<std::size_t>(v + 1)]);
        }
    } else {
        // -1 after startRun, stopRun or reset means no bin has been collected yet, so nothing is
        // written.
        if (currentBin_ >= 0) writeSlot(currentBin_);
        currentBin_ = bin;
        current_ = values;
    }
    ++sampleCount_;
    // The position the next sample should arrive at, one step on; it is read only through the
    // accessor.
    expectedPosition_ = position + positionStep_;
}

void Capture::publish() noexcept {
    // Also writes the partly filled bin, so the display shows the bin in progress; later samples
    // in that bin overwrite its slot.
    if (currentBin_ >= 0) writeSlot(currentBin_);
    writeHeader();
}

// The new generation hides every earlier slot without clearing them. running_ is left alone;
// continueRun sets it.
void Capture::startRun() noexcept {
    ++generation_;
    currentBin_ = -1;
}

void Capture::continueRun(double cyclesPerSample, double startPosition) noexcept {
    running_ = true;
    positionStep_ = cyclesPerSample;
    expectedPosition_ = startPosition;
    positionKnown_ = true;
}

void Capture::stopRun() noexcept {
    // Only a capture that was running gets a new generation. The header is always written, so
    // readers see capturing turn 0.
    if (running_) {
        ++generation_;
        currentBin_ = -1;
        positionKnown_ = false;
    }
    running_ = false;
    publish();
}

// Only the header is written; the old slots stay in memory but no longer match the generation.
void Capture::reset() noexcept {
    ++generation_;
    currentBin_ = -1;
    positionKnown_ = false;
    running_ = false;
    phase_ = 0.0f;
    writeHeader();
}

void Capture::reset(float sampleRate) noexcept {
    sampleRate_ = sampleRate;
    reset();
}

// Up to kReadAttempts (3) tries. An odd counter means a write is in progress; a counter that
// changed during the reads means a torn copy. out is set only on a clean read.
bool Capture::readHeader(HeaderCopy& out) const noexcept {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::uint64_t s1 = header_.sequence.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        HeaderCopy h;
        h.capturing = header_.capturing.load(std::memory_order_acquire);
        h.phase = header_.phase.load(std::memory_order_acquire);
        h.sampleRate = header_.sampleRate.load(std::memory_order_acquire);
        h.generation = header_.generation.load(std::memory_order_acquire);
        h.sampleCount = header_.sampleCount.load(std::memory_order_acquire);
        if (header_.sequence.load(std::memory_order_acquire) == s1) {
            out = h;
            return true;
        }
    }
    return false;
}

// Writes into out as it goes, so on false out may already be partly overwritten.
bool Capture::copyOver(Snapshot& out) const noexcept {
    HeaderCopy first;
    if (!readHeader(first)) return false;
    // 0.5 separates the two stored values, 1.0f and 0.0f.
    out.capturing = first.capturing > 0.5f;
    out.phase = first.phase;
    out.sampleRate = first.sampleRate;
    out.sampleCount = first.sampleCount;
    // Every bin is written: those of another cycle (or all, while nothing
    // is captured) blank.
    for (int b = 0; b < kBins; ++b) {
        Bin& bin = out.bins[static_cast<std::size_t>(b)];
        if (!out.capturing) {
            bin = Bin{};
            continue;
        }
        const Slot& slot = slots_[static_cast<std::size_t>(b)];
        bool read = false;
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
            const std::uint64_t s1 = slot.sequence.load(std::memory_order_acquire);
            if (s1 & 1u) continue;
            std::array<float, kValues> v{};
            for (int i = 0; i < kValues; ++i) v[static_cast<std::size_t>(i)] = slot.values[static_cast<std::size_t>(i)].load(std::memory_order_acquire);
            const std::uint64_t generation = slot.generation.load(std::memory_order_acquire);
            // The counter moved while the values were read, so they may be torn; try again.
            if (slot.sequence.load(std::memory_order_acquire) != s1) continue;
            read = true;
            // A slot stamped with an older generation belongs to an earlier run, so it is shown as
            // a blank bin with present false.
            bin = generation == first.generation ? Bin{v[0], v[1], v[2], v[3], v[4], v[5], true} : Bin{};
        }
        // A single bin that could not be read cleanly fails the whole copy.
        if (!read) return false;
    }
    HeaderCopy second;
    // A matching second header shows that no run transition happened while the bins were read;
    // sampleCount may still have moved.
    return readHeader(second) && second.generation == first.generation;
}

bool Capture::copyStopped(StoppedCopy& out) const noexcept {
    HeaderCopy first, second;
    // Fails while capturing, because the bins then matter and a header-only copy would be wrong.
    if (!readHeader(first) || first.capturing > 0.5f) return false;
    if (!readHeader(second) || second.generation != first.generation) return false;
    out = {first.sampleCount, first.phase, first.sampleRate};
    return true;
}

bool Capture::copy(Snapshot& out) const noexcept {
    // Copies into a local record first, so out is left untouched when copyOver fails.
    Snapshot local{};
    if (!copyOver(local)) return false;
    out = local;
    return true;
}

bool sameBits(const Snapshot& a, const Snapshot& b) noexcept {
    // Compares bit patterns, so -0 and 0 differ and a NaN matches only an identical NaN, unlike
    // ==.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    if (a.sampleCount != b.sampleCount || a.capturing != b.capturing || bits(a.phase) != bits(b.phase) ||
        bits(a.sampleRate) != bits(b.sampleRate))
        return false;
    // Bins whose bytes are all the same (padding included) are the same;
    // only when some byte differs are the fields compared one by one.
    if (std::memcmp(a.bins.data(), b.bins.data(), sizeof a.bins) == 0) return true;
    // Reached when some byte differs. That byte may be padding after present, so the fields are
    // compared one by one.
    for (int i = 0; i < kBins; ++i) {
        const Bin& x = a.bins[static_cast<std::size_t>(i)];
        const Bin& y = b.bins[static_cast<std::size_t>(i)];
        if (bits(x.inputMin) != bits(y.inputMin) || bits(x.inputMax) != bits(y.inputMax) ||
            bits(x.keyMin) != bits(y.keyMin) || bits(x.keyMax) != bits(y.keyMax) ||
            bits(x.outputMin) != bits(y.outputMin) || bits(x.outputMax) != bits(y.outputMax) ||
            x.present != y.present)
            return false;
    }
    return true;
}

namespace {

// The rules of one bin's values. A NaN fails every comparison, and a
// range whose minimum is not below the lowest finite float nor its maximum
// above the highest holds no infinity: so the order rules with those two
// bounds also say every value is finite.
bool validBin(const Bin& b) noexcept {
    // The bounds are -max and +max: an infinity falls outside them and a NaN fails every
    // comparison.
    constexpr float highest = std::numeric_limits<float>::max();
    return -highest <= b.inputMin && b.inputMin <= b.inputMax && b.inputMax <= highest &&  //
           -highest <= b.keyMin && b.keyMin <= b.keyMax && b.keyMax <= highest &&          //
           -highest <= b.outputMin && b.outputMin <= b.outputMax && b.outputMax <= highest;
}

}  // namespace

std::size_t Wire::encode(const Snapshot& s, std::span<std::uint8_t, kSize> out) noexcept {
    // An invalid phase or rate is rejected before any byte is written.
    if (!validPhase(s.phase) || !validRate(s.sampleRate)) return 0;
    // Every byte of the wire is written below (no blank first).
    std::uint8_t* p = out.data();
    core::storeU32(p + 0, kMagic);
    core::storeU32(p + 4, kVersion);
    core::storeU32(p + 8, s.capturing ? 1u : 0u);
    core::storeF32(p + 12, s.phase);
    core::storeF32(p + 16, s.sampleRate);
    core::storeU64(p + 20, s.sampleCount);
    // A reserved word that decode requires to be zero.
    core::storeU32(p + 28, 0);
    for (int b = 0; b < kBins; ++b) {
        const Bin& bin = s.bins[static_cast<std::size_t>(b)];
        // Bin b starts at 32 + 28b; for example, bin 1 starts at byte 60.
        std::uint8_t* q = p + kHeaderBytes + static_cast<std::size_t>(b) * kBinBytes;
        core::storeU32(q, bin.present ? 1u : 0u);
        core::storeF32(q + 4, bin.inputMin);
        core::storeF32(q + 8, bin.inputMax);
        core::storeF32(q + 12, bin.keyMin);
        core::storeF32(q + 16, bin.keyMax);
        core::storeF32(q + 20, bin.outputMin);
        core::storeF32(q + 24, bin.outputMax);
        // Each bin is checked after its bytes are stored, so a return of 0 can leave out holding
        // part of a record.
        if (!validBin(bin)) return 0;
    }
    return kSize;
}

bool Wire::decode(std::span<const std::uint8_t> bytes, Snapshot& out) noexcept {
    // Only a record of exactly 14368 bytes is accepted; a magic or version mismatch is rejected
    // next.
    if (bytes.size() != kSize) return false;
    const std::uint8_t* p = bytes.data();
    if (core::loadU32(p) != kMagic || core::loadU32(p + 4) != kVersion) return false;
    const std::uint32_t capturing = core::loadU32(p + 8);
    const float phase = core::loadF32(p + 12);
    const float sampleRate = core::loadF32(p + 16);
    // capturing must be exactly 0 or 1, and the reserved word must be zero.
    if (capturing > 1 || core::loadU32(p + 28) != 0 || !validPhase(phase) || !validRate(sampleRate)) return false;
    // Every bin is checked before `out` is touched; then the bins are
    // written straight into it (every bin of the record is written).
    const auto binAt = [p](int b) {
        const std::uint8_t* q = p + kHeaderBytes + static_cast<std::size_t>(b) * kBinBytes;
        return Bin{core::loadF32(q + 4),  core::loadF32(q + 8),  core::loadF32(q + 12), core::loadF32(q + 16),
                   core::loadF32(q + 20), core::loadF32(q + 24), core::loadU32(q) == 1};
    };
    // A full validation pass runs before any write, so on false out keeps its old contents.
    for (int b = 0; b < kBins; ++b) {
        if (core::loadU32(p + kHeaderBytes + static_cast<std::size_t>(b) * kBinBytes) > 1 || !validBin(binAt(b)))
            return false;
    }
    out.phase = phase;
    out.sampleRate = sampleRate;
    // sampleCount has no range rule and is taken as it stands.
    out.sampleCount = core::loadU64(p + 20);
    out.capturing = capturing == 1;
    for (int b = 0; b < kBins; ++b) out.bins[static_cast<std::size_t>(b)] = binAt(b);
    return true;
}

}  // namespace vask::lattiswave
