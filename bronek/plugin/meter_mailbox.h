#pragma once
// The processor's published meter record: the five held meter values, the
// number of publications and whether the values come from processed audio.
// One writer at a time (the audio thread while processing, the activation
// calls otherwise); readers try three times and never wait.
#include <array>
#include <atomic>
#include <cstdint>

#include "bronek/messages/meter_wire.h"

namespace vask::bronek060 {

struct MeterRecord {
    std::uint64_t blockCounter = 0;
    bool live = false;
    MeterValues values{};
};

class MeterMailbox {
public:
    MeterMailbox() noexcept {
        for (auto& v : values_) v.store(0.0f, std::memory_order_relaxed);
    }

    void publish(const MeterValues& values, std::uint64_t blockCounter, bool live) noexcept {
        const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.exchange(s + 1);
        blockCounter_.exchange(blockCounter);
        live_.exchange(live ? 1u : 0u);
        for (std::size_t i = 0; i < values.size(); ++i) values_[i].exchange(values[i]);
        sequence_.exchange(s + 2);
    }

    bool read(MeterRecord& out) const noexcept {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint64_t s1 = sequence_.load(std::memory_order_acquire);
            if (s1 & 1u) continue;
            MeterRecord local;
            local.blockCounter = blockCounter_.load(std::memory_order_acquire);
            local.live = live_.load(std::memory_order_acquire) != 0;
            for (std::size_t i = 0; i < local.values.size(); ++i)
                local.values[i] = values_[i].load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_acquire) == s1) {
                out = local;
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> blockCounter_{0};
    std::atomic<std::uint64_t> live_{0};
    std::array<std::atomic<float>, 5> values_;
};

}  // namespace vask::bronek060
