/*
 * Computes the modeled EQ curve for the editor into a 512-float buffer: the left or mono half
 * first, then the right half. Linear phase uses one analysis state, created on first use and
 * guarded by its own mutex. Any other phase mode value goes through computeEqResponse, which keeps
 * no state here.
 */
#include "tavro/controller/stage_curve.h"

#include <algorithm>
#include <new>

#include "tavro/dsp/eq_response.h"

namespace tavro::vst3 {

StageCurve::StageCurve() = default;
StageCurve::~StageCurve() = default;

bool StageCurve::compute(const StageCurveSource& source, std::span<const double, kCurvePoints> frequencies,
                         std::span<float, 2 * kCurvePoints> response) {
    // The range test is written negated so that a NaN rate also fails.
    if (!(source.sampleRate >= 8000.0 && source.sampleRate <= 384000.0)) return false;
    float left[kCurvePoints] = {};
    float right[kCurvePoints] = {};
    if (source.linearPhase == 1) {
        if (source.resolution < 0 || source.resolution > 2) return false;
        const std::size_t bypass = static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass));
        // With Chain Bypass on, both halves stay zero, which reads as 0 dB.
        if (source.values[bypass] == 0.0) {
            try {
                std::lock_guard lock(mutex_);
                // The state is made on first use; a failed allocation lands in the catch and
                // returns false.
                if (!linear_) linear_ = std::make_unique<dsp::LinearEqResponseState>();
                if (!dsp::computeLinearEqResponse(*linear_, source.values, source.sampleRate, source.channels,
                                                  frequencies, left, right, source.resolution))
                    return false;
            } catch (...) {
                return false;
            }
        }
    } else if (!dsp::computeEqResponse(source.values, source.sampleRate, frequencies, left, right, source.channels)) {
        return false;
    }
    // The result is copied only after success, so a failure leaves response untouched.
    std::copy(std::begin(left), std::end(left), response.begin());
    std::copy(std::begin(right), std::end(right), response.begin() + kCurvePoints);
    return true;
}

}  // namespace tavro::vst3
