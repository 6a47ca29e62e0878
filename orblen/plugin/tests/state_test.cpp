#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <limits>
#include <thread>

#include "orblen/plugin/orblen_processor.h"
#include "testsupport/test_paths.h"

namespace vask::orblen {
namespace {

juce::MemoryBlock stateOf(OrblenProcessor& p) {
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

std::unique_ptr<juce::XmlElement> xmlOf(OrblenProcessor& p) {
    const auto b = stateOf(p);
    return juce::AudioProcessor::getXmlFromBinary(b.getData(), static_cast<int>(b.getSize()));
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml) {
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary(xml, b);
    return b;
}

void load(OrblenProcessor& p, const juce::MemoryBlock& b) {
    p.setStateInformation(b.getData(), static_cast<int>(b.getSize()));
}

float plain(OrblenProcessor& p, const char* id) { return p.parameters().getRawParameterValue(id)->load(); }

juce::XmlElement* paramChild(juce::XmlElement& root, const juce::String& id) {
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id) return child;
    return nullptr;
}

TEST(OrblenState, WritesSchemaOrdersAndLatency) {
    OrblenProcessor p;
    const auto xml = xmlOf(p);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("ORBLEN"));
    EXPECT_EQ(xml->getStringAttribute("schema"), "2");
    EXPECT_EQ(xml->getStringAttribute("latency_v1"), "1");
    EXPECT_EQ(xml->getStringAttribute("rackOrder"), "reverb,delay,width,pan,volume,filter,mod,drive,crush,noise,time,compressor");
    EXPECT_FALSE(xml->hasAttribute("pendingRackOrder"));
    EXPECT_EQ(xml->getNumChildElements(), 1385);
    EXPECT_EQ(paramChild(*xml, "cycle")->getDoubleAttribute("value"), 4.0);
}

TEST(OrblenState, RoundTripRestoresParametersAndOrders) {
    OrblenProcessor a;
    a.prepareToPlay(48000.0, 256);
    a.setParameterWithGesture("delay_b", 777.7f);
    a.setParameterWithGesture("filter_mid_mode", 2);
    a.setParameterWithGesture("clock", 3);
    a.setParameterWithGesture("noise_high_step_7", 0.123f);
    ASSERT_TRUE(a.moveModule(module_index::kCompressor, -5));
    ASSERT_TRUE(a.armQueuedOrder());
    const auto saved = stateOf(a);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(xml->getStringAttribute("pendingRackOrder"), "reverb,delay,width,pan,volume,filter,compressor,mod,drive,crush,noise,time");
    EXPECT_EQ(xml->getStringAttribute("armedRackOrder"), xml->getStringAttribute("pendingRackOrder"));

    OrblenProcessor b;
    load(b, saved);
    EXPECT_NEAR(plain(b, "delay_b"), 777.7f, 0.05f);
    EXPECT_EQ(plain(b, "filter_mid_mode"), 2.0f);
    EXPECT_EQ(plain(b, "clock"), 3.0f);
    EXPECT_NEAR(plain(b, "noise_high_step_7"), 0.123f, 1e-6f);
    // The armed order sounds right after the load.
    const OrderWord w = b.engine().order().load();
    EXPECT_EQ(w.sounding(), w.queued());
    EXPECT_EQ(b.getQueuedOrder()[6], module_index::kCompressor);
    EXPECT_TRUE(w.queueMode());
    // Saving again writes the same parameters back.
    const auto again = xmlOf(b);
    for (const char* id : {"delay_b", "filter_mid_mode", "clock", "noise_high_step_7", "reverb_a"})
        EXPECT_EQ(paramChild(*again, id)->getStringAttribute("value"), paramChild(*xml, id)->getStringAttribute("value")) << id;
}

TEST(OrblenState, OffGridHostValuesSurviveARoundTrip) {
    OrblenProcessor a;
    const char* ids[] = {"rate", "mix", "filter_a", "mod_low_a", "delay_b", "compressor_high_d", "step_3"};
    for (const char* id : ids) a.parameters().getParameter(id)->setValueNotifyingHost(0.747871f);
    OrblenProcessor b;
    const auto saved = stateOf(a);
    load(b, saved);
    for (const char* id : ids) {
        EXPECT_NEAR(a.parameters().getParameter(id)->getValue(), 0.747871f, 1e-6f) << id;
        EXPECT_NEAR(b.parameters().getParameter(id)->getValue(), 0.747871f, 1e-6f) << id;
    }
}

TEST(OrblenState, MalformedStatesAreRefusedAndThePreviousStateStays) {
    OrblenProcessor p;
    p.setParameterWithGesture("reverb_a", 12.3f);
    const auto before = stateOf(p);
    auto good = xmlOf(p);

    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back("garbage", 7);
    bad.emplace_back(before.getData(), before.getSize() / 2);  // truncated
    bad.emplace_back(before.getData(), 6);
    {
        juce::XmlElement other("LATTIS");
        bad.push_back(blockOf(other));
    }
    {
        auto x = std::make_unique<juce::XmlElement>(*good);
        paramChild(*x, "reverb_b")->setAttribute("value", "loud");
        bad.push_back(blockOf(*x));
    }
    {
        auto x = std::make_unique<juce::XmlElement>(*good);
        paramChild(*x, "reverb_b")->setAttribute("value", "nan");
        bad.push_back(blockOf(*x));
    }
    {
        auto x = std::make_unique<juce::XmlElement>(*good);
        x->setAttribute("schema", "two");
        bad.push_back(blockOf(*x));
    }
    for (std::size_t i = 0; i < bad.size(); ++i) {
        load(p, bad[i]);
        EXPECT_EQ(stateOf(p), before) << "case " << i;
        EXPECT_NEAR(plain(p, "reverb_a"), 12.3f, 1e-4f);
    }
    // Numbers are read the same whatever the host's locale.
    {
        auto x = std::make_unique<juce::XmlElement>(*good);
        paramChild(*x, "reverb_b")->setAttribute("value", "77.5");
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        OrblenProcessor q;
        load(q, blockOf(*x));
        std::setlocale(LC_NUMERIC, "C");
        EXPECT_FLOAT_EQ(plain(q, "reverb_b"), 77.5f);
    }
    p.setStateInformation(nullptr, 100);
    p.setStateInformation(before.getData(), -1);
    EXPECT_EQ(stateOf(p), before);
}

TEST(OrblenState, NonFiniteHostValuesNeverReachTheSavedState) {
    OrblenProcessor p;
    p.setParameterWithGesture("mix", 40.0f);
    p.setParameterWithGesture("bypass", 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // What the framework's wrapper does with a host's value, unchecked.
    p.parameters().getParameter("mix")->setValueNotifyingHost(nan);
    p.parameters().getParameter("delay_b")->setValueNotifyingHost(std::numeric_limits<float>::infinity());
    p.parameters().getParameter("bypass")->setValueNotifyingHost(nan);
    EXPECT_NEAR(plain(p, "mix"), 40.0f, 1e-4f);
    EXPECT_NEAR(plain(p, "delay_b"), 350.0f, 1e-3f);
    const auto saved = stateOf(p);
    OrblenProcessor q;
    q.setParameterWithGesture("mix", 10.0f);
    load(q, saved);
    EXPECT_NEAR(plain(q, "mix"), 40.0f, 1e-4f);  // the state was taken
    EXPECT_EQ(plain(q, "bypass"), 0.0f);         // the switch's default
}

// The parameter tree's flush timer runs on the framework's message thread,
// which in a plug-in is not the host's thread that constructs the processor.
// On a busy machine it can tick before the tree's parameter children exist:
// it marks every parameter as written without writing anything, and the
// children then have an id and no value until that parameter moves. What
// is saved from such a tree must still load, with the values the parameters
// hold. Here the children of unmoved parameters of each kind (switches,
// choices, floats) lose their values as that early tick leaves them.
TEST(OrblenState, ASaveFromATreeWithoutValuesLoadsWithTheParametersValues) {
    OrblenProcessor p;
    const char* const stripped[] = {"bypass", "compressor_low_enabled", "filter_mid_mode", "clock", "mix", "delay_b"};
    for (const char* id : stripped) {
        juce::ValueTree child = p.parameters().state.getChildWithProperty("id", id);
        ASSERT_TRUE(child.isValid()) << id;
        child.removeProperty("value", nullptr);
    }
    const auto saved = stateOf(p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    for (auto* child : xml->getChildIterator())
        EXPECT_TRUE(child->hasAttribute("value")) << child->getStringAttribute("id") << " was saved without its value";

    OrblenProcessor q;
    q.setParameterWithGesture("filter_mid_mode", 1);
    q.setParameterWithGesture("mix", 10.0f);
    q.setParameterWithGesture("bypass", 1.0f);
    q.setParameterWithGesture("compressor_low_enabled", 0.0f);
    load(q, saved);
    for (const char* id : stripped) EXPECT_EQ(plain(q, id), plain(p, id)) << id << ": the saved state was not taken";
    // And it saves back to the same bytes.
    EXPECT_EQ(stateOf(q), saved);
}

// A project saved by earlier builds, whose parameter tree could be flushed
// before its children existed: every switch and choice the user never moved
// was saved without a value (tests/data/state-with-valueless-switches.xml:
// Clock = Audio In, Cycle, Mix, a trigger threshold, the delay and a
// three-band filter on, the delay moved before the reverb). Such a child
// counts as missing, so that parameter takes its default, and the rest of
// the state loads.
TEST(OrblenState, AStateWithValuelessSwitchesFromEarlierBuildsLoads) {
    const auto path = vask::testing::sourcePath("orblen/plugin/tests/data/state-with-valueless-switches.xml");
    const auto xml = juce::parseXML(juce::File(path.string()));
    ASSERT_NE(xml, nullptr) << path;
    int valueless = 0;
    for (auto* child : xml->getChildIterator()) valueless += child->hasAttribute("value") ? 0 : 1;
    ASSERT_GT(valueless, 200) << "the fixture is not in the earlier form";

    OrblenProcessor p;
    // Settings the state must replace, among them switches and choices
    // whose children have no value there.
    for (const auto& [id, v] : {std::pair{"clock", 3.0f}, std::pair{"bypass", 1.0f}, std::pair{"reverb_on", 1.0f},
                                std::pair{"filter_mid_mode", 2.0f}, std::pair{"delay_b", 99.0f}})
        p.setParameterWithGesture(id, v);
    load(p, blockOf(*xml));
    for (const auto& [id, want] :
         {std::pair{"clock", 1.0f}, std::pair{"cycle", 2.0f}, std::pair{"mix", 80.0f},
          std::pair{"trigger_threshold", -18.0f}, std::pair{"delay_on", 1.0f}, std::pair{"delay_mode", 2.0f},
          std::pair{"delay_b", 420.5f}, std::pair{"delay_c", 45.0f}, std::pair{"filter_on", 1.0f},
          std::pair{"filter_multiband", 1.0f}, std::pair{"filter_mid_a", 900.0f}, std::pair{"filter_mid_depth", 40.0f},
          // valueless: the defaults
          std::pair{"bypass", 0.0f}, std::pair{"reverb_on", 0.0f}, std::pair{"filter_mid_mode", 0.0f},
          std::pair{"filter_low_enabled", 1.0f}})
        EXPECT_NEAR(plain(p, id), want, 1e-3f) << id;
    EXPECT_EQ(p.getQueuedOrder()[0], module_index::kDelay);
    EXPECT_TRUE(p.engine().order().load().queueMode());
    // Saved again, every parameter has its value, and that state loads back
    // to the same bytes.
    const auto saved = stateOf(p);
    const auto again = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(again, nullptr);
    for (auto* child : again->getChildIterator())
        EXPECT_TRUE(child->hasAttribute("value")) << child->getStringAttribute("id");
    OrblenProcessor q;
    load(q, saved);
    EXPECT_EQ(stateOf(q), saved);
}

// A known parameter's child without a value, with an empty one or one of
// blanks counts as missing (the default), whatever kind the parameter is;
// the other parameters of the state load.
TEST(OrblenState, AChildWithoutAValueIsAMissingParameter) {
    OrblenProcessor source;
    source.setParameterWithGesture("reverb_a", 12.5f);
    const auto base = xmlOf(source);
    for (const char* shape : {"none", "", "  "}) {
        auto x = std::make_unique<juce::XmlElement>(*base);
        for (const char* id : {"reverb_b", "bypass", "delay_mode"}) {
            if (juce::String(shape) == "none")
                paramChild(*x, id)->removeAttribute("value");
            else
                paramChild(*x, id)->setAttribute("value", shape);
        }
        OrblenProcessor p;
        p.setParameterWithGesture("reverb_b", 99.0f);
        p.setParameterWithGesture("bypass", 1.0f);
        p.setParameterWithGesture("delay_mode", 3.0f);
        load(p, blockOf(*x));
        EXPECT_NEAR(plain(p, "reverb_a"), 12.5f, 1e-4f) << "\"" << shape << "\": the state was not taken";
        EXPECT_EQ(plain(p, "reverb_b"), 55.0f) << "\"" << shape << "\"";
        EXPECT_EQ(plain(p, "bypass"), 0.0f) << "\"" << shape << "\"";
        EXPECT_EQ(plain(p, "delay_mode"), 0.0f) << "\"" << shape << "\"";
    }
}

TEST(OrblenState, SchemaOneClockMigratesAndMissingParametersTakeDefaults) {
    OrblenProcessor source;
    auto xml = xmlOf(source);
    paramChild(*xml, "clock")->setAttribute("value", "1");
    xml->removeChildElement(paramChild(*xml, "reverb_b"), true);

    for (const auto& [schema, want] : {std::pair{juce::String("1"), 2.0f}, std::pair{juce::String(""), 2.0f},
                                       std::pair{juce::String("2"), 1.0f}}) {
        auto x = std::make_unique<juce::XmlElement>(*xml);
        if (schema.isEmpty())
            x->removeAttribute("schema");
        else
            x->setAttribute("schema", schema);
        OrblenProcessor p;
        p.setParameterWithGesture("reverb_b", 99.0f);
        load(p, blockOf(*x));
        EXPECT_EQ(plain(p, "clock"), want) << schema;
        EXPECT_EQ(plain(p, "reverb_b"), 55.0f) << "missing parameter takes its default";
    }
}

TEST(OrblenState, StateWithoutLatencyLoadsInImmediateModeAndStaysThatWay) {
    OrblenProcessor source;
    auto xml = xmlOf(source);
    xml->removeAttribute("latency_v1");
    OrblenProcessor p;
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(p.getLatencySamples(), 1280);
    load(p, blockOf(*xml));
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_FALSE(p.engine().order().load().queueMode());
    EXPECT_FALSE(xmlOf(p)->hasAttribute("latency_v1"));
    // A move sounds at once.
    EXPECT_TRUE(p.moveModule(module_index::kTime, -10));
    EXPECT_EQ(p.engine().order().load().sounding(), p.engine().order().load().queued());
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(p.getLatencySamples(), 0);
}

// The largest output sample of a block of silence after an impulse went
// through a long feedback delay and the state was loaded mid-stream.
float echoAfterLoading(const std::function<void(juce::XmlElement&)>& edit) {
    OrblenProcessor p;
    p.setParameterWithGesture("delay_on", 1);
    p.setParameterWithGesture("delay_a", 100);
    p.setParameterWithGesture("delay_b", 20);
    p.setParameterWithGesture("delay_c", 90);
    auto xml = xmlOf(p);
    edit(*xml);
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block) {
        buffer.clear();
        if (block == 0) buffer.setSample(0, 0, 1.0f);
        p.processBlock(buffer, midi);
    }
    load(p, blockOf(*xml));
    float largest = 0.0f;
    for (int block = 0; block < 4; ++block) {  // past the 1280-sample latency
        buffer.clear();
        p.processBlock(buffer, midi);
        largest = std::max(largest, buffer.getMagnitude(0, 0, 512));
    }
    return largest;
}

TEST(OrblenState, LoadResetsTheDspWhenTheLatencyModeOrTheSoundingOrderChanges) {
    // The same state again keeps the echoes ringing...
    EXPECT_GT(echoAfterLoading([](juce::XmlElement&) {}), 0.01f);
    // ...another sounding order in latency mode, or leaving latency mode,
    // starts the DSP over: the echoes are gone at the next block.
    EXPECT_EQ(echoAfterLoading([](juce::XmlElement& x) {
                  x.setAttribute("rackOrder", "delay,reverb,width,pan,volume,filter,mod,drive,crush,noise,time,compressor");
              }),
              0.0f);
    EXPECT_EQ(echoAfterLoading([](juce::XmlElement& x) { x.removeAttribute("latency_v1"); }), 0.0f);
    // A queued order does not change what sounds: no reset.
    EXPECT_GT(echoAfterLoading([](juce::XmlElement& x) {
                  x.setAttribute("pendingRackOrder", "delay,reverb,width,pan,volume,filter,mod,drive,crush,noise,time,compressor");
              }),
              0.01f);
}

TEST(OrblenState, QueuedArmedAndLegacyApplyOrders) {
    OrblenProcessor source;
    const auto base = xmlOf(source);
    const juce::String timeFirst = "time,reverb,delay,width,pan,volume,filter,mod,drive,crush,noise,compressor";
    struct Case {
        const char* name;
        const char* pending;
        const char* armed;
        bool applyPending;
        bool sounds;
    };
    for (const Case c : {Case{"pending only", "x", nullptr, false, false}, Case{"armed", "x", "x", false, true},
                         Case{"legacy apply flag", "x", nullptr, true, true}}) {
        auto x = std::make_unique<juce::XmlElement>(*base);
        x->setAttribute("pendingRackOrder", timeFirst);
        if (c.armed) x->setAttribute("armedRackOrder", timeFirst);
        if (c.applyPending) x->setAttribute("applyPendingOrder", "1");
        OrblenProcessor p;
        load(p, blockOf(*x));
        const OrderWord w = p.engine().order().load();
        EXPECT_EQ(p.getQueuedOrder()[0], module_index::kTime) << c.name;
        EXPECT_EQ(w.sounding() == w.queued(), c.sounds) << c.name;
        EXPECT_FALSE(w.armed()) << c.name;
        const auto saved = xmlOf(p);
        EXPECT_FALSE(saved->hasAttribute("applyPendingOrder"));
        EXPECT_EQ(saved->hasAttribute("pendingRackOrder"), !c.sounds) << c.name;
        EXPECT_EQ(saved->getStringAttribute(c.sounds ? "rackOrder" : "pendingRackOrder"), timeFirst) << c.name;
    }
}

TEST(OrblenState, FactoryPresetsLoad) {
    OrblenProcessor p;
    for (int i = 0; i < OrblenProcessor::kFactoryPresetCount; ++i) {
        EXPECT_TRUE(p.loadFactoryPreset(i)) << OrblenProcessor::factoryPresetName(i);
        EXPECT_FALSE(p.orderBusy());
    }
    EXPECT_STREQ(OrblenProcessor::factoryPresetName(11), "Signal Check (-12 dB)");

    ASSERT_TRUE(p.loadFactoryPreset(1));  // Room Bloom
    EXPECT_EQ(plain(p, "reverb_on"), 1.0f);
    EXPECT_NEAR(plain(p, "reverb_depth"), 28.0f, 1e-4f);
    EXPECT_NEAR(plain(p, "reverb_b"), 70.0f, 1e-4f);
    ASSERT_TRUE(p.loadFactoryPreset(4));  // Rhythm Gate: everything else back to defaults
    EXPECT_EQ(plain(p, "reverb_on"), 0.0f);
    EXPECT_EQ(plain(p, "step_4"), 0.0f);
    EXPECT_EQ(plain(p, "step_11"), 1.0f);
    EXPECT_EQ(plain(p, "cycle"), 3.0f);
    ASSERT_TRUE(p.loadFactoryPreset(8));  // Band Sweep
    EXPECT_EQ(plain(p, "filter_low_enabled"), 0.0f);
    EXPECT_NEAR(plain(p, "filter_mid_step_5"), 0.5f, 1e-6f);
    EXPECT_NEAR(plain(p, "filter_mid_step_16"), 0.96f, 1e-6f);
    EXPECT_NEAR(plain(p, "filter_mid_b"), 1.8f, 1e-4f);

    const auto before = stateOf(p);
    EXPECT_FALSE(p.loadFactoryPreset(12));
    EXPECT_FALSE(p.loadFactoryPreset(-1));
    EXPECT_EQ(stateOf(p), before);
}

// Every factory preset, as its settings are published: after loading it
// over another preset, each listed parameter has its value and every other
// parameter of the 1,385 its default; only "Reverse Bloom" reorders.
TEST(OrblenState, FactoryPresetsSetExactlyTheirSettings) {
    using Settings = std::vector<std::pair<juce::String, float>>;
    const std::vector<std::pair<const char*, Settings>> table = {
        {"Initialize", {}},
        {"Room Bloom", {{"reverb_on", 1}, {"reverb_depth", 28}, {"reverb_a", 42}, {"reverb_b", 70}}},
        {"Dub Ping-Pong", {{"delay_on", 1}, {"delay_depth", 18}, {"delay_mode", 3}, {"delay_c", 58}, {"cycle", 2}}},
        {"Stereo Drift",
         {{"width_on", 1}, {"width_depth", 50}, {"pan_on", 1}, {"pan_depth", 42}, {"width_a", 118}, {"width_b", 120},
          {"clock", 2}, {"rate", 0.32f}}},
        {"Rhythm Gate",
         {{"volume_on", 1}, {"volume_depth", 100}, {"cycle", 3}, {"step_1", 1}, {"step_2", 1}, {"step_3", 1},
          {"step_4", 0}, {"step_5", 0}, {"step_6", 0}, {"step_7", 1}, {"step_8", 1}, {"step_9", 1}, {"step_10", 0},
          {"step_11", 1}, {"step_12", 1}, {"step_13", 0}, {"step_14", 0}, {"step_15", 0}, {"step_16", 0}}},
        {"Liquid Circuit",
         {{"filter_on", 1}, {"filter_depth", 54}, {"mod_on", 1}, {"mod_depth", 46}, {"filter_a", 1400},
          {"filter_b", 3.5f}, {"mod_mode", 2}}},
        {"Signal Fray",
         {{"drive_on", 1}, {"drive_depth", 30}, {"crush_on", 1}, {"crush_depth", 20}, {"noise_on", 1},
          {"noise_depth", 30}, {"drive_a", 14}, {"crush_a", 7}, {"noise_mode", 1}}},
        {"Reverse Bloom",
         {{"time_on", 1}, {"time_depth", 25}, {"reverb_on", 1}, {"reverb_depth", 22}, {"time_mode", 2}, {"time_b", 280}}},
        {"Band Sweep",
         {{"filter_on", 1}, {"filter_multiband", 1}, {"filter_cross_low", 180}, {"filter_cross_high", 3600},
          {"filter_low_enabled", 0}, {"filter_mid_a", 900}, {"filter_mid_b", 1.8f}, {"filter_mid_depth", 40},
          {"filter_mid_curve", 1}, {"filter_mid_env_source", 1}, {"filter_mid_env_amount", 35}, {"filter_high_mode", 1},
          {"filter_high_a", 2800}, {"filter_mid_step_1", 1}, {"filter_mid_step_2", 0.96f}, {"filter_mid_step_3", 0.85f},
          {"filter_mid_step_4", 0.69f}, {"filter_mid_step_5", 0.5f}, {"filter_mid_step_6", 0.31f},
          {"filter_mid_step_7", 0.15f}, {"filter_mid_step_8", 0.04f}, {"filter_mid_step_9", 0},
          {"filter_mid_step_10", 0.04f}, {"filter_mid_step_11", 0.15f}, {"filter_mid_step_12", 0.31f},
          {"filter_mid_step_13", 0.5f}, {"filter_mid_step_14", 0.69f}, {"filter_mid_step_15", 0.85f},
          {"filter_mid_step_16", 0.96f}}},
        {"Formant Down", {{"time_on", 1}, {"time_a", 78}, {"time_d", -6}}},
        {"Key Pulse",
         {{"volume_on", 1}, {"volume_depth", 90}, {"volume_env_source", 2}, {"volume_env_amount", -55}, {"clock", 3},
          {"cycle", 2}}},
        {"Signal Check (-12 dB)", {{"volume_on", 1}, {"volume_a", -12}}},
    };
    ASSERT_EQ(static_cast<int>(table.size()), OrblenProcessor::kFactoryPresetCount);
    OrblenProcessor p;
    for (int i = 0; i < OrblenProcessor::kFactoryPresetCount; ++i) {
        const auto& [name, settings] = table[static_cast<std::size_t>(i)];
        EXPECT_STREQ(OrblenProcessor::factoryPresetName(i), name);
        ASSERT_TRUE(p.loadFactoryPreset((i + 7) % OrblenProcessor::kFactoryPresetCount));
        ASSERT_TRUE(p.loadFactoryPreset(i)) << name;
        int checked = 0;
        for (auto* parameter : p.getParameters()) {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ASSERT_NE(ranged, nullptr);
            float want = ranged->convertFrom0to1(ranged->getDefaultValue());
            for (const auto& [id, value] : settings)
                if (id == ranged->paramID) want = value;
            const float got = p.parameters().getRawParameterValue(ranged->paramID)->load();
            EXPECT_NEAR(got, want, 1e-4f * std::max(1.0f, std::abs(want))) << name << ": " << ranged->paramID;
            ++checked;
        }
        EXPECT_EQ(checked, 1385);
        const ModuleOrderArray order = p.getQueuedOrder();
        const ModuleOrderArray want = i == 7 ? ModuleOrderArray{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11} : identityOrder();
        EXPECT_EQ(order, want) << name;
    }
}

TEST(OrblenState, ReverseBloomOrderSoundsAtOnceOnlyInImmediateMode) {
    for (const bool latency : {false, true}) {
        OrblenProcessor p;
        if (!latency) {
            auto xml = xmlOf(p);
            xml->removeAttribute("latency_v1");
            load(p, blockOf(*xml));
        }
        p.prepareToPlay(48000.0, 256);
        ASSERT_TRUE(p.loadFactoryPreset(7));
        const OrderWord w = p.engine().order().load();
        EXPECT_EQ(p.getQueuedOrder()[0], module_index::kTime);
        EXPECT_EQ(w.sounding(), latency ? 0u : w.queued()) << latency;
        EXPECT_EQ(plain(p, "time_mode"), 2.0f);
    }
}

// Watches parameter changes during a preset load and asks for the state
// from inside the write, as a host might.
class StateDuringWrite : public juce::AudioProcessorListener {
public:
    explicit StateDuringWrite(OrblenProcessor& p) : p_(p) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {
        if (captured.getSize() == 0) p_.getStateInformation(captured);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::MemoryBlock captured;

private:
    OrblenProcessor& p_;
};

TEST(OrblenState, StateAskedDuringAPresetLoadIsTheStateFromBeforeIt) {
    OrblenProcessor p;
    p.setParameterWithGesture("drive_a", 21.0f);
    const auto before = stateOf(p);
    StateDuringWrite listener(p);
    p.addListener(&listener);
    ASSERT_TRUE(p.loadFactoryPreset(6));
    p.removeListener(&listener);
    EXPECT_EQ(listener.captured, before);
    EXPECT_NE(stateOf(p), before);
    EXPECT_NEAR(plain(p, "drive_a"), 14.0f, 1e-4f);
}

TEST(OrblenState, HostLoadWaitsForABusyOrderWordAndPresetsGiveUp) {
    OrblenProcessor source;
    source.setParameterWithGesture("pan_a", -40.0f);
    const auto saved = stateOf(source);

    OrblenProcessor p;
    {
        OrderBusyGuard holder(p.engine().order());
        EXPECT_FALSE(p.loadFactoryPreset(1));
        EXPECT_TRUE(p.orderBusy());
    }
    std::atomic<bool> held{false};
    std::thread t([&] {
        OrderBusyGuard holder(p.engine().order());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    while (!held) std::this_thread::yield();
    load(p, saved);
    t.join();
    EXPECT_NEAR(plain(p, "pan_a"), -40.0f, 1e-4f);
}

}  // namespace
}  // namespace vask::orblen
