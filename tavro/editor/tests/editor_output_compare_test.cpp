// The Output page's A/B compare over a whole TAVRO instance (processor and
// controller connected through our host, the editor in its plug-in view,
// headless): a reference WAV written here is loaded with the page's
// "Load WAV" button through the file picker, its name, length and waveform
// show in the Compare view, "Listen to B" and "Play" make the delivered
// output the reference's tone instead of the processed input, and "Listen
// to A" brings the processed input back. A malformed file given to
// "Replace WAV" is refused by the reader: the page says so and the previous
// reference stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "platform/recording_canvas.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/tests/playing_instance.h"
#include "tavro/editor/tests/reference_wav.h"
#include "testsupport/test_paths.h"

namespace {

namespace vp = vask::platform;
namespace ui = tavro::ui;

constexpr double kInputHz = 1000.0;
constexpr double kReferenceHz = 440.0;

// Energy of `samples` at `hz` (one DFT bin at 48 kHz).
double toneLevel(const std::vector<float>& samples, double hz) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
        re += samples[i] * std::cos(a);
        im += samples[i] * std::sin(a);
    }
    return std::hypot(re, im) * 2 / static_cast<double>(samples.size());
}

// The instance of these tests: a 1 kHz input tone (-20 dBFS), the page's
// controls clicked as the user does, the editor's paint log.
struct ComparePlayingInstance : tavro_editor_test::HeadlessPlayingTavro {
    ComparePlayingInstance() {
        tavro.signal = [](std::int32_t, float* in, std::int32_t frames, long first) {
            for (int i = 0; i < frames; ++i)
                in[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * kInputHz * (first + i) / 48000.0));
        };
    }
    bool start() { return tavro.start(); }
    // `blocks` blocks of the input tone; the delivered left channel is kept in `out`.
    bool play(int blocks, std::vector<float>* out = nullptr) { return tavro.play(blocks, out); }
    // Plays and ticks the editor until `done` holds; the deadline (30 s) is
    // generous for a machine whose cores are all busy, a passing wait ends
    // as soon as `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (!play(4)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(35));
            system().advance(40);
            if (done()) return true;
        }
        return false;
    }
    std::optional<ui::Control> control(std::u16string_view label) const { return tavro.control(label); }
    bool click(std::u16string_view label) {
        const auto c = control(label);
        if (!c) return false;
        const vp::RectF r = ui::controlDisplayRect(*c, editor().overlay() != ui::OverlayMode::None);
        system().manualClock().advanceMs(600);
        system().click(*tavro.view->editorWindow(), r.x + r.width / 2, r.y + r.height / 2);
        return true;
    }
    std::vector<std::string> paintLog() const {
        vp::RecordingCanvas rec;
        ui::Canvas canvas{&rec, 1.0f, nullptr};
        editor().paintAll(canvas);
        return rec.log();
    }
    std::vector<float> delivered(int blocks) {
        std::vector<float> out;
        play(blocks, &out);
        return out;
    }
};

