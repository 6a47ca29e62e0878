// The editor's modeled EQ curve is the DSP's own response for the same
// values: minimum phase analytically, linear phase through the realized FIRs.
#include <gtest/gtest.h>

#include "tavro/controller/eq_band_edits.h"
#include "tavro/controller/stage_curve.h"
#include "tavro/dsp/eq_response.h"

using namespace tavro;

namespace {

// Spreads the points evenly on a log scale over three decades, f[i] = 20 * 1000^(i/(N-1)): the
// first point is 20 Hz, the last 20000 Hz, and the middle point lands near 632 Hz.
std::array<double, vst3::kCurvePoints> logFrequencies() {
    std::array<double, vst3::kCurvePoints> f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / (f.size() - 1));
    return f;
}

// Values are stored normalized at the parameter's index, so the plain value is converted through
// the parameter's own range first.
void setValue(params::ParameterValues& v, params::ParameterId id, double plain) {
    v[static_cast<std::size_t>(params::indexOf(id))] = params::toNormalized(id, plain);
}

// A bell at 1 kHz, +6 dB, on band 0, with the EQ stage on.
vst3::StageCurveSource bellSource() {
    vst3::StageCurveSource s;
    s.sampleRate = 48000.0;
    s.channels = 2;
    // 0 selects the minimum-phase path that is compared with the analytic response below.
    s.linearPhase = 0;
    s.values = params::defaultValues();
    setValue(s.values, params::ids::kEqStage, 1);
    auto band = [](params::BandSlot slot) {
        return static_cast<params::ParameterId>(params::bandParameterId(0, slot));
    };
    setValue(s.values, band(vst3::kSlotEnable), 1);
    setValue(s.values, band(vst3::kSlotFrequency), 1000);
    setValue(s.values, band(vst3::kSlotGain), 6);
    return s;
}

}  // namespace

// The curve's output holds the left channel in its first kCurvePoints floats and the right in the
// rest; EXPECT_EQ demands the same floats as the DSP call, not just close ones.
TEST(StageCurve, MinimumPhaseIsTheDspResponse) {
    const auto f = logFrequencies();
    const auto source = bellSource();
    vst3::StageCurve curve;
    std::array<float, 2 * vst3::kCurvePoints> out{};
    ASSERT_TRUE(curve.compute(source, f, out));
    std::array<float, vst3::kCurvePoints> l{}, r{};
    ASSERT_TRUE(dsp::computeEqResponse(source.values, source.sampleRate, f, l, r, source.channels));
    for (std::size_t i = 0; i < vst3::kCurvePoints; ++i) {
        EXPECT_EQ(out[i], l[i]) << i;
        EXPECT_EQ(out[vst3::kCurvePoints + i], r[i]) << i;
    }
    // The bell's peak: +6 dB at 1 kHz (the point nearest to it within 0.2 dB).
    const auto peak = *std::max_element(out.begin(), out.begin() + vst3::kCurvePoints);
    EXPECT_NEAR(peak, 6.0f, 0.2f);
}

TEST(StageCurve, LinearPhaseIsTheRealizedFirResponseAndReadsFlatUnderChainBypass) {
    const auto f = logFrequencies();
    auto source = bellSource();
    source.linearPhase = 1;
    source.resolution = 1;
    vst3::StageCurve curve;
    std::array<float, 2 * vst3::kCurvePoints> out{};
    ASSERT_TRUE(curve.compute(source, f, out));
    dsp::LinearEqResponseState state;
    std::array<float, vst3::kCurvePoints> l{}, r{};
    // A fresh response state and resolution 1, the same as the source's, so both realize the same
    // FIRs; only the left half is checked.
    ASSERT_TRUE(dsp::computeLinearEqResponse(state, source.values, source.sampleRate, source.channels, f, l, r, 1));
    for (std::size_t i = 0; i < vst3::kCurvePoints; ++i) EXPECT_EQ(out[i], l[i]) << i;

    // With the chain bypassed, every point of both channels must read exactly 0 dB.
    setValue(source.values, params::ids::kChainBypass, 1);
    ASSERT_TRUE(curve.compute(source, f, out));
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(StageCurve, NothingValidToShowLeavesTheOutputUntouched) {
    const auto f = logFrequencies();
    struct Case {
        const char* what;
        double rate;
        int linearPhase;
        int resolution;
    };
    // A sample rate of zero or above 384000, and a resolution of 3 or -1 under linear phase, each
    // make compute return false.
    for (const Case& c : {Case{"no rate yet", 0.0, 0, 1}, Case{"rate too high", 384001.0, 0, 1},
                          Case{"resolution 3", 48000.0, 1, 3}, Case{"resolution -1", 48000.0, 1, -1}}) {
        auto source = bellSource();
        source.sampleRate = c.rate;
        source.linearPhase = c.linearPhase;
        source.resolution = c.resolution;
        vst3::StageCurve curve;
        std::array<float, 2 * vst3::kCurvePoints> out;
        // The -7 sentinel shows any point written before the rejection.
        out.fill(-7.0f);
        EXPECT_FALSE(curve.compute(source, f, out)) << c.what;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; })) << c.what;
    }
}
