#pragma once
// The peak summary of the last block the private runtime processed, handed
// from the audio thread to the UI thread through a sequence-locked mailbox
// of 12 values (format 1, sample rate, frames, channels, input peaks L/R,
// output peaks L/R, input used, output used, non-finite mask, mode).
//
// Stamps of a published summary: revision = the activation epoch it
// belongs to, generation = frames committed since that activation. One
// writer at a time: the UI thread while audio is stopped (activation,
// processing switch), the audio thread while processing runs.
#include <atomic>
#include <cstdint>

#include "foundation/snapshot_mailbox.h"

namespace lattis_private {

class BlockPeaks {
public:
    static constexpr std::size_t kValues = 12;
    using Summary = vask::core::StateSnapshot<kValues>;

    // Activation: a new epoch, no frames yet, zeros published.
    void startEpoch(std::uint64_t epoch) noexcept {
        epoch_.store(epoch, std::memory_order_relaxed);
        total_.store(0, std::memory_order_relaxed);
        invalidate();
    }

    // Publishes zeros stamped with the current epoch and total.
    void invalidate() noexcept {
        Summary zeros{};
        zeros.revision = epoch_.load(std::memory_order_relaxed);
        zeros.generation = total_.load(std::memory_order_relaxed);
        mailbox_.publish(zeros);
    }

    // Adds one block's summary (value 2 = its frames). A block without
    // frames, before the first activation, or one that would overflow the
    // total publishes zeros instead and leaves `peaks` as it was; otherwise
    // `peaks` receives the stamps it was published with.
    void commit(Summary& peaks) noexcept {
        const float frames = peaks.values[2];
        const std::uint64_t n = frames > 0.0f ? static_cast<std::uint64_t>(frames) : 0;
        const std::uint64_t epoch = epoch_.load(std::memory_order_relaxed);
        const std::uint64_t total = total_.load(std::memory_order_relaxed);
        if (n == 0 || epoch == 0 || total > ~std::uint64_t{0} - n) {
            invalidate();
            return;
        }
        total_.store(total + n, std::memory_order_relaxed);
        peaks.revision = epoch;
        peaks.generation = total + n;
        mailbox_.publish(peaks);
    }

    // Three-try read (UI thread): false when every try overlapped a publish.
    bool read(Summary& out) const noexcept { return mailbox_.read(out); }

    std::uint64_t epoch() const noexcept { return epoch_.load(std::memory_order_relaxed); }
    std::uint64_t total() const noexcept { return total_.load(std::memory_order_relaxed); }

private:
    vask::core::SnapshotMailbox<kValues> mailbox_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<std::uint64_t> total_{0};
};

}  // namespace lattis_private
