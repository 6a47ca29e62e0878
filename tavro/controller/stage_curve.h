#pragma once
// The modeled EQ curve the editor draws for the EQ it shows: 256 points of
// the left (or mono) and right response in dB, computed with the designs the
// audio path runs. The linear-phase curve keeps one analysis state for the
// controller's life (made by the first such curve), so redrawing reuses the
// band designs that did not change.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "tavro/processor/params/parameter_model.h"

namespace tavro::dsp {
struct LinearEqResponseState;
}

namespace tavro::vst3 {

inline constexpr std::size_t kCurvePoints = 256;

// What the curve is computed from, copied under the controller mutex.
struct StageCurveSource {
    double sampleRate = 0.0;
    std::int32_t channels = 2;
    std::int32_t linearPhase = -1;  // the phase mode in effect: 1 linear, 0 minimum, -1 unknown
    std::int32_t resolution = 1;    // the linear resolution in effect, 0..2
    params::ParameterValues values{};  // the EQ node's values with the global "Chain Bypass"
};

class StageCurve {
public:
    StageCurve();
    ~StageCurve();
    StageCurve(const StageCurve&) = delete;
    StageCurve& operator=(const StageCurve&) = delete;

    // Writes response[0..255] (left or mono) and response[256..511] (right)
    // in dB; false, leaving `response` untouched, for a sample rate outside
    // 8000..384000 Hz, a resolution outside 0..2 in linear phase, or a failed
    // design. Linear phase with "Chain Bypass" on reads 0 dB.
    bool compute(const StageCurveSource& source, std::span<const double, kCurvePoints> frequencies,
                 std::span<float, 2 * kCurvePoints> response);

private:
    std::mutex mutex_;  // taken with the controller mutex free
    std::unique_ptr<dsp::LinearEqResponseState> linear_;
};

}  // namespace tavro::vst3
