#include "tavro/dsp/band_design.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {

using numeric::kPi;
constexpr double kSqrt2 = 1.4142135623730951;

double clampRatio(double ratio) noexcept { return std::clamp(ratio, kMinFrequencyRatio, kMaxFrequencyRatio); }

}  // namespace

// ---- Sections ---------------------------------------------------------------

void SvfSection::constructN(SvfSection* sections, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) sections[i] = SvfSection{};
}

bool SvfSection::sameDesign(const SvfSection& o) const noexcept {
    return g == o.g && k == o.k && a1 == o.a1 && designG == o.designG && designK == o.designK && cx == o.cx &&
           clp == o.clp && cbp == o.cbp && chp == o.chp && naturalG == o.naturalG && naturalK == o.naturalK &&
           lpFromBp == o.lpFromBp && lpFromHp == o.lpFromHp && bpFromBp == o.bpFromBp && bpFromHp == o.bpFromHp &&
           naturalValid == o.naturalValid && allpass == o.allpass;
}

bool FirstOrderSection::sameDesign(const FirstOrderSection& o) const noexcept {
    return g == o.g && G == o.G && wl == o.wl && wh == o.wh;
}

void BandDesign::constructN(BandDesign* designs, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) designs[i] = BandDesign{};
}

bool BandDesign::sameDesign(const BandDesign& o) const noexcept {
    if (route != o.route || sectionCount != o.sectionCount || firstOrderCount != o.firstOrderCount ||
        blendSectionStart != o.blendSectionStart || blendFirstOrderStart != o.blendFirstOrderStart ||
        blend != o.blend || outputGain != o.outputGain || brickwallMode != o.brickwallMode ||
        brickwallG != o.brickwallG || isBell != o.isBell)
        return false;
    for (std::uint32_t i = 0; i < sectionCount; ++i)
        if (!sections[i].sameDesign(o.sections[i])) return false;
    for (std::uint32_t i = 0; i < firstOrderCount; ++i)
        if (!firstOrder[i].sameDesign(o.firstOrder[i])) return false;
    return true;
}

SvfSection* BandDesign::appendSection() noexcept {
    if (sectionCount >= kMaxSections) return nullptr;
    sections[sectionCount] = SvfSection{};
    return &sections[sectionCount++];
}

FirstOrderSection* BandDesign::appendFirstOrder() noexcept {
    if (firstOrderCount >= kMaxFirstOrderSections) return nullptr;
    firstOrder[firstOrderCount] = FirstOrderSection{};
    return &firstOrder[firstOrderCount++];
}

namespace {

void pushSection(BandDesign& d, const SvfSection& s) noexcept {
    if (SvfSection* slot = d.appendSection()) *slot = s;
}

void pushFirstOrder(BandDesign& d, double g, double wl, double wh) noexcept {
    if (FirstOrderSection* slot = d.appendFirstOrder()) *slot = FirstOrderSection{g, g / (1.0 + g), wl, wh};
}

}  // namespace

// ---- Section design -----------------------------------------------------------

SvfSection designSvfSection(BandShape type, double f, double gainDb, double q) noexcept {
    SvfSection s;
    s.designK = 1.0 / q;
    const double e = std::pow(10.0, gainDb / 20.0);
    const double a = std::sqrt(e);
    double designAt = f;
    if (type == BandShape::LowShelf) designAt = std::atan(std::tan(kPi * f) / std::sqrt(a)) / kPi;
    else if (type == BandShape::HighShelf) designAt = std::atan(std::tan(kPi * f) * std::sqrt(a)) / kPi;
    const double k = s.designK;
    switch (type) {
    case BandShape::Bell: s.cx = 1.0; s.cbp = k * (e - 1.0); break;
    case BandShape::LowShelf: s.clp = e; s.cbp = k * a; s.chp = 1.0; break;
    case BandShape::HighShelf: s.clp = 1.0; s.cbp = k * a; s.chp = e; break;
    case BandShape::LowCut: s.chp = 1.0; break;
    case BandShape::HighCut: s.clp = 1.0; break;
    case BandShape::Notch: s.cx = 1.0; s.cbp = -k; break;
    case BandShape::BandPass: s.cbp = k; break;
    case BandShape::TiltShelf: break;
    case BandShape::AllPass: s.cx = 1.0; s.cbp = -2.0 * k; break;
    }
    const double fc = clampRatio(designAt);
    SvfCoefficients::design(s, fc, q);
    s.designG = std::tan(kPi * fc);
    return s;
}

