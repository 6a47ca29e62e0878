#pragma once
// Sample-accurate host automation: one cursor per parameter queue of a
// block, walked sample by sample. A point takes effect at its own offset; a
// continuous parameter moves in a straight line from the value in force to
// its next point (reaching it exactly at the point's offset), a stepped one
// holds until the next point. Points that fail to read, go back in time, lie
// outside the block or carry a value outside 0..1 are skipped; the first
// queue of a parameter wins. Fixed capacity, on the audio thread's stack or
// in the processor: nothing allocates. (A call without audio takes each
// queue's last valid point instead: parameter_points.h.)
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::vst3 {

struct ParameterQueueCursor {
    Steinberg::Vst::IParamValueQueue* queue = nullptr;
    std::int64_t denseIndex = -1;
    std::int32_t pointCount = 0;
    std::int32_t nextPoint = 0;
    std::int32_t lastOffset = -1;
    std::int32_t nextOffset = -1;
    double currentValue = 0.0;
    double nextValue = 0.0;
    bool stepped = false;
    params::ParameterId id = 0;
};

class ParameterCursors {
public:
    static constexpr std::size_t kCapacity = params::kParameterCount;
    static constexpr std::int32_t kNoChange = std::numeric_limits<std::int32_t>::max();

    // An audio block of `samples` (> 0): one cursor per usable queue, primed
    // on its first qualifying point.
    void collect(Steinberg::Vst::IParameterChanges* changes, const params::ParameterValues& values,
                 std::int32_t samples) noexcept;

    // Sample s (called for s = 0, 1, ... in order, or at each sample where
    // nextChange said something changes): the points due at s are taken and
    // every cursor whose value at s may differ from the one last applied is
    // applied with apply(dense, value).
    template <typename Apply>
    void applyAt(std::int32_t s, Apply&& apply) noexcept;

    // The first sample after s at which applyAt would apply anything
    // (kNoChange when nothing is due in this block).
    std::int32_t nextChange(std::int32_t s) const noexcept;

    std::size_t count() const noexcept { return count_; }
    const ParameterQueueCursor& cursor(std::size_t i) const noexcept { return cursors_[i]; }

private:
    // Reads points from nextPoint on until one qualifies; its offset and
    // value become the next ones (nextOffset -1 when none is left).
    static void primeNext(ParameterQueueCursor& c, std::int32_t samples) noexcept;
    static bool moving(const ParameterQueueCursor& c) noexcept {
        return !c.stepped && c.nextOffset >= 0 && c.nextValue != c.currentValue;
    }

    std::array<ParameterQueueCursor, kCapacity> cursors_{};
    std::size_t count_ = 0;
    std::int32_t samples_ = 0;
};

// A parameter whose values lie on a grid of steps (snapped on input and
// never interpolated).
bool isSteppedParameter(params::ParameterId id) noexcept;

template <typename Apply>
void ParameterCursors::applyAt(std::int32_t s, Apply&& apply) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        ParameterQueueCursor& c = cursors_[i];
        bool due = s == 0;
        while (c.nextOffset >= 0 && c.nextOffset <= s) {
            c.currentValue = c.nextValue;
            c.lastOffset = c.nextOffset;
            primeNext(c, samples_);
            due = true;
        }
        if (moving(c)) {
            const double t = static_cast<double>(s - c.lastOffset) / static_cast<double>(c.nextOffset - c.lastOffset);
            apply(static_cast<params::DenseIndex>(c.denseIndex), std::lerp(c.currentValue, c.nextValue, t));
        } else if (due) {
            apply(static_cast<params::DenseIndex>(c.denseIndex), c.currentValue);
        }
    }
}

}  // namespace tavro::vst3
