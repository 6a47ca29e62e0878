#include "orblen/dsp/crossover.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace vask::orblen {

std::pair<float, float> clampCrossovers(double sampleRate, float lowHz, float highHz) {
    const double top = std::max(0.45 * sampleRate, 25.0);
    double low = std::isfinite(lowHz) ? lowHz : 180.0;
    double high = std::isfinite(highHz) ? highHz : 3200.0;
    low = std::min(std::max(low, 20.0), top / 1.05);
    const double floorHz = std::min(top, 1.05 * low);
    if (high > top)
        high = top;
    else if (high < floorHz)
        high = floorHz;
    return {static_cast<float>(low), static_cast<float>(high)};
}

void Crossover::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    k_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
    reset();
}

void Crossover::reset() {
    stateLow_ = {};
    stateHigh_ = {};
    initialised_ = false;
}

BandSplit Crossover::process(Stereo x, float lowHz, float highHz) {
    if (!initialised_ || lowHz != lastLow_ || highHz != lastHigh_) {
        const auto [lo, hi] = clampCrossovers(sampleRate_, lowHz, highHz);
        const double gLow = std::tan(3.14159265358979323846 * lo / sampleRate_);
        const double gHigh = std::tan(3.14159265358979323846 * hi / sampleRate_);
        targetLow_ = static_cast<float>(gLow / (1.0 + gLow));
        targetHigh_ = static_cast<float>(gHigh / (1.0 + gHigh));
        lastLow_ = lowHz;
        lastHigh_ = highHz;
        if (!initialised_) {
            currentLow_ = targetLow_;
            currentHigh_ = targetHigh_;
            initialised_ = true;
        }
    }
    currentLow_ += (targetLow_ - currentLow_) * k_;
    currentHigh_ += (targetHigh_ - currentHigh_) * k_;

    auto split = [](float in, float g, float& s) {
        const float v = (in - s) * g;
        const float lp = s + v;
        s = lp + v;
        return lp;
    };
    const float lowL = split(x.left, currentLow_, stateLow_[0]);
    const float lowR = split(x.right, currentLow_, stateLow_[1]);
    const float highL = split(x.left, currentHigh_, stateHigh_[0]);
    const float highR = split(x.right, currentHigh_, stateHigh_[1]);
    return {{lowL, lowR}, {highL - lowL, highR - lowR}, {x.left - highL, x.right - highR}};
}

}  // namespace vask::orblen

namespace vask::orblen {

void Crossover::processBlock(const Stereo* in, Stereo* low, Stereo* mid, Stereo* high, int n, float lowHz,
                             float highHz) {
    if (n <= 0) return;
    // The first call sets the coefficients' targets as process() does; the
    // rest of the block then runs with the state in locals.
    const BandSplit first = process(in[0], lowHz, highHz);
    low[0] = first.low;
    mid[0] = first.mid;
    high[0] = first.high;
    // Four one-poles side by side (low split left and right, high split
    // left and right): the same operations, lane by lane, as process().
    const __m128 target = _mm_setr_ps(targetLow_, targetLow_, targetHigh_, targetHigh_);
    const __m128 k = _mm_set1_ps(k_);
    __m128 g = _mm_setr_ps(currentLow_, currentLow_, currentHigh_, currentHigh_);
    __m128 state = _mm_setr_ps(stateLow_[0], stateLow_[1], stateHigh_[0], stateHigh_[1]);
    for (int i = 1; i < n; ++i) {
        g = _mm_add_ps(g, _mm_mul_ps(_mm_sub_ps(target, g), k));
        const __m128 x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&in[i]));
        const __m128 x2 = _mm_movelh_ps(x, x);  // l r l r
        const __m128 v = _mm_mul_ps(_mm_sub_ps(x2, state), g);
        const __m128 lp = _mm_add_ps(state, v);
        state = _mm_add_ps(lp, v);
        const __m128 lowLp = _mm_movelh_ps(lp, lp);   // low split: lanes 0, 1
        const __m128 highLp = _mm_movehl_ps(lp, lp);  // high split: lanes 2, 3 moved to 0, 1
        _mm_storel_pi(reinterpret_cast<__m64*>(&low[i]), lowLp);
        _mm_storel_pi(reinterpret_cast<__m64*>(&mid[i]), _mm_sub_ps(highLp, lowLp));
        _mm_storel_pi(reinterpret_cast<__m64*>(&high[i]), _mm_sub_ps(x2, highLp));
    }
    float gs[4], ss[4];
    _mm_storeu_ps(gs, g);
    _mm_storeu_ps(ss, state);
    const float gl = gs[0], gh = gs[2];
    const float sl0 = ss[0], sl1 = ss[1], sh0 = ss[2], sh1 = ss[3];
    currentLow_ = gl;
    currentHigh_ = gh;
    stateLow_ = {sl0, sl1};
    stateHigh_ = {sh0, sh1};
}

}  // namespace vask::orblen