double butterworthSectionQ(unsigned i, unsigned n, double q) noexcept {
    const double c = std::cos(static_cast<double>(2 * i + 1 + (n % 2)) * kPi / (2.0 * static_cast<double>(n)));
    double result = 0.5 / c;
    if (i + 1 == n / 2) result = std::clamp(result * q * kSqrt2, 0.5, 8.0);
    return result;
}

void designShelfCascade(BandDesign& d, BandShape shape, double gainDb, double f, double q, unsigned n) noexcept {
    if (n == 0) return;
    if (n == 2) {
        pushSection(d, designSvfSection(shape, f, gainDb, q));
        return;
    }
    const bool low = shape == BandShape::LowShelf;
    const double p = std::pow(10.0, (low ? gainDb : -gainDb) / (20.0 * static_cast<double>(n)));
    const double w = std::tan(kPi * f) / std::sqrt(p);
    const double t = std::atan(w) / kPi;
    const double s = low ? 1.0 : 1.0 / p;
    if (n % 2 != 0) pushFirstOrder(d, w, s * p, s);
    const double tc = clampRatio(t);
    for (unsigned i = 0; i < n / 2; ++i) {
        const double qi = butterworthSectionQ(i, n, q);
        SvfSection sec;
        sec.designG = std::tan(kPi * tc);
        sec.designK = 1.0 / qi;
        sec.cx = 0.0;
        sec.clp = s * s * p * p;
        sec.cbp = s * s * p / qi;
        sec.chp = s * s;
        if (qi >= 0.5 && qi <= 8.0) {
            sec.g = std::tan(kPi * tc);
            sec.k = 1.0 / qi;
            sec.a1 = 1.0 / ((sec.k + sec.g) * sec.g + 1.0);
        }
        pushSection(d, sec);
    }
}

void designCutCascade(BandDesign& d, BandShape shape, double f, double q, double slope) noexcept {
    if (slope == 12.0) {
        pushSection(d, designSvfSection(shape, f, 0.0, q));
        return;
    }
    const double n = slope / 6.0;
    const unsigned m = static_cast<unsigned>(std::trunc(n));
    const double frac = n - static_cast<double>(m);
    const double w = std::tan(kPi * f);
    const bool highCut = shape == BandShape::HighCut;
    if (m % 2 != 0) pushFirstOrder(d, w, highCut ? 1.0 : 0.0, highCut ? 0.0 : 1.0);
    for (unsigned i = 0; i < m / 2; ++i) pushSection(d, designSvfSection(shape, f, 0.0, butterworthSectionQ(i, m, q)));
    if (frac != 0.0) {
        // eight first-order shelving steps whose staircase approximates the
        // fractional part of the slope
        const double u = (1.0 - frac) / 2.0;
        const double v = (1.0 + frac) / 2.0;
        for (int i = 0; i < 8; ++i) {
            const double a = std::pow(32768.0, (u + i) / 8.0);
            const double b = std::pow(32768.0, (v + i) / 8.0);
            const double e = 1.0 + a / 32.0;
            const double r = e / (1.0 + b / 32.0);
            if (highCut) pushFirstOrder(d, w * e, 1.0, r);
            else pushFirstOrder(d, w / e, r, 1.0);
        }
    }
}

void addTiltPair(BandDesign& d, double f, double q, double x) noexcept {
    pushSection(d, designSvfSection(BandShape::LowShelf, f, -x / 2.0, q));
    pushSection(d, designSvfSection(BandShape::HighShelf, f, x / 2.0, q));
}

