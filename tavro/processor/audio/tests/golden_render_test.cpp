// Known-answer renders of the output stage: the finish limiter (with and
// without dither after it, a moving ceiling), the input trim with the stereo
// utility stage through setting changes, and the loudness meter's readings
// over time at 44.1 kHz. Fixtures in tests/data/golden (see its README;
// VASK_REGENERATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavro/processor/audio/export_dither.h"
#include "tavro/processor/audio/finish_limiter.h"
#include "tavro/processor/audio/stereo_utility.h"
#include "tavro/processor/audio/true_peak_meter.h"
#include "tavro/dsp/tests/golden_inputs.h"
#include "testsupport/golden.h"

namespace tavro::vst3 {
namespace {

using Program = tavro::dsp::testing::GoldenInput;

// The rack kernels' "program" (kicks plus a sweep on the left, stepped noise
// bursts plus the sweep on the right), scaled by `gain`.
Program program(double rate, double seconds, double gain) {
    Program p = tavro::dsp::testing::programInput(seconds, rate);
    for (double& v : p.left) v *= gain;
    for (double& v : p.right) v *= gain;
    return p;
}

vask::testing::GoldenRender render(double rate, const std::vector<std::vector<double>>& channels) {
    vask::testing::GoldenRender r;
    r.sampleRate = rate;
    for (const auto& c : channels) r.channels.emplace_back(c.begin(), c.end());
    return r;
}

vask::testing::GoldenRender limiterRender(bool dithered) {
    const double rate = dithered ? 44100.0 : 48000.0;
    const Program in = program(rate, 0.3, 3.0);  // about +10 dB over the ceiling on the kicks
    auto limiter = std::make_unique<FinishLimiter>();
    limiter->prepare(rate, 2);
    ExportDither dither;
    dither.seed(11);
    dither.setBitDepth(dithered ? 16 : 0);
    const double q = finishHeadroom(dithered ? 1 : 0, false);
    std::vector<double> l, r, g;
    for (std::size_t n = 0; n < in.left.size() + limiter->latency(); ++n) {
        const bool inside = n < in.left.size();
        // the ceiling steps from -1 dB to -6 dB after 0.15 s when dithered
        const double ceiling = dithered && n > rate * 0.15 ? 0.5011872336272722 : kDefaultCeiling;
        const auto out = limiter->process({inside ? in.left[n] : 0.0, inside ? in.right[n] : 0.0},
                                          {ceiling, 20.0 / 50.0, q});
        if (!out.valid) continue;
        l.push_back(dithered ? dither.quantize(out.output.left, 0) : out.output.left);
        r.push_back(dithered ? dither.quantize(out.output.right, 1) : out.output.right);
        g.push_back(out.gain);
    }
    return render(rate, {l, r, g});
}

vask::testing::GoldenRender utilityRender() {
    const double rate = 48000.0;
    const Program in = program(rate, 0.3, 1.0);
    const std::uint32_t ramp = 240;
    InputTrim trim;
    trim.prepare(ramp, -3.0);
    StereoUtilityStage stage;
    StereoUtilitySettings s;
    s.width = 1.5f;
    s.bassMono = true;
    s.bassMonoFrequency = 150.0;
    stage.prepare(rate, ramp, s);
    std::vector<double> l, r;
    for (std::size_t n = 0; n < in.left.size(); ++n) {
        if (n == 4800) {  // trim up, balance left, invert right, bass mono higher
            trim.update(4.0);
            s.balance = -0.4f;
            s.invertRight = true;
            s.bassMonoFrequency = 300.0;
            stage.update(s);
        } else if (n == 9600) {  // swap and narrow, listen to the side
            s.swap = true;
            s.width = 0.5f;
            s.audition = static_cast<std::uint8_t>(AuditionMode::Side);
            stage.update(s);
        } else if (n == 12000) {  // back to neutral: the stage ramps out and rests
            stage.update(StereoUtilitySettings{});
        }
        double a = in.left[n], b = in.right[n];
        trim.process(a, b, true);
        stage.processChain(a, b, true);
        stage.processAudition(a, b, true, true);
        l.push_back(a);
        r.push_back(b);
    }
    return render(rate, {l, r});
}

vask::testing::GoldenRender meterRender() {
    // momentary, short-term and true peak every 20 ms of 4 s of program at
    // 44.1 kHz (the fitted K-weighting shelf)
    const double rate = 44100.0;
    const Program in = program(rate, 4.0, 0.5);
    auto meter = std::make_unique<TruePeakMeter>();
    meter->prepare(rate, 2);
    meter->reset(true);
    std::vector<double> momentary, shortTerm, peak;
    for (std::size_t n = 0; n < in.left.size(); ++n) {
        meter->addLoudness(in.left[n], in.right[n]);
        meter->addTruePeak(0, in.left[n]);
        meter->addTruePeak(1, in.right[n]);
        if (n % 882 == 881) {
            momentary.push_back(meter->momentaryPower());
            shortTerm.push_back(meter->shortTermPower());
            peak.push_back(meter->truePeak());
        }
    }
    LoudnessReading reading;
    meter->publishBlock(0);
    meter->readLoudness(reading);
    momentary.push_back(reading.integratedLufs);
    shortTerm.push_back(reading.loudnessRangeLu);
    peak.push_back(reading.truePeakDbtp);
    return render(rate, {momentary, shortTerm, peak});
}

TEST(OutputStageGolden, RendersMatchTheirFixtures) {
    const struct {
        const char* name;
        std::function<vask::testing::GoldenRender()> make;
        std::size_t stride;
    } cases[] = {
        {"finish-limiter", [] { return limiterRender(false); }, 12},
        {"finish-limiter-dithered-44k", [] { return limiterRender(true); }, 12},
        {"stereo-utility", utilityRender, 8},
        {"loudness-meter-44k", meterRender, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vask::testing::GoldenOptions options;
        options.stride = c.stride;
        options.absolute = 1e-6;
        const std::string fixture = std::string("tavro/processor/audio/tests/data/golden/") + c.name + ".golden";
        EXPECT_TRUE(vask::testing::matchesGolden(fixture, c.make(), options));
    }
}

}  // namespace
}  // namespace tavro::vst3
