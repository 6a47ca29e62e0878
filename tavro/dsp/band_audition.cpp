#include "tavro/dsp/band_audition.h"

#include <algorithm>
#include <cmath>

namespace tavro::dsp {
namespace {

constexpr double kInputBound = 1.152921504606847e18;  // 2^60

double normalizedBandValue(const ParameterValues& values, int band, int slot) noexcept {
    const std::int32_t id = params::bandParameterId(static_cast<std::uint32_t>(band), static_cast<std::uint32_t>(slot));
    const params::DenseIndex dense = id < 0 ? -1 : params::indexOf(static_cast<ParameterId>(id));
    return dense < 0 ? 0.0 : values[static_cast<std::size_t>(dense)];
}

}  // namespace

void BandAudition::prepare(double sampleRate, int fadeLength) noexcept {
    sampleRate_ = sampleRate;
    fadeLength_ = fadeLength < 0 ? 0 : fadeLength;
    reset();
}

void BandAudition::clearSelection() noexcept {
    lastFrequency_ = lastQ_ = 0.0;
    shape_ = route_ = 0;
    band_ = -1;
    state_[0] = state_[1] = SectionState{};
}

void BandAudition::reset() noexcept {
    clearSelection();
    fade_ = LinearRamp{};
    fadeValue_ = 0.0f;
    active_ = false;
}

double BandAudition::filter(double x, int channel) noexcept {
    if (!std::isfinite(x)) x = 0.0;
    x = std::clamp(x, -kInputBound, kInputBound);
    return section_.output(state_[channel], x);
}

void BandAudition::process(StereoFrame& out, const StereoFrame& source, const StereoFrame& normal,
                           const ParameterValues& values, int band, int channels) noexcept {
    const bool selected = band >= 0;
    if (selected != active_) {
        active_ = selected;
        fade_.setTarget(selected ? 1.0f : 0.0f, static_cast<std::uint32_t>(fadeLength_));
    }
    if (selected && band <= 23) {
        const double frequency = normalizedBandValue(values, band, band_slot::kFrequency);
        const double q = normalizedBandValue(values, band, band_slot::kQ);
        const auto shape = static_cast<std::int32_t>(bandPlainValue(values, band, band_slot::kShape));
        const auto route = static_cast<std::int32_t>(bandPlainValue(values, band, band_slot::kRoute));
        if (frequency != lastFrequency_ || q != lastQ_ || shape != shape_ || route != route_ || band != band_) {
            if (band != band_ || route != route_) state_[0] = state_[1] = SectionState{};
            BandShape type = BandShape::BandPass;
            const auto s = static_cast<BandShape>(shape);
            if (s == BandShape::LowShelf || s == BandShape::LowCut) type = BandShape::HighCut;  // lowpass
            else if (s == BandShape::HighShelf || s == BandShape::HighCut) type = BandShape::LowCut;  // highpass
            const double hz = bandPlainValue(values, band, band_slot::kFrequency);
            const double plainQ = std::clamp(bandPlainValue(values, band, band_slot::kQ), 0.5, 8.0);
            section_ = designSvfSection(type, hz / sampleRate_, 0.0, plainQ);
            lastFrequency_ = frequency;
            lastQ_ = q;
            shape_ = shape;
            route_ = route;
            band_ = band;
        }
    }

    const float c = fade_.advance();
    fadeValue_ = c;
    if (c == 0.0f) {
        if (band_ >= 0) clearSelection();
        out = normal;
        return;
    }

    double h = 0.0;
    double g = 0.0;
    switch (static_cast<BandRoute>(route_)) {
    case BandRoute::Left: h = filter(source.left, 0); break;
    case BandRoute::Right: g = filter(source.right, 1); break;
    case BandRoute::Mid:
    case BandRoute::Side: {
        const double s = static_cast<BandRoute>(route_) == BandRoute::Mid ? 1.0 : -1.0;
        const double m = sanitizeSample(source.right) * s * 0.5 + sanitizeSample(source.left) * 0.5;
        h = filter(m, 0);
        g = s * h;
        break;
    }
    case BandRoute::Stereo:
    default:
        h = filter(source.left, 0);
        g = channels == 2 ? filter(source.right, 1) : 0.0;
        break;
    }

    const double p = std::max(std::fabs(g), std::fabs(h));
    if (p > kLimit) {
        const double k = kLimit / p;
        if (k != 1.0) {
            h = sanitizeSample(h) * k;
            if (channels == 2) g = sanitizeSample(g) * k;
        }
    }

    if (c != 1.0f) {
        out.left = lerpExact(sanitizeSample(normal.left), sanitizeSample(h), c);
        out.right = channels == 2 ? lerpExact(sanitizeSample(normal.right), sanitizeSample(g), c) : normal.right;
    } else {
        out.left = h;
        out.right = g;
    }
}

}  // namespace tavro::dsp
