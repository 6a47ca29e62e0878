// The pixel oracle over the LATTIS editor (testsupport/pixel_oracle.h): a
// whole instance with its real editor in an X11 child window of a private
// Xvfb with a window manager, attached as a host attaches it (hosting's
// PlugFrame and its run loop). The test drives a table of user actions
// (xdotool presses and keys on the editor's window, a host resize) and
// feeds deterministic audio through the processor on the test's own thread;
// after each action and each new block of display data the window as the X
// server holds it must equal a whole frame of the same state drawn afresh.
// The table runs as it is and again with the host, its server and window
// manager pinned to one core that a busy loop shares. Differing pictures
// land in <build>/pixel-oracle/. Skipped when Xvfb or openbox is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lattis/editor/tests/chord_and_kick.h"
#include "hosting/plug_frame.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/render/preset_panels.h"
#include "lattis/render/settings_panel.h"
#include "lattis/render/snapshot.h"
#include "platform/raster_canvas.h"
#include "platform/x11_window_system.h"
#include "testsupport/pixel_oracle.h"
#include "testsupport/quiet_child.h"

namespace {

namespace vp = vask::platform;
using vask::testing::OracleDisplay;

// The editor at its stored width (1120 pixels: one pixel a design unit).
constexpr int kOracleWidth = 1120, kOracleHeight = 776;

class LattisPixelOracle : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override {
        // Applied themes are stored in a private data folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "lattis-oracle-XXXXXX").string();
        dataFolder = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
        std::string why;
        if (!display.start(kOracleWidth, kOracleHeight, why)) GTEST_SKIP() << "no private display with a window manager: " << why;
        lattismodule::installEditorViewFactory(&vask::lattiseditor::createEditorView);
        linked = std::make_unique<lattis_test::LinkedInstance>();
        linked->signal = [this](float** main, float** key, std::int32_t n) { fill(main, key, n); };
        linked->start();
        // The host resizes its window first, then the view.
        frame->policy = [this](const Steinberg::ViewRect& r) -> std::optional<Steinberg::ViewRect> {
            if (!display.resizeHost(r.getWidth(), r.getHeight())) return std::nullopt;
            return r;
        };
        view = linked->controller().createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(frame.get()), Steinberg::kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(display.hostWindow())), "X11EmbedWindowID"),
                  Steinberg::kResultOk);
        if (GetParam()) {
            ASSERT_TRUE(busy.start({display.serverPid(), display.windowManagerPid()}, why)) << why;
        }
        subject = vask::testing::editorSubject(
            std::string("lattis") + (GetParam() ? "-busy-core" : ""), vp::X11WindowSystem::windowId(*editor().window()),
            [this] { return editor().window(); },
            [this](int ms) { frame->runLoop().runFor(static_cast<std::uint64_t>(ms)); },
            [this](vp::Canvas& canvas, vp::Window&) { editor().paintFrame(canvas); });
    }
    void TearDown() override {
        busy.stop();
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        if (linked) linked->stop();
        linked.reset();
        lattismodule::installEditorViewFactory(nullptr);
        ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        if (!dataFolder.empty()) std::filesystem::remove_all(dataFolder, ignored);
    }

    vask::lattiseditor::RackWindowsView& editor() { return *static_cast<vask::lattiseditor::RackWindowsView*>(view); }

    // A press (and release) at a design point of the editor.
    void click(float x, float y) {
        const vp::ISize size = editor().window()->size();
        const float sx = static_cast<float>(size.width) / kOracleWidth, sy = static_cast<float>(size.height) / kOracleHeight;
        ASSERT_TRUE(OracleDisplay::xdotool({"mousemove", "--window", std::to_string(subject.window),
                                            std::to_string(static_cast<int>(std::lround(x * sx))),
                                            std::to_string(static_cast<int>(std::lround(y * sy))), "click", "1"}));
        // The press is handled by the next passes of the host's loop.
        subject.run(60);
    }
    void click(const vask::lattisrender::Rect& r) { click(r.x + r.width / 2, r.y + r.height / 2); }
    // A drag from one design point by (dx, dy) pixels, in steps.
    void drag(float x, float y, int dx, int dy) {
        const std::string w = std::to_string(subject.window);
        std::vector<std::string> args{"mousemove", "--window", w, std::to_string(static_cast<int>(x)),
                                      std::to_string(static_cast<int>(y)), "mousedown", "1"};
        for (int k = 1; k <= 8; ++k) {
            args.insert(args.end(), {"mousemove", "--window", w, std::to_string(static_cast<int>(x) + dx * k / 8),
                                     std::to_string(static_cast<int>(y) + dy * k / 8), "sleep", "0.02"});
        }
        args.insert(args.end(), {"mouseup", "1"});
        ASSERT_TRUE(OracleDisplay::xdotool(args));
        subject.run(60);
    }
    void key(const char* name) {
        ASSERT_TRUE(OracleDisplay::xdotool({"key", "--window", std::to_string(subject.window), name}));
        subject.run(60);
    }
    // The host makes its window `width` wide (the editor's ratio) and resizes the view.
    void hostResize(int width) {
        Steinberg::ViewRect r{0, 0, width, static_cast<int>(std::lround(width * 776.0 / 1120.0))};
        ASSERT_TRUE(display.resizeHost(r.getWidth(), r.getHeight()));
        ASSERT_EQ(view->onSize(&r), Steinberg::kResultOk);
        subject.run(60);
        EXPECT_EQ(editor().window()->size().width, width);
    }
    // Audio through the processor, a block at a time, until the editor has
    // read a cut of at least `db` from it (at most two seconds of audio);
    // the cut read. After each block the host's loop runs until the editor
    // has polled that block's points, so the read-out is seen at the end of
    // every block whatever the machine's speed (a dip shorter than the
    // editor's refresh period was missed when polls and blocks fell apart).
    double feedUntilCut(double db) {
        double cut = 0;
        for (int b = 0; b < 375 && cut < db; ++b) {
            const std::uint64_t before = newestShownPoint();
            block();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            do subject.run(5);
            while (newestShownPoint() == before && std::chrono::steady_clock::now() < end);
            const std::string text = actualCut();
            cut = text.find(" dB cut") != std::string::npos ? std::atof(text.c_str()) : 0;
            if (newestShownPoint() == before) break;  // the editor stopped polling: no wait per block
        }
        return cut;
    }
    // The number of the newest scope point the editor shows (0: none).
    std::uint64_t newestShownPoint() {
        vask::lattisrender::Snapshot s;
        editor().composeSnapshot(s, linked->controller().parameters());
        return s.scope.count > 0 ? s.scope.points[s.scope.count - 1].point : 0;
    }
    // The status line the plot shows ("Receiving display data", ...).
    std::string displayStatus() {
        vask::lattisrender::Snapshot s;
        editor().composeSnapshot(s, linked->controller().parameters());
        return s.displayStatus;
    }
    // The actual cut read-out of the rail ("12.0 dB cut", "No data", ...).
    std::string actualCut() { return editor().conceptLabel(14, linked->controller().parameters()); }
    // `blocks` blocks of 256 samples of the signal through the processor.
    void feed(int blocks = 8) {
        for (int b = 0; b < blocks; ++b) block();
    }
    // One block of 256 samples, with the controller's values handed on to
    // the processor as a host hands on the edits it received.
    void block() {
        const auto values = linked->controller().parameters();
        std::vector<std::pair<int, float>> changes;
        for (int i = 0; i < 59; ++i)
            changes.push_back({i, vask::lattislab::Parameters::plain(i, values[static_cast<std::size_t>(i)])});
        linked->block(256, {}, changes);
    }

    void fill(float** main, float** key, std::int32_t n) {
        vask::lattiseditor::testsignal::fillChordAndKick(main, key, n, sample_);
    }

    OracleDisplay display;
    vask::testing::BusyCore busy;
    std::unique_ptr<lattis_test::LinkedInstance> linked;
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    Steinberg::IPlugView* view = nullptr;
    vask::testing::OracleSubject subject;
    std::int64_t sample_ = 0;
    std::filesystem::path dataFolder;
    // The history routes' frames (drawn straight in, moved) before a step.
    std::pair<std::uint64_t, std::uint64_t> routesBefore{};
};

