#pragma once
// EQ band design: one band's parameter values become a BandDesign, a cascade
// of up to 16 second-order topology-preserving state-variable sections and
// up to 16 first-order sections, each with output weights, plus an optional
// second cascade to blend with (fractional slopes), an output gain and, for
// the linear-phase EQ, an ideal brickwall flag. The same design is run sample
// by sample by the dynamic EQ, evaluated analytically by the response maths
// and sampled by the linear-phase designer. Pure code: no heap, no shared
// state, any thread.
#include <complex>
#include <cstddef>
#include <cstdint>

#include "tavro/dsp/dynamics_blocks.h"
#include "tavro/dsp/parameter_access.h"

namespace tavro::dsp {

enum class BandShape : std::int32_t {
    Bell = 0,
    LowShelf = 1,
    HighShelf = 2,
    LowCut = 3,
    HighCut = 4,
    Notch = 5,
    BandPass = 6,
    TiltShelf = 7,
    AllPass = 8,
};

enum class BandRoute : std::int32_t { Stereo = 0, Left = 1, Right = 2, Mid = 3, Side = 4 };

// The band slots the design reads.
namespace band_slot {
inline constexpr int kEnable = 0;
inline constexpr int kShape = 1;
inline constexpr int kRoute = 2;
inline constexpr int kFrequency = 3;
inline constexpr int kGain = 4;
inline constexpr int kQ = 5;
inline constexpr int kDynamicEnable = 6;
inline constexpr int kDynamicThreshold = 7;
inline constexpr int kDynamicRange = 8;
inline constexpr int kDynamicAttack = 9;
inline constexpr int kDynamicRelease = 10;
inline constexpr int kSlope = 11;
inline constexpr int kFlatTilt = 12;
inline constexpr int kBrickwall = 13;
inline constexpr int kDynamicKey = 14;
inline constexpr int kDynamicAutoThreshold = 15;
inline constexpr int kDynamicShelfEnable = 16;
inline constexpr int kDynamicKeyFilter = 17;
inline constexpr int kDynamicKeyLowCut = 18;
inline constexpr int kDynamicKeyHighCut = 19;
inline constexpr int kSpectral = 20;
inline constexpr int kSkirtSteepness = 21;
inline constexpr int kAllPassSections = 22;
}  // namespace band_slot

inline constexpr std::size_t kMaxSections = 16;
inline constexpr std::size_t kMaxFirstOrderSections = 16;
inline constexpr double kMinFrequencyRatio = 2.5e-5;
inline constexpr double kMaxFrequencyRatio = 0.495;

// Per-channel state of one second-order section.
struct SectionState {
    double ic1 = 0.0;
    double ic2 = 0.0;
};

struct SectionOutputs {
    double lp = 0.0;
    double bp = 0.0;
    double hp = 0.0;
};

// One second-order section; output y = cx x + clp lp + cbp bp + chp hp.
struct SvfSection {
    double g = 1.0;                    // running integrator gain
    double k = 1.4142135623730951;     // running damping (1/Q)
    double a1 = 0.2928932188134525;    // 1/(1 + g(g + k))
    double designG = 1.0;              // tan(pi f') of the design frequency
    double designK = 1.0;              // 1/Q of the design
    double cx = 0.0;
    double clp = 0.0;
    double cbp = 0.0;
    double chp = 0.0;
    double naturalG = 0.0;             // natural-phase pole frequency and damping
    double naturalK = 0.0;
    double lpFromBp = 0.0;             // natural-phase remap of the outputs
    double lpFromHp = 0.0;
    double bpFromBp = 1.0;
    double bpFromHp = 0.0;
    bool naturalValid = false;
    bool allpass = false;

    static void constructN(SvfSection* sections, std::size_t n) noexcept;
    bool sameDesign(const SvfSection& other) const noexcept;

