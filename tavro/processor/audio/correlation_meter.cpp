#include "tavro/processor/audio/correlation_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavro::vst3 {

void CorrelationMeter::prepare(double sampleRate) noexcept {
    const long length = std::isfinite(sampleRate) ? std::lround(0.01 * sampleRate) : 0;
    subBlockLength_ = length > 0 ? static_cast<std::uint32_t>(length) : 1;
    reset();
}

void CorrelationMeter::reset() noexcept {
    for (auto& r : records_) r = {};
    current_ = {};
    inCurrent_ = 0;
    position_ = 0;
    filled_ = 0;
    published_.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_release);
}

void CorrelationMeter::add(double left, double right) noexcept {
    if (!std::isfinite(left) || !std::isfinite(right)) {
        reset();
        return;
    }
    const double m = std::fmax(std::fabs(left), std::fabs(right));
    if (current_.peak < m) {
        const double scale = current_.peak / m;
        const double s2 = scale * scale;
        current_.ll *= s2;
        current_.lr *= s2;
        current_.rr *= s2;
        current_.peak = m;
    }
    if (m != 0.0) {
        const double l = left / current_.peak;
        const double r = right / current_.peak;
        current_.ll += l * l;
        current_.lr += l * r;
        current_.rr += r * r;
    }
    if (++inCurrent_ < subBlockLength_) return;
    records_[position_] = current_;
    position_ = (position_ + 1) % kSubBlocks;
    current_ = {};
    inCurrent_ = 0;
    if (filled_ < kSubBlocks) ++filled_;
    if (filled_ == kSubBlocks) publish();
}

void CorrelationMeter::publish() noexcept {
    double h = 0.0;
    for (const auto& r : records_) h = std::fmax(h, r.peak);
    float result = std::numeric_limits<float>::quiet_NaN();
    if (h != 0.0) {
        double ll = 0.0, lr = 0.0, rr = 0.0;
        for (const auto& r : records_) {
            const double w = (r.peak / h) * (r.peak / h);
            ll += w * r.ll;
            lr += w * r.lr;
            rr += w * r.rr;
        }
        const double denominator = std::sqrt(ll) * std::sqrt(rr);
        if (denominator != 0.0) result = static_cast<float>(std::clamp(lr / denominator, -1.0, 1.0));
    }
    published_.store(result, std::memory_order_release);
}

}  // namespace tavro::vst3