using Step = vask::testing::OracleStep<LattisPixelOracle>;

TEST_P(LattisPixelOracle, EveryActionAndDataBlockShowsTheWholeFrame) {
    namespace settings = vask::settingspanel;
    using vask::lattiseditor::PanelKind;
    const auto panelIs = [](PanelKind kind) {
        return [kind](LattisPixelOracle& t) { EXPECT_EQ(t.editor().openPanel(), kind); };
    };
    const std::vector<Step> steps = {
        {"open", [](LattisPixelOracle&) {}, 2},
        {"kick", [](LattisPixelOracle& t) { t.click(189, 101); }, 1},
        {"live", [](LattisPixelOracle& t) { t.click(299, 101); }, 1},
        {"sync", [](LattisPixelOracle& t) { t.click(67, 101); }, 1},
        // The first knob of the rail (Depth) dragged up, then display data.
        {"depth-drag", [](LattisPixelOracle& t) { t.drag(vask::concept04::knobCentreX(0), vask::concept04::knobRowY, 0, -30); }, 2},
        {"settings-open",
         [&](LattisPixelOracle& t) {
             t.click(1067, 35);
             panelIs(PanelKind::settings)(t);
         },
         0},
        {"theme-page", [](LattisPixelOracle& t) { t.click(settings::row(settings::theme)); }, 0},
        {"theme-graphite", [](LattisPixelOracle& t) { t.click(settings::row(settings::cardGraphite)); }, 0},
        {"theme-beach", [](LattisPixelOracle& t) { t.click(settings::row(settings::cardBeach)); }, 0},
        {"theme-cream", [](LattisPixelOracle& t) { t.click(settings::row(settings::cardCream)); }, 0},
        {"theme-graphite-again", [](LattisPixelOracle& t) { t.click(settings::row(settings::cardGraphite)); }, 0},
        {"theme-apply", [](LattisPixelOracle& t) { t.click(settings::row(settings::apply)); }, 0},
        {"settings-close",
         [&](LattisPixelOracle& t) {
             t.key("Escape");
             panelIs(PanelKind::none)(t);
         },
         1},
        {"preset-browser",
         [&](LattisPixelOracle& t) {
             t.click(608, 35);
             panelIs(PanelKind::presets)(t);
         },
         0},
        {"preset-tight-eighth", [](LattisPixelOracle& t) { t.click(vask::compactpresets::row(1)); }, 0},
        {"tight-eighth-cut",
         [](LattisPixelOracle& t) {
             // The preset cuts 12 dB at the start of each eighth: the read-out follows.
             EXPECT_GE(t.feedUntilCut(11.95), 11.95) << t.actualCut();
         },
         2},
        {"resize-larger", [](LattisPixelOracle& t) { t.hostResize(1400); }, 1},
        {"resize-back", [](LattisPixelOracle& t) { t.hostResize(kOracleWidth); }, 1},
        {"wave-source-panel",
         [&](LattisPixelOracle& t) {
             t.click(1067, 35);
             t.click(settings::row(settings::waveform));
             panelIs(PanelKind::waveSource)(t);
         },
         0},
        {"wave-source-in-out", [](LattisPixelOracle& t) { t.click(vask::wavesourcepanel::rows(5)); }, 3},
        {"settings-over-waves",
         [&](LattisPixelOracle& t) {
             t.click(1067, 35);
             panelIs(PanelKind::settings)(t);
         },
         3},
        {"settings-close-over-waves",
         [&](LattisPixelOracle& t) {
             t.key("Escape");
             panelIs(PanelKind::none)(t);
         },
         3},
        // No display data for a while: the plot says the waves are the last data.
        {"data-stops",
         [](LattisPixelOracle& t) {
             t.subject.run(400);
             EXPECT_EQ(t.displayStatus(), "No recent display update; showing last data");
         },
         1},
    };
    vask::testing::lookAfterEachStep(*this, display, subject, steps, [this] { feed(); });
}

