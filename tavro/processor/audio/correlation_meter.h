#pragma once
// Stereo correlation of the written output over the last 300 ms, updated
// every 10 ms: sum(l r) / sqrt(sum(l^2) sum(r^2)) over thirty 10 ms
// sub-blocks. Each sub-block keeps its sums relative to its own running
// peak, so loud and quiet passages keep full precision; the sub-blocks are
// rescaled to the window's largest peak when combined. Audio thread writes,
// any thread reads the published value (NaN = none).
#include <atomic>
#include <cstdint>

namespace tavro::vst3 {

class CorrelationMeter {
public:
    static constexpr int kSubBlocks = 30;

    // Sub-block length lround(0.01 x rate); clears the meter.
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;
    // One stereo sample of the written output. A non-finite sample restarts
    // the meter and publishes NaN.
    void add(double left, double right) noexcept;

    float correlation() const noexcept { return published_.load(std::memory_order_acquire); }

private:
    struct Record {
        double peak = 0.0;
        double ll = 0.0;
        double lr = 0.0;
        double rr = 0.0;
    };

    void publish() noexcept;

    Record records_[kSubBlocks];
    Record current_;
    std::uint32_t inCurrent_ = 0;
    std::uint32_t position_ = 0;
    std::uint32_t filled_ = 0;
    std::uint32_t subBlockLength_ = 480;
    std::atomic<float> published_{__builtin_nanf("")};
};

}  // namespace tavro::vst3