// ---- Band design ------------------------------------------------------------------

BandDesign designBand(const ParameterValues& values, int band, double fs, bool keepZeroGainBell, bool linearPhase,
                      double gainOffsetDb) noexcept {
    BandDesign d;
    if (band < 0 || band > 23) return d;
    auto slot = [&](int s) { return bandPlainValue(values, band, s); };
    if (slot(band_slot::kEnable) == 0.0) return d;
    const int shapeValue = static_cast<int>(slot(band_slot::kShape));
    const auto shape = static_cast<BandShape>(shapeValue);
    const bool gainShape = shapeValue == 0 || shapeValue == 1 || shapeValue == 2 || shapeValue == 7;
    double h = 0.0;
    if (gainShape) h = slot(band_slot::kGain) * plainValue(values, params::ids::kEqGainScale) * 0.01 + gainOffsetDb;
    if (h == 0.0 && gainShape && !(keepZeroGainBell && shapeValue == 0)) return d;

    const double m = clampRatio(slot(band_slot::kFrequency) / fs);
    const bool natural = !linearPhase && switchOn(values, params::ids::kEqNaturalPhase);
    const double o = natural ? std::atan(kPi * m) / kPi : m;
    const double q = std::clamp(slot(band_slot::kQ), 0.5, 8.0);
    d.route = static_cast<std::int32_t>(slot(band_slot::kRoute));
    d.isBell = shape == BandShape::Bell;
    bool flatTilt = false;

    switch (shape) {
    case BandShape::LowCut:
    case BandShape::HighCut:
        if (linearPhase && slot(band_slot::kBrickwall) != 0.0) {
            d.brickwallMode = shape == BandShape::LowCut ? 1 : 2;
            d.brickwallG = std::tan(kPi * o);
        } else {
            designCutCascade(d, shape, o, q, slot(band_slot::kSlope));
        }
        break;
    case BandShape::LowShelf:
    case BandShape::HighShelf: {
        const double steps = slot(band_slot::kSlope) / 6.0;
        const unsigned n = static_cast<unsigned>(std::trunc(steps));
        designShelfCascade(d, shape, h, o, q, n);
        if (steps - n != 0.0) {
            d.blendSectionStart = d.sectionCount;
            d.blendFirstOrderStart = d.firstOrderCount;
            d.blend = steps - n;
            designShelfCascade(d, shape, h, o, q, n + 1);
        }
        break;
    }
    case BandShape::TiltShelf:
        if (slot(band_slot::kFlatTilt) == 0.0) {
            const double steps = slot(band_slot::kSkirtSteepness) / 12.0;
            const double x = h / std::max(1.0, steps);
            const double whole = std::trunc(steps);
            for (int i = 0; i < static_cast<int>(whole); ++i) addTiltPair(d, o, q, x);
            if (steps - whole != 0.0) addTiltPair(d, o, q, (steps - whole) * x);
        } else {
            flatTilt = true;
            const double top = std::min(0.49 * fs, 40000.0) / 10.0;
            const double e = std::pow(top, h / 720.0);
            const double f = std::sqrt(e);
            for (int i = 0; i < 12; ++i) {
                const double fi = 10.0 * std::pow(top, (i + 0.5) / 12.0);
                double j = kPi * fi / fs;
                if (!natural) j = std::tan(j);
                pushFirstOrder(d, f * j, 1.0, e);
            }
            const double g0 = std::tan(kPi * o);
            double product = 1.0;
            for (std::uint32_t i = 0; i < d.firstOrderCount; ++i) {
                const double r = g0 / d.firstOrder[i].g;
                product *= ((e * r) * (e * r) + 1.0) / (r * r + 1.0);
            }
            d.outputGain = 1.0 / std::sqrt(product);
        }
        break;
    case BandShape::Notch:
    case BandShape::BandPass: {
        const double steps = slot(band_slot::kSkirtSteepness) / 12.0;
        const unsigned n = static_cast<unsigned>(std::trunc(steps));
        const SvfSection s = designSvfSection(shape, o, 0.0, q);
        for (unsigned i = 0; i < n; ++i) pushSection(d, s);
        if (steps - n != 0.0) {
            d.blendSectionStart = n;
            d.blend = steps - n;
            for (unsigned i = 0; i < n + 1; ++i) pushSection(d, s);
        }
        break;
    }
    case BandShape::Bell:
    case BandShape::AllPass: {
        const bool allPass = shape == BandShape::AllPass;
        const int count = allPass ? static_cast<int>(slot(band_slot::kAllPassSections)) : 1;
        const SvfSection s = designSvfSection(shape, o, allPass ? 0.0 : h, q);
        for (int i = 0; i < count; ++i) pushSection(d, s);
        break;
    }
    }
    if (natural) applyNaturalPhase(d, m, flatTilt);
    return d;
}

