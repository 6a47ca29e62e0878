#include "lattis/processor/engine/isp_key_detector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vask::lattislab {
namespace {

constexpr float kLargestFloat = 3.4028235e38f;

float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

using Lanes4 = double __attribute__((vector_size(32)));

}  // namespace

IspKeyDetector::IspKeyDetector() noexcept {
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p < kPhases; ++p) {
        auto& row = coefficients_[static_cast<std::size_t>(p)];
        if (p == 0 || p == kPhases - 1) {
            // The two ends of the interval are the samples themselves.
            row.fill(0.0);
            row[p == 0 ? 127 : 128] = 1.0;
            continue;
        }
        double sum = 0.0;
        for (int k = 0; k < kTaps; ++k) {
            const double c = static_cast<double>(p) / 16.0 - static_cast<double>(k - 127);
            const double sinc = c == 0.0 ? 1.0 : std::sin(pi * c) / (pi * c);
            const double window = 0.42 + 0.5 * std::cos(pi * c / 128.0) + 0.08 * std::cos(2.0 * pi * c / 128.0);
            row[static_cast<std::size_t>(k)] = window * sinc;
            sum += row[static_cast<std::size_t>(k)];
        }
        for (double& v : row) v /= sum;
    }
    for (int k = 0; k < kTaps; ++k) {
        for (int lane = 0; lane < kLanes; ++lane) {
            const int phase = lane + 1;
            tapMajor_[static_cast<std::size_t>(k * kLanes + lane)] =
                phase < kPhases - 1 ? coefficients_[static_cast<std::size_t>(phase)][static_cast<std::size_t>(k)] : 0.0;
        }
    }
}

void IspKeyDetector::reset() noexcept {
    for (Channel& ch : channels_) {
        ch.ring.fill(0.0f);
        ch.nonZero = 0;
    }
    index_ = 0;
    lastIsp_ = 0.0f;
}

void IspKeyDetector::write(Channel& ch, float value) noexcept {
    const std::size_t i = static_cast<std::size_t>(index_);
    if (ch.ring[i] != 0.0f) --ch.nonZero;
    if (value != 0.0f) ++ch.nonZero;
    ch.ring[i] = value;
    ch.ring[i + kTaps] = value;
}

double IspKeyDetector::largestInterpolated(const Channel& ch) const noexcept {
    // Oldest sample first: the run ends with the sample just written.
    const float* run = ch.ring.data() + static_cast<std::size_t>(index_) + 1;
    Lanes4 acc0{}, acc1{}, acc2{}, acc3{};
    const double* c = tapMajor_.data();
    for (int k = 0; k < kTaps; ++k, c += kLanes) {
        const double x = run[k];
        Lanes4 c0, c1, c2, c3;
        __builtin_memcpy(&c0, c, sizeof c0);
        __builtin_memcpy(&c1, c + 4, sizeof c1);
        __builtin_memcpy(&c2, c + 8, sizeof c2);
        __builtin_memcpy(&c3, c + 12, sizeof c3);
        acc0 += x * c0;
        acc1 += x * c1;
        acc2 += x * c2;
        acc3 += x * c3;
    }
    // Phases 0 and 16 are the samples 128 and 127 steps back.
    double largest = std::max(std::fabs(static_cast<double>(run[127])), std::fabs(static_cast<double>(run[128])));
    for (int lane = 0; lane < 4; ++lane) {
        largest = std::max({largest, std::fabs(acc0[lane]), std::fabs(acc1[lane]), std::fabs(acc2[lane])});
        if (lane < 3) largest = std::max(largest, std::fabs(acc3[lane]));
    }
    return largest;
}

float IspKeyDetector::process(float keyL, float keyR, bool isp) noexcept {
    const float l = finiteOrZero(keyL);
    const float r = finiteOrZero(keyR);
    write(channels_[0], l);
    write(channels_[1], r);
    float result = std::max(std::fabs(l), std::fabs(r));
    lastIsp_ = 0.0f;
    if (isp) {
        double estimate = 0.0;
        bool any = false;
        for (const Channel& ch : channels_) {
            if (ch.nonZero == 0) continue;
            estimate = std::max(estimate, largestInterpolated(ch));
            any = true;
        }
        if (any) {
            lastIsp_ = static_cast<float>(std::min(estimate, static_cast<double>(kLargestFloat)));
            result = std::max(lastIsp_, result);
        }
    }
    index_ = (index_ + 1) % kTaps;
    return result;
}

}  // namespace vask::lattislab
