#include "tavro/processor/value_set_snapshot.h"

#include <thread>

namespace tavro::vst3 {

ValueSetSnapshot::ValueSetSnapshot() noexcept {
    const params::ParameterValues defaults = params::defaultValues();
    for (std::size_t i = 0; i < params::kParameterCount; ++i) values_[i].store(defaults[i], std::memory_order_relaxed);
    for (auto& level : levels_) level.store(0.0, std::memory_order_relaxed);
}

void ValueSetSnapshot::publish(const params::ParameterValues& values, const dsp::NoiseProfile* profile,
                               std::uint64_t generation) noexcept {
    sequence_.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < params::kParameterCount; ++i) values_[i].exchange(values[i], std::memory_order_acq_rel);
    if (profile) {
        const bool any = profile->binCount != 0;
        profileRate_.exchange(any ? profile->sampleRate : 0.0, std::memory_order_acq_rel);
        profileChannels_.exchange(any ? profile->channels : 0u, std::memory_order_acq_rel);
        for (std::uint32_t k = 0; k < profile->binCount && k < dsp::kMaxNoiseBins; ++k)
            levels_[k].exchange(profile->levels[k], std::memory_order_acq_rel);
        profileRevision_.fetch_add(1, std::memory_order_acq_rel);
    }
    generation_.exchange(generation, std::memory_order_acq_rel);
    sequence_.fetch_add(1, std::memory_order_acq_rel);
}

bool ValueSetSnapshot::tryRead(params::ParameterValues& values, dsp::NoiseProfile* profile,
                               std::uint64_t& generation) const noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) return false;
    for (std::size_t i = 0; i < params::kParameterCount; ++i) values[i] = values_[i].load(std::memory_order_acquire);
    if (profile) {
        const double rate = profileRate_.load(std::memory_order_acquire);
        const std::uint32_t channels = profileChannels_.load(std::memory_order_acquire);
        const std::uint32_t size = dsp::noiseFftSize(rate);
        *profile = dsp::NoiseProfile{};
        if (size != 0 && (channels == 1 || channels == 2)) {
            profile->sampleRate = rate;
            profile->fftSize = size;
            profile->hop = size / 4;
            profile->binCount = size / 2 + 1;
            profile->channels = static_cast<std::uint16_t>(channels);
            for (std::uint32_t k = 0; k < profile->binCount; ++k)
                profile->levels[k] = levels_[k].load(std::memory_order_acquire);
        }
    }
    const std::uint64_t read = generation_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_acquire) != before) return false;
    generation = read;
    return true;
}

bool ValueSetSnapshot::read(params::ParameterValues& values, dsp::NoiseProfile* profile, std::uint64_t& generation,
                            int attempts) const noexcept {
    for (int i = 0; i < attempts; ++i) {
        if (tryRead(values, profile, generation)) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace tavro::vst3