// ---- Response ----------------------------------------------------------------------

std::complex<double> smithDivide(std::complex<double> a, std::complex<double> b) noexcept {
    const double c = b.real();
    const double d = b.imag();
    if (!std::isfinite(c) || !std::isfinite(d)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    if (std::fabs(c) >= std::fabs(d)) {
        const double r = d / c;
        const double den = c + d * r;
        return {(a.real() + a.imag() * r) / den, (a.imag() - a.real() * r) / den};
    }
    const double r = c / d;
    const double den = c * r + d;
    return {(a.real() * r + a.imag()) / den, (a.imag() * r - a.real()) / den};
}

namespace {

using Complex = std::complex<double>;

Complex sectionResponse(const SvfSection& s, double w) noexcept {
    if (s.naturalValid) {
        const Complex sv(0.0, w / s.naturalG);
        const Complex den = sv * sv + s.naturalK * sv + 1.0;
        if (s.allpass) return 1.0 - smithDivide(2.0 * s.naturalK * sv, den);
        const Complex lp = smithDivide(1.0 + s.lpFromBp * sv + s.lpFromHp * sv * sv, den);
        const Complex bp = smithDivide(s.bpFromBp * sv + s.bpFromHp * sv * sv, den);
        return (s.cx + s.chp) + (s.clp - s.chp) * lp + (s.cbp - s.chp * s.designK) * bp;
    }
    const Complex sv(0.0, w / s.designG);
    return s.cx + smithDivide(s.clp + s.cbp * sv + s.chp * sv * sv, sv * sv + s.designK * sv + 1.0);
}

Complex firstOrderResponse(const FirstOrderSection& f, double w) noexcept {
    const Complex sv(0.0, w / f.g);
    return smithDivide(f.wl + f.wh * sv, 1.0 + sv);
}

Complex cascadeResponse(const BandDesign& d, std::uint32_t s0, std::uint32_t s1, std::uint32_t f0, std::uint32_t f1,
                        double w) noexcept {
    Complex h(1.0, 0.0);
    for (std::uint32_t i = s0; i < s1; ++i) h *= sectionResponse(d.sections[i], w);
    for (std::uint32_t i = f0; i < f1; ++i) h *= firstOrderResponse(d.firstOrder[i], w);
    return h;
}

}  // namespace

std::complex<double> evaluateBandResponse(const BandDesign& d, double w) noexcept {
    Complex h;
    if (d.blend != 0.0) {
        const Complex a = cascadeResponse(d, 0, d.blendSectionStart, 0, d.blendFirstOrderStart, w);
        const Complex b = cascadeResponse(d, d.blendSectionStart, d.sectionCount, d.blendFirstOrderStart,
                                          d.firstOrderCount, w);
        h = Complex(std::lerp(a.real(), b.real(), d.blend), std::lerp(a.imag(), b.imag(), d.blend));
    } else {
        h = cascadeResponse(d, 0, d.sectionCount, 0, d.firstOrderCount, w);
    }
    if (d.outputGain != 1.0) h *= d.outputGain;
    return h;
}

}  // namespace tavro::dsp
