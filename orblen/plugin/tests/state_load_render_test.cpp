// Known-answer renders of a state loaded while the plug-in plays: the new
// settings arrive in one block (as 15 ms ramps), and a state that changes
// the sounding order in latency mode, or the latency mode itself, starts
// the DSP over at the next block. Fixtures in tests/data/golden/.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orblen/plugin/orblen_processor.h"
#include "testsupport/golden.h"
#include "testsupport/test_signals.h"

namespace vask::orblen {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kFrames = 12288;
constexpr int kLoadBlock = 20;  // the state arrives before the block at 5120

class SteadyPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

struct LoadCase {
    std::string name;
    // Changes the loaded state's XML (written by a processor with the
    // target settings).
    std::function<void(juce::XmlElement&)> edit;
};

void setAll(OrblenProcessor& p, const std::vector<std::pair<const char*, float>>& settings) {
    for (const auto& [id, v] : settings) p.setParameterWithGesture(id, v);
}

vask::testing::GoldenRender renderLoad(const LoadCase& c) {
    // Playing: reverb, delay and a filter on the curve.
    OrblenProcessor p;
    setAll(p, {{"reverb_on", 1}, {"reverb_a", 35}, {"delay_on", 1}, {"delay_b", 60}, {"delay_c", 70}, {"delay_a", 50},
               {"filter_on", 1}, {"filter_depth", 60}, {"cycle", 1}});
    // Loaded: the delay shorter, the filter off, drive on.
    OrblenProcessor target;
    setAll(target, {{"reverb_on", 1}, {"reverb_a", 35}, {"delay_on", 1}, {"delay_b", 25}, {"delay_c", 70},
                    {"delay_a", 50}, {"drive_on", 1}, {"drive_a", 12}, {"cycle", 1}});
    juce::MemoryBlock saved;
    target.getStateInformation(saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    c.edit(*xml);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(*xml, state);

    SteadyPlayHead head;
    head.info.setBpm(120.0);
    head.info.setIsPlaying(true);
    p.setPlayHead(&head);
    p.prepareToPlay(kRate, kBlock);

    const auto sweep = vask::testing::sineSweep(kRate, kFrames / kRate, 50.0, 8000.0, 0.4f);
    std::vector<float> kick(static_cast<std::size_t>(kFrames), 0.0f);
    for (int at = 0; at < kFrames; at += 3000) vask::testing::addKickHit(kick, at, 0.6f, kRate);

    vask::testing::GoldenRender render;
    render.sampleRate = kRate;
    render.channels.assign(2, std::vector<float>(static_cast<std::size_t>(kFrames)));
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (int block = 0; block * kBlock < kFrames; ++block) {
        if (block == kLoadBlock) p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const int start = block * kBlock;
        for (int i = 0; i < kBlock; ++i) {
            const auto k = static_cast<std::size_t>(start + i);
            buffer.setSample(0, i, sweep[k] + kick[k]);
            buffer.setSample(1, i, 0.7f * sweep[k] - kick[k]);
        }
        head.info.setPpqPosition(start * 2.0 / kRate);
        head.info.setTimeInSamples(start);
        p.processBlock(buffer, midi);
        for (int i = 0; i < kBlock; ++i) {
            render.channels[0][static_cast<std::size_t>(start + i)] = buffer.getSample(0, i);
            render.channels[1][static_cast<std::size_t>(start + i)] = buffer.getSample(1, i);
        }
    }
    return render;
}

class StateLoadRender : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StateLoadRender, MatchesTheStoredRender) {
    vask::testing::GoldenOptions options;
    options.absolute = 2e-6;
    options.relative = 2e-6;
    options.stride = 16;
    EXPECT_TRUE(vask::testing::matchesGolden("orblen/plugin/tests/data/golden/" + GetParam().name + ".golden",
                                             renderLoad(GetParam()), options));
}

const char* const kDelayFirst = "delay,reverb,width,pan,volume,filter,mod,drive,crush,noise,time,compressor";

INSTANTIATE_TEST_SUITE_P(
    Orblen, StateLoadRender,
    ::testing::Values(
        // Same sounding order, latency mode kept: no reset, the new values ramp in.
        LoadCase{"state-load-ramps", [](juce::XmlElement&) {}},
        // Another sounding order in latency mode: the DSP starts over.
        LoadCase{"state-load-new-order", [](juce::XmlElement& x) { x.setAttribute("rackOrder", kDelayFirst); }},
        // Out of latency mode: the DSP starts over without the delay.
        LoadCase{"state-load-immediate", [](juce::XmlElement& x) { x.removeAttribute("latency_v1"); }}),
    [](const ::testing::TestParamInfo<LoadCase>& param) {
        std::string name = param.param.name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

}  // namespace
}  // namespace vask::orblen
