#include "tavro/processor/session/session_signal.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace tavro::native {

namespace {

constexpr std::uint32_t kFresh = 4;
constexpr std::uint32_t kIndex = 3;

float captured(double x) noexcept {
    if (!std::isfinite(x)) return 0.0f;
    return static_cast<float>(std::clamp(x, -1e12, 1e12));
}

}  // namespace

SessionSignal::SessionSignal(const vask::platform::Clock& clock) : clock_(clock) {}

bool SessionSignal::beginBlock(double sampleRate, int channels, int blockSize) noexcept {
    const std::uint64_t close = closeCounter_.load(std::memory_order_acquire);
    if (close != captureClose_ || channels != captureChannels_ || sampleRate != captureRate_) {
        captureClose_ = close;
        captureChannels_ = channels;
        captureRate_ = sampleRate;
        position_ = 0;
        remaining_ = 0;
        seenReads_ = 0;
    }
    const std::uint64_t reads = readCounter_.load(std::memory_order_acquire);
    if (reads != seenReads_) {
        seenReads_ = reads;
        remaining_ = sampleRate > 0.0 ? static_cast<std::uint64_t>(std::floor(sampleRate * 0.5)) : 0;
    }
    if (remaining_ == 0 || (channels != 1 && channels != 2)) {
        position_ = 0;
        return false;
    }
    const auto size = static_cast<std::uint64_t>(std::max(blockSize, 0));
    remaining_ = remaining_ > size ? remaining_ - size : 0;
    return true;
}

void SessionSignal::storeFrame(double left, double right) noexcept {
    Block& block = blocks_[writer_];
    block.left[position_] = captured(left);
    block.right[position_] = captureChannels_ == 2 ? captured(right) : 0.0f;
    if (++position_ < kSessionBlock) return;
    block.channels = static_cast<std::uint32_t>(captureChannels_);
    block.sampleRate = captureRate_;
    block.closeCount = captureClose_;
    block.completedNs = static_cast<std::uint64_t>(clock_.steadyNs());
    writer_ = state_.exchange(writer_ | kFresh, std::memory_order_acq_rel) & kIndex;
    position_ = 0;
}

SessionLevels SessionSignal::readLevels() {
    readCounter_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(readers_);
    const auto now = static_cast<std::uint64_t>(clock_.steadyNs());
    const std::uint64_t close = closeCounter_.load(std::memory_order_acquire);
    auto recent = [&](std::uint64_t time) { return now >= time ? now - time <= kFreshNs : true; };
    if (state_.load(std::memory_order_acquire) & kFresh) {
        reader_ = state_.exchange(reader_, std::memory_order_acq_rel) & kIndex;
        const Block& block = blocks_[reader_];
        if (block.closeCount == close && recent(block.completedNs)) {
            if (!analyzer_) analyzer_.reset(new (std::nothrow) SessionLevelAnalyzer);
            if (analyzer_) {
                cached_ = analyzer_->analyze(block.left.data(), block.right.data(), static_cast<int>(block.channels),
                                             block.sampleRate);
                cached_.time = block.completedNs;
                cachedClose_ = block.closeCount;
            }
        }
    }
    if (cached_.valid && cachedClose_ == close && recent(cached_.time)) return cached_;
    return SessionLevels{};
}

}  // namespace tavro::native
