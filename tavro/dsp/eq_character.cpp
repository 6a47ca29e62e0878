#include "tavro/dsp/eq_character.h"

#include <algorithm>
#include <cmath>

namespace tavro::dsp {

double meanSquare(double left, double right, bool stereo) noexcept {
    constexpr double kLimit = 0x1p120;
    const double l = std::isfinite(left) && std::fabs(left) <= kLimit ? left : 0.0;
    if (!stereo) return l * l;
    const double r = std::isfinite(right) && std::fabs(right) <= kLimit ? right : 0.0;
    return (l * l + r * r) / 2.0;
}

namespace {

// r(v) = f(v) - v of the quintic clipper f(v) = v - 2v^3/(3s^2) + v^5/(5s^4),
// which saturates at 8/15 of s beyond |v| = s.
double residual(double v, double scale) noexcept {
    const double u = std::fabs(v) / scale;
    if (u < 1.0) return v * u * u * (u * u / 5.0 - 0.6666666666666666);
    return (v < 0.0 ? -1.0 : 1.0) * scale * 0.5333333333333333 - v;
}

// R(v), the antiderivative of r.
double residualIntegral(double v, double scale) noexcept {
    const double u = std::fabs(v) / scale;
    if (u < 1.0) return scale * scale * u * u * u * u * (u * u / 30.0 - 0.16666666666666666);
    return scale * scale * ((-0.4666666666666667 - (u - 1.0) * 0.5) * (u - 1.0) - 0.13333333333333333);
}

}  // namespace

double adaaResidual(double p, double e, double sp, double sn) noexcept {
    if (std::fabs(e - p) < 1e-4) {
        const double mid = (p + e) / 2.0;
        return residual(mid, mid >= 0.0 ? sp : sn);
    }
    return (residualIntegral(e, e >= 0.0 ? sp : sn) - residualIntegral(p, p >= 0.0 ? sp : sn)) / (e - p);
}

void EqCharacter::prepare(double sampleRate) noexcept {
    rampLength_ = static_cast<int>(std::lround(0.012 * sampleRate));
    dcCoefficient_ = 1.0 - std::exp(-50.26548245743669 / sampleRate);
    reset();
}

void EqCharacter::reset() noexcept {
    channels_[0] = {};
    channels_[1] = {};
    subtle_ = LinearRamp{};
    warm_ = LinearRamp{};
    currentType_ = 0;
}

StereoFrame EqCharacter::process(StereoFrame y, bool stereo, int type, double scale) noexcept {
    if (type != currentType_) {
        currentType_ = type;
        const auto length = static_cast<std::uint32_t>(std::max(rampLength_, 0));
        subtle_.setTarget(type == 1 ? 0.22f : 0.0f, length);
        warm_.setTarget(type == 2 ? 0.4f : 0.0f, length);
    }
    const double a = subtle_.advance();
    const double w = warm_.advance();
    y.left = saturateChannel(channels_[0], y.left, scale, a, w);
    if (stereo) y.right = saturateChannel(channels_[1], y.right, scale, a, w);
    return y;
}

void EqCharacter::restAfter(double left, double right, bool stereo, double scale) noexcept {
    auto rest = [scale](ChannelState& st, double x) {
        st.previous = std::isfinite(x) ? std::clamp(x / scale, -4.0, 4.0) : 0.0;
        st.warm = 0.0;
    };
    rest(channels_[0], left);
    if (stereo) rest(channels_[1], right);
}

double EqCharacter::saturateChannel(ChannelState& st, double x, double scale, double a, double w) const noexcept {
    const double e = std::isfinite(x) ? std::clamp(x / scale, -4.0, 4.0) : 0.0;
    const double p = st.previous;
    st.previous = e;
    if (a == 0.0 && w == 0.0) {
        st.warm = 0.0;
        return x;
    }
    const double gw = w != 0.0 ? adaaResidual(p, e, 0.72, 1.15) : 0.0;
    st.warm += (gw - st.warm) * dcCoefficient_;
    const double gs = a != 0.0 ? adaaResidual(p, e, 1.25, 1.25) : 0.0;
    return ((gw - st.warm) * w + gs * a) * scale + x;
}

}  // namespace tavro::dsp