// The history at each span in KICK and LIVE (500 ms: single points, moved
// with the layer; 1 s and 2 s: bins that merge points, drawn straight into
// the window over the kept base) at 44.1, 48, 88.2 and 96 kHz, the host
// stopping the processor and setting it up again for each rate: after each
// change and each new block of display data the window equals a whole frame.
TEST_P(LattisPixelOracle, TheHistoryAtEverySpanAndRateShowsTheWholeFrame) {
    std::vector<std::string> names;  // the steps' names, kept for the table
    std::vector<Step> steps;
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        const std::string at = std::to_string(static_cast<int>(rate));
        names.push_back("rate-" + at);
        steps.push_back({nullptr,
                         [rate](LattisPixelOracle& t) {
                             t.linked->stop();
                             t.linked->setSampleRate(rate);
                             t.linked->start();
                             t.subject.run(60);
                         },
                         0});
        for (const bool live : {false, true}) {
            names.push_back(at + (live ? "-live" : "-kick"));
            steps.push_back({nullptr, [live](LattisPixelOracle& t) { t.click(live ? 299 : 189, 101); }, 0});
            for (const int row : {0, 1, 2}) {
                names.push_back(names.back().substr(0, at.size() + 5) + "-span-" + (row == 0 ? "500" : row == 1 ? "1000" : "2000"));
                steps.push_back({nullptr,
                                 [live, row](LattisPixelOracle& t) {
                                     t.routesBefore = {t.editor().historyDirectDraws(), t.editor().historyLayerScrolls()};
                                     t.editor().openHistoryPanel(!live, false);
                                     t.editor().chooseHistory(row);
                                     t.subject.run(60);
                                     // A whole span of audio, the editor polling meanwhile.
                                     const int blocks = (row == 0 ? 120 : row == 1 ? 220 : 420) * 2;
                                     for (int b = 0; b < blocks; b += 8) {
                                         t.feed(8);
                                         t.subject.run(2);
                                     }
                                 },
                                 3});
                // Its frames went the span's route: merged bins straight
                // into the window, single points moved with the layer.
                names.push_back(names.back() + "-route");
                steps.push_back({nullptr,
                                 [row](LattisPixelOracle& t) {
                                     if (row == 0) EXPECT_GT(t.editor().historyLayerScrolls(), t.routesBefore.second);
                                     else EXPECT_GT(t.editor().historyDirectDraws(), t.routesBefore.first);
                                 },
                                 0});
            }
        }
    }
    for (std::size_t k = 0; k < steps.size(); ++k) steps[k].name = names[k].c_str();
    vask::testing::lookAfterEachStep(*this, display, subject, steps, [this] { feed(); });
}

