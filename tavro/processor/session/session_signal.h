#pragma once
// One instance's live output for the other instances in the host process:
// the audio thread captures 4,096-sample blocks of what it writes and
// publishes each through a triple buffer; readers on any UI thread analyse
// the freshest block into third-octave levels. Capture runs only while
// someone reads: each read re-arms it for half a second.
//
// The signal is shared (std::shared_ptr) between its instance and readers
// of other instances; when the instance leaves the session registry its
// close counter moves on and every block captured before is stale.
//
// Threads: beginBlock and storeFrame on the audio thread (no lock, no
// allocation, no wait); readLevels on any UI thread (the readers' mutex).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "tavro/processor/session/session_levels.h"

namespace tavro::native {

class SessionSignal {
public:
    static constexpr std::uint64_t kFreshNs = 350000000;  // blocks older than 350 ms are not analysed

    explicit SessionSignal(const vask::platform::Clock& clock = vask::platform::SystemClock::instance());
    SessionSignal(const SessionSignal&) = delete;
    SessionSignal& operator=(const SessionSignal&) = delete;

    // ---- the owning instance (UI side) ----------------------------------------
    // Leaving the registry: blocks captured so far become stale.
    void close() noexcept { closeCounter_.fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t closeCount() const noexcept { return closeCounter_.load(std::memory_order_acquire); }
    // Processing switched on or off.
    void countProcessingChange() noexcept { processingGeneration_.fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t processingGeneration() const noexcept {
        return processingGeneration_.load(std::memory_order_acquire);
    }

    // ---- audio thread -----------------------------------------------------------
    // At a block's start: true when this block is captured (someone read the
    // signal within the last half second of audio).
    bool beginBlock(double sampleRate, int channels, int blockSize) noexcept;
    // One captured output frame (non-finite as 0, clamped to +-1e12).
    void storeFrame(double left, double right) noexcept;

    // ---- readers (any UI thread) ------------------------------------------------
    // Counts the read (re-arming the capture), analyses a fresh block when
    // one was published, and serves the levels while they are at most 350 ms
    // old and belong to the current close count; otherwise invalid levels.
    SessionLevels readLevels();
    std::uint64_t readCount() const noexcept { return readCounter_.load(std::memory_order_acquire); }

private:
    struct Block {
        std::array<float, kSessionBlock> left{};
        std::array<float, kSessionBlock> right{};
        double sampleRate = 0.0;
        std::uint64_t closeCount = 0;
        std::uint64_t completedNs = 0;
        std::uint32_t channels = 0;
    };

    const vask::platform::Clock& clock_;
    std::atomic<std::uint64_t> readCounter_{0};
    std::atomic<std::uint64_t> closeCounter_{1};
    std::atomic<std::uint64_t> processingGeneration_{0};
    std::array<Block, 3> blocks_{};
    std::atomic<std::uint32_t> state_{1};

    // Writer (audio thread).
    std::uint64_t seenReads_ = 0;
    std::uint64_t captureClose_ = 0;
    double captureRate_ = 0.0;
    int captureChannels_ = 0;
    std::uint64_t remaining_ = 0;
    std::size_t position_ = 0;
    std::uint32_t writer_ = 0;

    // Readers.
    std::mutex readers_;
    std::unique_ptr<SessionLevelAnalyzer> analyzer_;
    SessionLevels cached_;
    std::uint64_t cachedClose_ = 0;
    std::uint32_t reader_ = 2;
};

}  // namespace tavro::native
