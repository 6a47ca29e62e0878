#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "orblen/editor/orblen_editor.h"
#include "orblen/plugin/instance_link.h"
#include "orblen/plugin/orblen_processor.h"
#include "testsupport/allocation_counter.h"

namespace vask::orblen {
namespace {

TEST(OrblenProcessor, IdentityBusesAndDefaults) {
    OrblenProcessor p;
    EXPECT_EQ(p.getName(), "Vaskaudio ORBLEN");
    ASSERT_EQ(p.getBusCount(true), 2);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(true, 1)->getName(), "Sidechain");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(p.getBus(true, 0)->isEnabled());
    EXPECT_FALSE(p.getBus(true, 1)->isEnabled());
    EXPECT_EQ(p.getBus(true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getNumPrograms(), 1);
    ASSERT_NE(p.getBypassParameter(), nullptr);
    EXPECT_EQ(dynamic_cast<juce::AudioProcessorParameterWithID*>(p.getBypassParameter())->paramID, "bypass");
    EXPECT_TRUE(static_cast<bool>(p.parameters().state.getProperty("latency_v1")));
    ASSERT_TRUE(p.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    EXPECT_NE(dynamic_cast<OrblenEditor*>(editor.get()), nullptr);
}

TEST(OrblenProcessor, SupportedLayouts) {
    OrblenProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case {
        Set in, key, out;
        bool ok;
    };
    const Case cases[] = {
        {Set::stereo(), Set::disabled(), Set::stereo(), true},
        {Set::mono(), Set::disabled(), Set::mono(), true},
        {Set::stereo(), Set::mono(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), Set::mono(), true},
        {Set::mono(), Set::disabled(), Set::stereo(), false},
        {Set::create5point1(), Set::disabled(), Set::create5point1(), false},
        {Set::stereo(), Set::create5point1(), Set::stereo(), false},
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.inputBuses.add(c.key);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.ok) << c.in.getDescription() << " / " << c.key.getDescription();
    }
    juce::AudioProcessor::BusesLayout noKey;
    noKey.inputBuses.add(Set::stereo());
    noKey.outputBuses.add(Set::stereo());
    EXPECT_TRUE(p.isBusesLayoutSupported(noKey));
}

TEST(OrblenProcessor, ReportsLatencyForTheRateInLatencyMode) {
    for (const auto& [rate, latency] : {std::pair{44100.0, 1280}, std::pair{48000.0, 1280}, std::pair{96000.0, 2560},
                                        std::pair{192000.0, 5120}}) {
        OrblenProcessor p;
        p.prepareToPlay(rate, 512);
        EXPECT_EQ(p.getLatencySamples(), latency) << rate;
    }
}

TEST(OrblenProcessor, UnpreparedBlockPassesDryAndClearsMidi) {
    OrblenProcessor p;
    juce::AudioBuffer<float> buffer(2, 64);
    for (int n = 0; n < 64; ++n) {
        buffer.setSample(0, n, 0.25f);
        buffer.setSample(1, n, -0.5f);
    }
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getSample(0, 10), 0.25f);
    EXPECT_EQ(buffer.getSample(1, 10), -0.5f);
    EXPECT_TRUE(midi.isEmpty());
}

// A play head at a fixed position.
class FixedPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

TEST(OrblenProcessor, ProcessBlockWithKeyAndMidiNeverAllocates) {
    OrblenProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p.setBusesLayout(layout));
    for (int m = 0; m < kModuleCount; ++m) {
        const juce::String id(moduleTable[static_cast<std::size_t>(m)].id);
        p.setParameterWithGesture(id + "_on", 1);
        p.setParameterWithGesture(id + "_multiband", 1);
        p.setParameterWithGesture(id + "_depth", 50);
        p.setParameterWithGesture(id + "_env_source", 2);
    }
    p.setParameterWithGesture("clock", 4);
    FixedPlayHead head;
    head.info.setBpm(128);
    head.info.setPpqPosition(5.5);
    head.info.setPpqPositionOfLastBarStart(4);
    head.info.setIsPlaying(true);
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(4, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    for (int block = 0; block < 20; ++block) {
        for (int ch = 0; ch < 4; ++ch)
            for (int n = 0; n < 512; ++n) buffer.setSample(ch, n, 0.3f * std::sin(0.01f * (n + 512 * block) + ch));
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 100);
        vask::testing::ScopedAllocationCounter counter;
        p.processBlock(buffer, midi);
        EXPECT_EQ(counter.count(), 0u) << block;
        EXPECT_TRUE(midi.isEmpty());
    }
    EXPECT_GE(p.getLaneStatus(0, -1).triggerCount, 1);
    EXPECT_TRUE(p.getLaneStatus(0, -1).keyAvailable);
    for (int n = 0; n < 512; ++n) ASSERT_TRUE(std::isfinite(buffer.getSample(0, n)));
}