// The screen never shows a half-drawn frame: the settings panel open over
// live In + Out waves while display data streams in and the pointer moves
// over the panel's rows (a repaint for each row it enters), the window read
// again and again meanwhile. Frames follow one another closely, so on a
// busy core the server may still be copying one upload when the next frame
// begins: a frame drawn into memory the server is copying shows half-drawn.
TEST_P(LattisPixelOracle, TheScreenNeverShowsAHalfDrawnFrame) {
    namespace settings = vask::settingspanel;
    click(1067, 35);
    click(settings::row(settings::waveform));
    click(vask::wavesourcepanel::rows(5));
    click(1067, 35);
    ASSERT_EQ(editor().openPanel(), vask::lattiseditor::PanelKind::settings);
    // The pointer over the panel's rows, up and down, from a process of its own.
    std::vector<std::string> moves;
    for (int k = 0; k < 60; ++k)
        for (int row : {1, 2, 3, 4, 5, 6, 5, 4, 3, 2})
            moves.insert(moves.end(), {"mousemove", "--window", std::to_string(subject.window), "700",
                                       std::to_string(static_cast<int>(settings::row(row).y + 18)), "sleep", "0.01"});
    moves.insert(moves.begin(), "xdotool");
    vask::testing::FrameRecorder recorder;
    recorder.install(*editor().window());
    const pid_t pointer = vask::testing::spawnQuiet(moves);
    // Five seconds at least, and on until more than 20 pictures were read
    // (a loaded machine reads them slowly), 60 s at most.
    const vask::testing::TornFrames seen =
        vask::testing::watchForTornFrames(subject, recorder, "half-drawn", [&](const std::atomic<int>& pictures) {
            const auto start = std::chrono::steady_clock::now();
            for (auto now = start; now < start + std::chrono::seconds(60); now = std::chrono::steady_clock::now()) {
                if (now >= start + std::chrono::seconds(5) && pictures.load() > 20) break;
                feed(8);
                subject.run(1);
            }
        });
    if (pointer > 0) vask::testing::killChild(pointer);
    recorder.uninstall();
    EXPECT_EQ(seen.torn, 0) << seen.torn << " of " << seen.pictures << " pictures of the window showed a half-drawn frame (up to "
                            << seen.worst << " pixels of no finished frame); the first: " << seen.saved << "-*.png";
    EXPECT_GT(seen.pictures, 20);
}

INSTANTIATE_TEST_SUITE_P(Host, LattisPixelOracle, ::testing::Values(false, true), vask::testing::hostRunName);

}  // namespace
