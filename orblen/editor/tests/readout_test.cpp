// The effect read-out's texts per module and setting, its binding rules and
// its size limits.
#include "orblen/editor/editor_text.h"
#include "orblen/editor/tests/editor_probe.h"

namespace vask::orblen {
namespace {

using testing::EditorRig;
using Rows = std::vector<std::pair<std::string, std::string>>;

Rows rowsOf(const EffectReadout& r) {
    Rows out;
    for (const auto& row : r.rows()) out.emplace_back(row.label.toStdString(), row.value.toStdString());
    return out;
}

struct ReadoutCase {
    const char* name;
    int module, band;
    std::vector<std::pair<const char*, float>> settings;
    const char* title;
    Rows rows;
};

TEST(EffectReadout, RowsPerModuleAndSetting) {
    const ReadoutCase cases[] = {
        {"reverb defaults", 0, -1, {}, "", {{"Nominal RT60", "2.01 s"}, {"Pre-delay", "20 ms"}, {"Damping", "50%"}, {"Base mix", "30%"}}},
        {"reverb pre-delay 7.5 ms", 0, -1, {{"reverb_d", 7.5f}}, "", {{"Nominal RT60", "2.01 s"}, {"Pre-delay", "7.5 ms"}, {"Damping", "50%"}, {"Base mix", "30%"}}},
        {"reverb pre-delay 0", 0, -1, {{"reverb_d", 0.0f}}, "", {{"Nominal RT60", "2.01 s"}, {"Pre-delay", "0 ms"}, {"Damping", "50%"}, {"Base mix", "30%"}}},
        {"delay free", 1, -1, {{"delay_b", 7.26f}}, "Echo timing",
         {{"Repeat interval", "7.3 ms"}, {"Mode", "Free Stereo"}, {"Base mix", "32%"}, {"Feedback", "45%"}, {"Tone", "65%"}}},
        {"delay sync before any block", 1, -1, {{"delay_mode", 2}}, "Echo timing",
         {{"Synced repeat", "Awaiting timing"}, {"Mode", "Sync Stereo"}, {"Base mix", "32%"}, {"Feedback", "45%"}, {"Tone", "65%"}}},
        {"width", 2, -1, {}, "Stereo spread", {{"Set width", "100%"}, {"Mono below", "Off"}}},
        {"width mono below 300", 2, -1, {{"width_b", 300}}, "Stereo spread", {{"Set width", "100%"}, {"Mono below", "300 Hz"}}},
        {"width mono below 12 (low band)", 2, 0, {{"width_low_b", 12.0f}}, "Stereo spread", {{"Set width", "100%"}, {"Mono below", "12.00 Hz"}}},
        {"width mono below 180", 2, -1, {{"width_b", 180}}, "Stereo spread", {{"Set width", "100%"}, {"Mono below", "180 Hz"}}},
        {"pan centre", 3, -1, {{"pan_a", 0.04f}}, "Stereo position", {{"Set position", "Center"}, {"Routing", "Balance"}}},
        {"pan left, stereo pan", 3, -1, {{"pan_a", -35}, {"pan_mode", 1}}, "Stereo position",
         {{"Set position", "35% left"}, {"Routing", "Stereo Pan"}}},
        {"volume", 4, -1, {{"volume_a", -18}}, "Gain setting", {{"Gain", "-18.00 dB"}}},
        {"filter", 5, -1, {}, "Filter settings",
         {{"Mode", "Low Pass"}, {"Cutoff", "6.50 kHz"}, {"Resonance", "0.71"}, {"Mix", "100%"}}},
        {"crush", 8, -1, {}, "Digital reduction", {{"Bits", "10 bits"}, {"Sample Rate", "12.00 kHz"}, {"Mix", "65%"}}},
        {"compressor", 11, -1, {}, "Dynamics settings",
         {{"Threshold", "-18.00 dB"}, {"Ratio", "3.00:1"}, {"Attack", "12 ms"}, {"Release", "120 ms"}}},
        {"time, pitch", 10, -1, {}, "Playback settings",
         {{"Mode", "Pitch"}, {"Mix", "50%"}, {"Window", "160 ms"}, {"Shift", "0.00 st"}, {"Formant", "0.00 st"}}},
        {"time, reverse", 10, -1, {{"time_mode", 2}}, "Playback settings", {{"Mode", "Reverse"}, {"Mix", "50%"}, {"Window", "160 ms"}}},
        {"time, tape (high band)", 10, 2, {{"time_high_mode", 3}}, "Playback settings",
         {{"Mode", "Tape"}, {"Mix", "50%"}, {"Window", "160 ms"}, {"Shift", "0.00 st"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        for (const auto& [id, value] : c.settings) rig.set(id, value);
        auto& readout = rig.probe().readout();
        readout.setModule(c.module, c.band, juce::Colours::white);
        EXPECT_EQ(readout.title(), c.title);
        EXPECT_EQ(rowsOf(readout), c.rows);
    }
}

// The number rules (the width's range ends at 300 Hz, so kHz shows here).
TEST(EffectReadout, NumberTexts) {
    EXPECT_EQ(frequencyText(1500.0), "1.50 kHz");
    EXPECT_EQ(frequencyText(12.5), "12.50 Hz");
    EXPECT_EQ(frequencyText(180.0), "180 Hz");
    EXPECT_EQ(frequencyText(999.6), "1000 Hz");
    EXPECT_EQ(millisecondsText(7.5), "7.5");
    EXPECT_EQ(millisecondsText(20.0), "20");
    EXPECT_EQ(millisecondsText(0.0), "0");
    EXPECT_EQ(millisecondsText(9.96), "10.0");
    EXPECT_EQ(fixedText(2.5, 0), "3");
    EXPECT_EQ(fixedText(-2.5, 0), "-3");
    EXPECT_EQ(fixedText(0.707, 2), "0.71");
    EXPECT_EQ(dbfsText(-119.9f), minusInfinity() + " dBFS");
    EXPECT_EQ(dbfsText(-12.34f), "-12.3 dBFS");
}

// In a sync mode the delay shows the processor's tempo cycle once a block ran.
TEST(EffectReadout, SyncedDelayShowsTheTempoCycle) {
    EditorRig rig;
    rig.set("delay_mode", 3);
    rig.set("cycle", 3);  // 1/2 at 120 BPM: 1000 ms
    auto& readout = rig.probe().readout();
    readout.setModule(1, -1, juce::Colours::white);
    EXPECT_EQ(rowsOf(readout)[0], (std::pair<std::string, std::string>{"Synced repeat", "Awaiting timing"}));
    rig.process(1);
    EXPECT_EQ(rowsOf(readout)[0], (std::pair<std::string, std::string>{"Synced repeat", "1000 ms"}));
}

// Out-of-range modules and bands change nothing; a new colour alone repaints.
TEST(EffectReadout, SetModuleIgnoresOutOfRangeArguments) {
    EditorRig rig;
    auto& readout = rig.probe().readout();
    readout.setModule(3, 1, juce::Colours::red);
    readout.setModule(12, -1, juce::Colours::blue);
    readout.setModule(2, 3, juce::Colours::blue);
    readout.setModule(-1, 0, juce::Colours::blue);
    EXPECT_EQ(readout.module(), 3);
    EXPECT_EQ(readout.band(), 1);
    EXPECT_EQ(readout.colour(), juce::Colours::red);
    EXPECT_EQ(readout.getTitle(), "Pan settings");
    readout.setModule(3, 1, juce::Colours::green);
    EXPECT_EQ(readout.colour(), juce::Colours::green);
    EXPECT_EQ(readout.getComponentID(), "effect-display");
    bool self = true, children = true;
    readout.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
}

// Narrower than 240 or lower than 54 pixels: nothing is drawn.
TEST(EffectReadout, TooSmallDrawsNothing) {
    EditorRig rig;
    auto& readout = rig.probe().readout();
    for (const auto& [w, h, drawn] : {std::tuple{239, 200, false}, std::tuple{240, 53, false}, std::tuple{240, 54, true}}) {
        readout.setBounds(0, 0, w, h);
        const juce::Image image = readout.createComponentSnapshot(readout.getLocalBounds());
        EXPECT_EQ(!testing::uniform(image), drawn) << w << "x" << h;
    }
}

}  // namespace
}  // namespace vask::orblen