bool anyLine(const std::vector<std::string>& log, std::string_view a, std::string_view b = {}) {
    for (const std::string& line : log)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

std::size_t countLines(const std::vector<std::string>& log, std::string_view a, std::string_view b) {
    std::size_t n = 0;
    for (const std::string& line : log) n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return n;
}

TEST(TavroOutputCompareInstance, AReferenceLoadedThroughThePageIsHeardAsB) {
    const std::filesystem::path folder = vask::testing::buildPath("tavro/output-compare-test");
    std::filesystem::create_directories(folder);
    const std::filesystem::path good = folder / "reference-440.wav";
    const std::filesystem::path broken = folder / "broken.wav";
    tavro_editor_test::writeReferenceWav(good, 2.0, [](std::uint32_t i) {
        return std::sin(2 * std::numbers::pi * kReferenceHz * i / 48000);
    });
    {
        // A RIFF/WAVE header whose format chunk claims 16 bytes and ends after 6.
        const char bytes[] = {'R', 'I', 'F', 'F', 18, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0x2C};
        std::ofstream(broken, std::ios::binary).write(bytes, sizeof bytes);
    }

    ComparePlayingInstance inst;
    ASSERT_TRUE(inst.attach());
    ASSERT_TRUE(inst.start());
    ASSERT_TRUE(inst.play(2));
    ui::EditorWindow& editor = inst.editor();
    editor.showStage(ui::PageKind::Output, false);
    ASSERT_TRUE(inst.click(u"Compare"));
    ASSERT_EQ(editor.state().meterView, ui::kMeterCompare);

    // B becomes the WAV reference (what the "B source" menu asks), compare on, gain match off.
    editor.requestMonitorSource({1, 0, 1, 0});
    ASSERT_TRUE(inst.pumpUntil([&] {
        const auto& m = editor.telemetry().playback.monitor;
        return m[0] && !m[1] && m[2] && !m[3] && !editor.state().monitoringChangePending;
    }));
    EXPECT_TRUE(anyLine(inst.paintLog(), "drawText \"Load a WAV to compare\""));

    // "Load WAV" through the picker.
    std::string picked = good.string();
    inst.system().pickerResponder = [&picked](const vp::PickRequest&) {
        return vp::PickResult{vp::PickStatus::Ok, picked};
    };
    ASSERT_TRUE(inst.click(u"Load WAV"));
    EXPECT_TRUE(editor.wavMessage().empty());
    ASSERT_TRUE(inst.pumpUntil([&] {
        const auto& p = editor.telemetry().playback;
        return p.flags[3] && !p.flags[0] && p.referenceStatus != 1 && p.duration > 1.9;
    }));
    const auto& playback = editor.telemetry().playback;
    EXPECT_NEAR(playback.duration, 2.0, 0.01);
    const std::u16string name(playback.name.data());
    EXPECT_FALSE(name.empty());
    inst.system().advance(120);  // the wait after the load runs out
    ASSERT_TRUE(inst.pumpUntil([&] { return !editor.telemetry().playback.flags[0]; }));
    auto log = inst.paintLog();
    EXPECT_TRUE(anyLine(log, "drawText \"Ready to play\""));
    EXPECT_TRUE(anyLine(log, "drawText \"/  0:02.0\""));
    EXPECT_TRUE(anyLine(log, "drawText \"" + std::string(name.begin(), name.end()) + "\""));
    EXPECT_GE(countLines(log, "width=5", "drawLine"), 120u);  // the waveform's columns

    // A: the processed input tone.
    std::vector<float> a = inst.delivered(20);
    EXPECT_GT(toneLevel(a, kInputHz), 0.05);
    EXPECT_LT(toneLevel(a, kReferenceHz), 0.005);

    // Listen to B and play: the reference tone replaces the input.
    ASSERT_TRUE(inst.click(u"Listen to B"));
    ASSERT_TRUE(inst.pumpUntil([&] {
        return editor.telemetry().playback.monitor[1] && !editor.state().monitoringChangePending;
    }));
    ASSERT_TRUE(inst.click(u"Play"));
    ASSERT_TRUE(inst.pumpUntil([&] {
        const auto& p = editor.telemetry().playback;
        return p.flags[1] && p.flags[5] && p.effectiveAlternate == 1;
    }));
    // "Loop off" turns looping on (once the wait after "Play" ran out).
    inst.system().advance(120);
    ASSERT_TRUE(inst.click(u"Loop off"));
    ASSERT_TRUE(inst.pumpUntil([&] { return editor.telemetry().playback.flags[2]; }));
    EXPECT_TRUE(inst.control(u"Loop on").has_value());
    std::vector<float> b = inst.delivered(20);
    EXPECT_GT(toneLevel(b, kReferenceHz), 0.3);
    EXPECT_LT(toneLevel(b, kInputHz), 0.005);
    ASSERT_TRUE(inst.pumpUntil([&] { return editor.telemetry().playback.seconds > 0.2; }));
    inst.system().advance(120);  // the wait after the last command runs out
    log = inst.paintLog();
    EXPECT_TRUE(anyLine(log, "drawText \"Listening\"", "#FFA2E2C2"));
    EXPECT_TRUE(anyLine(log, "drawText \"WAV playing\""));
    EXPECT_TRUE(anyLine(log, "width=5", "#FFA2E2C2"));  // the columns in the listening colour

    // The page as the user sees it.
    {
        vp::Window& window = *inst.tavro.view->editorWindow();
        window.invalidate();
        window.update();
        const std::filesystem::path shots = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(shots);
        EXPECT_TRUE(vp::savePng(window.backBuffer().view(), (shots / "tavro-editor-output-compare-b.png").string()));
    }

    // Back to A.
    ASSERT_TRUE(inst.click(u"Listen to A"));
    ASSERT_TRUE(inst.pumpUntil([&] { return !editor.telemetry().playback.flags[5]; }));
    inst.play(4);
    a = inst.delivered(20);
    EXPECT_GT(toneLevel(a, kInputHz), 0.05);
    EXPECT_LT(toneLevel(a, kReferenceHz), 0.005);

    // A malformed file through "Replace WAV" (the Advanced row): refused, the previous reference kept.
    editor.setOverlayMode(ui::OverlayMode::Advanced);
    picked = broken.string();
    ASSERT_TRUE(inst.click(u"Replace WAV"));
    ASSERT_TRUE(inst.pumpUntil([&] { return editor.telemetry().playback.referenceStatus == 3; }));
    EXPECT_TRUE(editor.telemetry().playback.flags[3]);
    EXPECT_EQ(std::u16string(editor.telemetry().playback.name.data()), name);
    EXPECT_NEAR(editor.telemetry().playback.duration, 2.0, 0.01);
    inst.system().advance(120);
    editor.setOverlayMode(ui::OverlayMode::None);
    EXPECT_TRUE(anyLine(inst.paintLog(), "drawText \"Replacement failed \xC2\xB7 Previous WAV kept\""));
}

}  // namespace
