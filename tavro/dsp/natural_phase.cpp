// Natural phase: the minimum-phase EQ's sections are bilinear transforms of
// analog prototypes and their responses are squeezed towards Nyquist. With
// "EQ Natural Phase" on, each band is designed at its unwarped analog
// frequency and every second-order section is refitted here: its poles move
// between the bilinear and the matched (impulse-invariant) positions, and its
// lowpass and bandpass outputs are remapped so that the analog response is
// met exactly at the band frequency and as closely as possible elsewhere.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "tavro/dsp/band_design.h"
#include "tavro/dsp/numeric_bounds.h"

namespace tavro::dsp {

namespace {

using Complex = std::complex<double>;

using numeric::kPi;

// The fixed test frequencies in radians per sample.
constexpr double kTestFrequencies[15] = {0.004, 0.016, 0.063, 0.126, 0.25, 0.5, 0.75, 1.0,
                                         1.3,   1.6,   1.9,   2.15,  2.4,  2.62, 2.8};
constexpr double kCandidateWeights[5] = {0.0, 0.25, 0.5, 0.75, 1.0};

struct TestPoints {
    double halfTan[15];
    TestPoints() noexcept {
        for (int i = 0; i < 15; ++i) halfTan[i] = std::tan(kTestFrequencies[i] / 2.0);
    }
};

const TestPoints kTestPoints;

double squaredMagnitude(Complex z) noexcept { return z.real() * z.real() + z.imag() * z.imag(); }

}  // namespace

NaturalFit fitNaturalSection(const SvfSection& section, double x) noexcept {
    const double w0 = section.designG;
    const double k = section.designK;
    const double cx = section.cx;
    const double clp = section.clp;
    const double cbp = section.cbp;
    const double chp = section.chp;

    const double c = std::tan(std::clamp(w0, 7.853981633974483e-05, 1.5550883635269477));
    const bool allpass = cx == 1.0 && clp == 0.0 && chp == 0.0 && cbp == -2.0 * k;

    // Denominator figures at z = 1 and z = -1 and one minus its last
    // coefficient: matched poles (M*, Om) and bilinear poles (B*, Ob).
    const double r = std::exp(-k * w0);
    const double wd = w0 * std::sqrt(std::fmax(0.0, 1.0 - k * k / 4.0));
    const double sinWd = std::sin(wd);
    const double cosWd = std::cos(wd);
    const double m1 = (1.0 - r) * (1.0 - r) + 4.0 * r * sinWd * sinWd;
    const double mm1 = (1.0 - r) * (1.0 - r) + 4.0 * r * cosWd * cosWd;
    const double om = -std::expm1(-2.0 * k * w0);
    const double den = 1.0 + c * (c + k);
    const double b1 = 4.0 * c * c / den;
    const double bm1 = 4.0 / den;
    const double ob = 2.0 * c * k / den;

    // The analog prototype at the test frequencies, and its weights.
    Complex target[15];
    double weight[15];
    for (int i = 0; i < 15; ++i) {
        const double v = kTestFrequencies[i] / (2.0 * w0);
        target[i] = cx + smithDivide(Complex(clp - chp * v * v, cbp * v), Complex(1.0 - v * v, k * v));
        weight[i] = 1.0 / std::fmax(0.04, squaredMagnitude(target[i]));
    }
    // Analog lowpass and bandpass at the band frequency.
    const double t = kPi * x / w0;
    const Complex lpa = smithDivide(Complex(1.0, 0.0), Complex(1.0 - t * t, k * t));
    const Complex bpa = smithDivide(Complex(0.0, t), Complex(1.0 - t * t, k * t));

    NaturalFit best{c, k, 0.0, 0.0, 1.0, 0.0, true, allpass};
    double bestError = std::numeric_limits<double>::infinity();
    for (double tau : kCandidateWeights) {
        const double mv = std::lerp(b1, m1, tau);
        const double nv = std::lerp(bm1, mm1, tau);
        const double ov = std::lerp(ob, om, tau);
        const double g = std::sqrt(mv / nv);
        const double q = nv * g / (2.0 * ov);
        const double ratio = std::atan(g) / kPi;
        if (!(q >= 0.5 && q <= 8.0 && ratio >= 2.5e-5 && ratio <= 0.495)) continue;
        const double kk = 1.0 / q;
        const double vv = std::tan(kPi * x) / g;
        const double xx = kk * vv;
        const double d = 1.0 - vv * vv;
        NaturalFit cand{g, kk, 0.0, 0.0, 1.0, 0.0, true, allpass};
        cand.lpFromBp = (lpa.real() * xx + lpa.imag() * d) / vv;
        cand.lpFromHp = (1.0 - (lpa.real() * d - lpa.imag() * xx)) / (vv * vv);
        cand.bpFromBp = (bpa.real() * xx + bpa.imag() * d) / vv;
        cand.bpFromHp = -(bpa.real() * d - bpa.imag() * xx) / (vv * vv);
        double error = 0.0;
        for (int i = 0; i < 15; ++i) {
            const double a = kTestPoints.halfTan[i] / g;
            const Complex dz(1.0 - a * a, kk * a);
            Complex h;
            if (allpass) {
                h = 1.0 - smithDivide(Complex(0.0, 2.0 * kk * a), dz);
            } else {
                const Complex lp = smithDivide(Complex(1.0 - cand.lpFromHp * a * a, cand.lpFromBp * a), dz);
                const Complex bp = smithDivide(Complex(-cand.bpFromHp * a * a, cand.bpFromBp * a), dz);
                h = (cx + chp) + (clp - chp) * lp + (cbp - chp * k) * bp;
            }
            error += weight[i] * squaredMagnitude(h - target[i]);
        }
        if (error < bestError) {
            bestError = error;
            best = cand;
        }
    }
    return best;
}

void applyNaturalPhase(BandDesign& design, double m, bool flatTilt) noexcept {
    for (std::uint32_t i = 0; i < design.sectionCount; ++i) {
        SvfSection& s = design.sections[i];
        const NaturalFit fit = fitNaturalSection(s, m);
        s.naturalG = fit.naturalG;
        s.naturalK = fit.naturalK;
        s.lpFromBp = fit.lpFromBp;
        s.lpFromHp = fit.lpFromHp;
        s.bpFromBp = fit.bpFromBp;
        s.bpFromHp = fit.bpFromHp;
        s.naturalValid = fit.naturalValid;
        s.allpass = fit.allpass;
        const double ratio = std::atan(s.naturalG) / kPi;
        const double q = 1.0 / s.naturalK;
        if (ratio >= 2.5e-5 && ratio <= 0.495 && q >= 0.5 && q <= 8.0) {
            s.g = s.naturalG;
            s.k = s.naturalK;
            s.a1 = 1.0 / ((s.k + s.g) * s.g + 1.0);
        } else {
            s.naturalValid = false;
            s.allpass = false;
            s.lpFromBp = 0.0;
            s.lpFromHp = 0.0;
            s.bpFromBp = 1.0;
            s.bpFromHp = 0.0;
        }
    }
    for (std::uint32_t i = 0; i < design.firstOrderCount; ++i) {
        FirstOrderSection& f = design.firstOrder[i];
        f.g = std::tanh(f.g);
        f.G = f.g / (1.0 + f.g);
    }
    if (flatTilt) {
        const double g1 = std::tan(kPi * m);
        double product = 1.0;
        for (std::uint32_t i = 0; i < design.firstOrderCount; ++i) {
            const FirstOrderSection& f = design.firstOrder[i];
            const double r = g1 / f.g;
            product *= (f.wh * f.wh * r * r + f.wl * f.wl) / (r * r + 1.0);
        }
        design.outputGain = 1.0 / std::sqrt(product);
    }
}

}  // namespace tavro::dsp