    // One sample through the section (with the natural-phase remap when in
    // force); returns lp, bp, hp. At zero input, states within 2^-1008 are
    // flushed to 0 and the outputs are 0.
    SectionOutputs tick(SectionState& s, double x) const noexcept {
        constexpr double kFlushBound = 0x1p-1008;
        if (x == 0.0 && (s.ic1 <= kFlushBound && s.ic1 >= -kFlushBound) &&
            (s.ic2 <= kFlushBound && s.ic2 >= -kFlushBound)) {
            s.ic1 = s.ic2 = 0.0;
            return {};
        }
        const double y1 = ((x - s.ic2) * g + s.ic1) * a1;
        s.ic1 = 2.0 * y1 - s.ic1;
        const double y2 = g * y1 + s.ic2;
        s.ic2 = 2.0 * y2 - s.ic2;
        SectionOutputs out{y2, y1, x - y2 - k * y1};
        if (naturalValid) remap(out, x);
        return out;
    }
    // One sample, weighted: cx x + clp lp + cbp bp + chp hp. The bell form
    // (cx 1, clp 0, chp 0) skips the terms whose weight is 0, which shortens
    // the dependency chain and changes at most the sign of a zero result.
    double output(SectionState& state, double x) const noexcept {
        const SectionOutputs o = tick(state, x);
        if (cx == 1.0 && clp == 0.0 && chp == 0.0 && !naturalValid) return x + cbp * o.bp;
        return cx * x + clp * o.lp + cbp * o.bp + chp * o.hp;
    }

private:
    void remap(SectionOutputs& out, double x) const noexcept {
        if (allpass) {
            out.bp = out.bp * naturalK / designK;
            out.lp = 0.0;
            out.hp = 0.0;
            return;
        }
        const double lp = out.lp + lpFromBp * out.bp + lpFromHp * out.hp;
        const double bp = bpFromBp * out.bp + bpFromHp * out.hp;
        out.lp = lp;
        out.bp = bp;
        out.hp = x - lp - designK * bp;
    }
};

// One first-order section: v = (x - s) G, lp = s + v, s <- lp + v,
// y = wl lp + wh (x - lp); response (wl + wh jw/g)/(1 + jw/g).
struct FirstOrderSection {
    double g = 1.0;
    double G = 0.5;   // g/(1 + g)
    double wl = 1.0;
    double wh = 0.0;

    bool sameDesign(const FirstOrderSection& other) const noexcept;
};

struct BandDesign {
    SvfSection sections[kMaxSections];
    FirstOrderSection firstOrder[kMaxFirstOrderSections];
    std::int32_t route = 0;
    std::uint32_t sectionCount = 0;
    std::uint32_t firstOrderCount = 0;
    std::uint32_t blendSectionStart = 0;
    std::uint32_t blendFirstOrderStart = 0;
    double blend = 0.0;        // 0: one cascade; else A + blend (B - A)
    double outputGain = 1.0;
    std::int32_t brickwallMode = 0;  // 0 none, 1 ideal highpass, 2 ideal lowpass
    double brickwallG = 0.0;
    bool isBell = false;

    static void constructN(BandDesign* designs, std::size_t n) noexcept;
    bool sameDesign(const BandDesign& other) const noexcept;
    // No sections, no first-order sections and no brickwall.
    bool isIdentity() const noexcept {
        return sectionCount == 0 && firstOrderCount == 0 && brickwallMode == 0;
    }

    // Appending never goes past the fixed capacity (callers stay within it).
    SvfSection* appendSection() noexcept;
    FirstOrderSection* appendFirstOrder() noexcept;
};

// One section of the given shape at f/fs with gain (dB) and Q.
SvfSection designSvfSection(BandShape type, double fOverFs, double gainDb, double q) noexcept;

// Q of pole pair i of an order-n Butterworth cascade; the last pair is
// scaled by q sqrt 2 and clamped to 0.5..8.
double butterworthSectionQ(unsigned i, unsigned order, double q) noexcept;

void designShelfCascade(BandDesign& design, BandShape shape, double gainDb, double fOverFs, double q,
                        unsigned order) noexcept;
void designCutCascade(BandDesign& design, BandShape shape, double fOverFs, double q, double slopeDbPerOct) noexcept;
void addTiltPair(BandDesign& design, double fOverFs, double q, double tiltDb) noexcept;

// The design of band `band` (0..23) from the stage's values. keepZeroGainBell
// keeps a 0 dB Bell's section (dynamic bands); linearPhase honours
// "Brickwall" and never applies "EQ Natural Phase"; gainOffsetDb is added to
// the scaled gain.
BandDesign designBand(const ParameterValues& values, int band, double sampleRate, bool keepZeroGainBell,
                      bool linearPhase, double gainOffsetDb) noexcept;

// The exact response of the running cascade at w = tan(pi f/fs). Brickwall
// designs are left to the callers.
std::complex<double> evaluateBandResponse(const BandDesign& design, double w) noexcept;

// Scaled (Smith) complex division; a non-finite divisor gives NaN in both parts.
std::complex<double> smithDivide(std::complex<double> a, std::complex<double> b) noexcept;

// ---- Natural phase ---------------------------------------------------------

struct NaturalFit {
    double naturalG = 0.0;  // the fit's pole frequency
    double naturalK = 0.0;  // the fit's damping
    double lpFromBp = 0.0;
    double lpFromHp = 0.0;
    double bpFromBp = 1.0;
    double bpFromHp = 0.0;
    bool naturalValid = false;
    bool allpass = false;
};

// Refits one section designed at its unwarped analog frequency so that its
// response follows the analog prototype; x is the band's f/fs.
NaturalFit fitNaturalSection(const SvfSection& section, double x) noexcept;

// The post-pass over a finished minimum-phase design with natural phase in
// force: fits every section, warps the first-order corners and renormalises
// a flat tilt to 0 dB at the band frequency m (f/fs).
void applyNaturalPhase(BandDesign& design, double m, bool flatTilt) noexcept;

}  // namespace tavro::dsp