// A block whose key the VST3 layer withheld (the host left the active side
// chain empty; the framework got a silent stand-in) is processed without a
// key, as with the key bus disabled: the key's level moves nothing and the
// read-outs say there is no key. Here the key drives the volume module's
// follower, so a key that counted would show.
TEST(OrblenProcessor, AWithheldKeyIsAbsent) {
    constexpr int kBlock = 512;
    const auto render = [&](bool keyBus, bool withheld, bool& keyAvailable) {
        OrblenProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.inputBuses.add(keyBus ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        EXPECT_TRUE(p.setBusesLayout(layout));
        p.setParameterWithGesture("volume_on", 1);
        p.setParameterWithGesture("volume_depth", 100);
        p.setParameterWithGesture("volume_env_source", 2);  // Sidechain
        p.setParameterWithGesture("volume_env_amount", -55);
        void* face = nullptr;
        EXPECT_EQ(p.queryIAudioProcessor(InstanceLink::iid, &face), Steinberg::kResultOk);
        auto* link = static_cast<InstanceLink*>(face);
        p.prepareToPlay(48000.0, kBlock);
        juce::AudioBuffer<float> buffer(keyBus ? 4 : 2, kBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int block = 0; block < 8; ++block) {
            for (int n = 0; n < kBlock; ++n) {
                const float v = 0.3f * std::sin(0.01f * static_cast<float>(n + kBlock * block));
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch) buffer.setSample(ch, n, ch < 2 ? v : 0.9f);
            }
            link->setKeyWithheld(withheld);
            p.processBlock(buffer, midi);
            link->setKeyWithheld(false);
            for (int n = 0; n < kBlock; ++n) out.push_back(buffer.getSample(0, n));
        }
        keyAvailable = p.getLaneStatus(module_index::kVolume, -1).keyAvailable;
        link->release();
        return out;
    };
    bool keyed = false, withheld = true, disabled = true;
    const auto withKey = render(true, false, keyed);
    const auto withheldKey = render(true, true, withheld);
    const auto withoutKey = render(false, false, disabled);
    EXPECT_TRUE(keyed);
    EXPECT_FALSE(withheld) << "a withheld key reads as present";
    EXPECT_FALSE(disabled);
    EXPECT_TRUE(withKey != withoutKey) << "the key moves nothing here: the test shows nothing";
    EXPECT_TRUE(withheldKey == withoutKey) << "a withheld key moved the sound";
}

TEST(OrblenProcessor, PlayHeadClocksTheCurve) {
    OrblenProcessor p;
    p.setParameterWithGesture("volume_on", 1);
    p.setParameterWithGesture("volume_depth", 100);
    FixedPlayHead head;
    head.info.setBpm(120);
    head.info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    head.info.setPpqPosition(3.0);  // three quarters into the bar: curve step 13 = 0
    head.info.setPpqPositionOfLastBarStart(0.0);
    head.info.setIsPlaying(true);
    p.setPlayHead(&head);
    p.prepareToPlay(48000.0, 1);
    juce::AudioBuffer<float> buffer(2, 1);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    EXPECT_NEAR(p.getLaneStatus(module_index::kVolume, -1).modulation, -1.0f, 1e-5f);
}

TEST(OrblenProcessor, TailLengthFollowsTheParameters) {
    OrblenProcessor p;
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    p.setParameterWithGesture("reverb_on", 1);
    EXPECT_DOUBLE_EQ(p.getTailLengthSeconds(), 6.4);
    p.setParameterWithGesture("bypass", 1);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
}

TEST(OrblenProcessor, EditorOrderCallsNotifyAndReportBusy) {
    OrblenProcessor p;
    p.prepareToPlay(48000.0, 256);  // latency mode: queue mode
    EXPECT_TRUE(p.moveModule(module_index::kTime, -1));
    EXPECT_EQ(p.getQueuedOrder()[9], module_index::kTime);
    EXPECT_TRUE(p.armQueuedOrder());
    EXPECT_TRUE(p.cancelQueuedOrder());
    EXPECT_FALSE(p.orderBusy());
    OrderBusyGuard holder(p.engine().order());
    EXPECT_FALSE(p.moveModule(module_index::kTime, -1));
    EXPECT_TRUE(p.orderBusy());
}

}  // namespace
}  // namespace vask::orblen
