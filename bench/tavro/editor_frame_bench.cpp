// TAVRO's editor window on the headless window system:
//  - TavroEditorFrame/<scale x 10>: one whole frame composed into the
//    window's back buffer at 1120 x 680 (scale 10) and at 1.5x, 1680 x 1020
//    (scale 15), as a repaint after a change draws it. What the frame holds
//    today: background, header through its layer bitmap, page background,
//    bottom bar with the grip, the sample-rate readout and the frame line
//    (the page painters and controls are not built yet).
//  - TavroEditorIdleTick: one 33 ms tick when nothing changed (the
//    controller's telemetry pulled and compared, no repaint); counter
//    `core_percent` is the share of a core at 30 ticks a second.
//  - TavroEditorEqFrame/<scale x 10>: the EQ page with six bands of
//    different shapes, input and output traces at 48 kHz (a fake Host whose
//    modeled curve is the DSP's response maths): a repaint with nothing
//    changed (grid layer, band curves and their composite reused).
//  - TavroEditorEqFrameAfterEdit/<scale x 10>: the same while the selected
//    band's gain and the spectra change every frame (tick, response sampled
//    anew, the band's curve and the trace paths rebuilt): the repaint as the
//    window draws it (only what differs from the frame shown).
//  - TavroEditorEqEditOnly/<scale x 10>: the selected band's gain changed
//    every frame while the spectra stand still: the traces under what the
//    edit moved are drawn again.
//  - TavroEditorEqNewSpectra/<scale x 10>: new spectra only (no edit): the
//    tick and the repaint of what the traces changed; `core_percent` at 30
//    spectra a second.
//  - TavroEditorEqRepaintUnchanged/<scale x 10>: a repaint asked for with
//    nothing changed (the frame looked at through a DigestCanvas, nothing
//    drawn). The whole-frame cases forget the frame shown before each paint.
//  - TavroEditorEqIdleTick: the 33 ms tick on that EQ page when nothing
//    changed; `core_percent` as above.
//  - TavroEditorPageFrame/<page>/<scale x 10>: one whole frame of every page
//    of the editor and every overlay over a page (rack strip, add-module
//    popup, advanced row) over the demo host with every stage on, at 1x
//    and 1.5x (a table of pages below); the overlays over the EQ page with
//    only the EQ in the rack (eq+rack, eq+addmodule, eq+advanced).
//  - TavroEditorPageIdleTick/<page>: the 33 ms tick on that page when
//    nothing changed; `core_percent` as above.
//  - TavroEditorPageLive/<page>: 33 ms of the window's clock (the tick and
//    the repaint it brings) while audio runs: every tick new meter and
//    detector readings (levels, gain
//    reductions, detector levels, correlation, clip peaks, spectra), painted
//    as the window paints (only what differs from the frame shown);
//    `core_percent` is the share of a core at 30 ticks a second,
//    `drawn_percent` the share of the window's pixels sent to the screen
//    per tick.
//  - TavroEditorEqUnderDialog/<hides>: TavroEditorPageLive/eq with a
//    modeless dialog the size of the session browser open over the editor
//    (centred, as it opens): <hides> 1 when the window system says the
//    dialog hides what lies under it (X11, once mapped), 0 when not.
//  - TavroSessionBrowserLive/<bands>: the session browser comparing this
//    instance with another: every 100 ms refresh new levels in <bands> of
//    the 28 bands of both curves (28: music) and the repaint it brings;
//    `core_percent` at 10 refreshes a second, `drawn_percent` the share of
//    the dialog's pixels sent to the screen per refresh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/curve_device.h"
#include "platform/headless_window_system.h"
#include "tavro/controller/controller.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/session_browser.h"
#include "tavro/editor/tests/dialog_host.h"
#include "tavro/editor/tests/eq_demo_host.h"

namespace {

namespace vp = vask::platform;

struct OpenEditor {
    explicit OpenEditor(vp::ISize size) {
        controller = new tavro::vst3::Controller();
        tavro::ui::ViewCallbacks callbacks;
        window = tavro::ui::editorWindowServices()->createEditorWindow(
            system, vp::HeadlessWindowSystem::kHostWindow, size, controller, u"0.5.0", callbacks);
        editor = window ? tavro::ui::EditorWindow::of(*window) : nullptr;
    }
    ~OpenEditor() {
        if (window) window->destroy();
        window.reset();
        controller->release();
    }
    vp::HeadlessWindowSystem system;
    tavro::vst3::Controller* controller = nullptr;
    std::unique_ptr<vp::Window> window;
    tavro::ui::EditorWindow* editor = nullptr;
};

// Paints whole frames for as long as the benchmark runs.
// (A repaint draws only what differs from the frame shown: forgetting the
// shown frame makes it whole.)
void paintWholeFrames(benchmark::State& state, vp::Window& window, tavro::ui::EditorWindow& editor) {
    for (auto _ : state) {
        editor.forgetShownFrame();
        window.invalidate();
        window.update();
    }
    benchmark::DoNotOptimize(window.backBuffer().view().pixels);
}

// Runs the 33 ms tick with nothing changed; fails when a tick asks for a
// repaint. core_percent: seconds per tick x 30 ticks a second x 100.
void runIdleTicks(benchmark::State& state, vp::Window& window, tavro::ui::EditorWindow& editor) {
    window.update();
    const std::uint64_t framesBefore = editor.framesPainted();
    for (auto _ : state) editor.timer(window, tavro::ui::kTickTimerId);
    if (editor.framesPainted() != framesBefore || window.invalidArea().width > 0)
        state.SkipWithError("an idle tick asked for a repaint");
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 3000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void TavroEditorFrame(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    OpenEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor) {
        state.SkipWithError("no editor window");
        return;
    }
    open.window->invalidate();
    open.window->update();  // the first frame builds the header layer
    paintWholeFrames(state, *open.window, *open.editor);
}
BENCHMARK(TavroEditorFrame)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

void TavroEditorIdleTick(benchmark::State& state) {
    OpenEditor open({1120, 680});
    if (!open.editor) {
        state.SkipWithError("no editor window");
        return;
    }
    runIdleTicks(state, *open.window, *open.editor);
}
BENCHMARK(TavroEditorIdleTick)->Unit(benchmark::kMicrosecond);

// An editor on the EQ page over the demo EQ.
struct DemoEqEditor {
    explicit DemoEqEditor(vp::ISize size) {
        tavro::ui::testing::setUpDemoEq(host);
        window = tavro::ui::editorWindowServices()->createEditorWindow(
            system, vp::HeadlessWindowSystem::kHostWindow, size, &host, u"0.5.0", {});
        editor = window ? tavro::ui::EditorWindow::of(*window) : nullptr;
        if (editor) {
            system.advance(200);
            editor->eqPage().selectBand(3, false, false);
            window->invalidate();
            window->update();
        }
    }
    ~DemoEqEditor() {
        if (window && window->alive()) window->destroy();
    }
    vp::HeadlessWindowSystem system;
    tavro::ui::testing::FakeHost host;
    std::unique_ptr<vp::Window> window;
    tavro::ui::EditorWindow* editor = nullptr;
};

void TavroEditorEqFrame(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    DemoEqEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    paintWholeFrames(state, *open.window, *open.editor);
}
BENCHMARK(TavroEditorEqFrame)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

// A repaint asked for with nothing changed: the frame looked at, nothing drawn.
void TavroEditorEqRepaintUnchanged(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    DemoEqEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    for (auto _ : state) {
        open.window->invalidate();
        open.window->update();
    }
}
BENCHMARK(TavroEditorEqRepaintUnchanged)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

// The same with the curve layer refusing every frame: the curves drawn by the canvas alone.
void TavroEditorEqFrameCanvasOnly(benchmark::State& state) {
    DemoEqEditor open({1120, 680});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    auto device = std::make_unique<vp::FaultyCurveDevice>();
    device->faults.createTargets = 1 << 30;
    open.editor->useCurveLayer(std::make_unique<tavro::ui::GpuCurveLayer>(std::move(device)));
    paintWholeFrames(state, *open.window, *open.editor);
}
BENCHMARK(TavroEditorEqFrameCanvasOnly)->Unit(benchmark::kMillisecond);

// The selected band's gain changed every frame, with new spectra beside it
// or not: the tick and the repaint of what moved.
void editFrames(benchmark::State& state, bool newSpectra) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    DemoEqEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    const std::uint32_t gain = tavro::ui::testing::demoBandId(3, 4);
    const std::uint64_t before = open.editor->framesPainted();
    int step = 0;
    for (auto _ : state) {
        ++step;
        open.host.setPlain(gain, 2.0 + 0.25 * (step % 16));
        if (newSpectra) {
            tavro::ui::testing::fillDemoSpectrum(open.host.telemetry.pre, 0.1 * (step % 16));
            tavro::ui::testing::fillDemoSpectrum(open.host.telemetry.post, 2.0 + 0.1 * (step % 16));
        }
        open.editor->timer(*open.window, tavro::ui::kTickTimerId);
        open.window->update();
    }
    if (open.editor->framesPainted() - before < static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("an edit did not repaint");
}

void TavroEditorEqFrameAfterEdit(benchmark::State& state) { editFrames(state, true); }
BENCHMARK(TavroEditorEqFrameAfterEdit)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

// The selected band's gain changed every frame while the spectra stand
// still (a band dragged with the analyzer frozen or the audio stopped): the
// tick and the repaint of what the edit moved, the traces under it drawn again.
void TavroEditorEqEditOnly(benchmark::State& state) { editFrames(state, false); }
BENCHMARK(TavroEditorEqEditOnly)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

// New spectra only (the analyzer running with audio, no edit): the tick and
// the repaint of what the traces changed. core_percent at 30 spectra a second.
void TavroEditorEqNewSpectra(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    DemoEqEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    const std::uint64_t before = open.editor->framesPainted();
    int step = 0;
    for (auto _ : state) {
        ++step;
        tavro::ui::testing::fillDemoSpectrum(open.host.telemetry.pre, 0.1 * (step % 16));
        tavro::ui::testing::fillDemoSpectrum(open.host.telemetry.post, 2.0 + 0.1 * (step % 16));
        open.editor->timer(*open.window, tavro::ui::kTickTimerId);
        open.window->update();
    }
    if (open.editor->framesPainted() - before < static_cast<std::uint64_t>(state.iterations()))
        state.SkipWithError("new spectra did not repaint");
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 3000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TavroEditorEqNewSpectra)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

void TavroEditorEqIdleTick(benchmark::State& state) {
    DemoEqEditor open({1120, 680});
    if (!open.editor || open.editor->page() != tavro::ui::PageKind::Eq) {
        state.SkipWithError("no EQ page");
        return;
    }
    open.system.advance(200);
    runIdleTicks(state, *open.window, *open.editor);
}
BENCHMARK(TavroEditorEqIdleTick)->Unit(benchmark::kMicrosecond);

// Every page and overlay of the editor: a table, one benchmark per row and scale.
struct PageCase {
    const char* name;
    tavro::ui::PageKind page;
    tavro::ui::OverlayMode overlay;
};
constexpr PageCase kPageCases[] = {
    {"dehum", tavro::ui::PageKind::DeHum, tavro::ui::OverlayMode::None},
    {"noise", tavro::ui::PageKind::NoiseReduction, tavro::ui::OverlayMode::None},
    {"eq", tavro::ui::PageKind::Eq, tavro::ui::OverlayMode::None},
    {"gate", tavro::ui::PageKind::Gate, tavro::ui::OverlayMode::None},
    {"trackcomp", tavro::ui::PageKind::TrackComp, tavro::ui::OverlayMode::None},
    {"deesser", tavro::ui::PageKind::DeEsser, tavro::ui::OverlayMode::None},
    {"multiband", tavro::ui::PageKind::Multiband, tavro::ui::OverlayMode::None},
    {"glue", tavro::ui::PageKind::Glue, tavro::ui::OverlayMode::None},
    {"smooth", tavro::ui::PageKind::Smooth, tavro::ui::OverlayMode::None},
    {"transient", tavro::ui::PageKind::Transient, tavro::ui::OverlayMode::None},
    {"clip", tavro::ui::PageKind::Clip, tavro::ui::OverlayMode::None},
    {"output", tavro::ui::PageKind::Output, tavro::ui::OverlayMode::None},
    {"utility", tavro::ui::PageKind::Utility, tavro::ui::OverlayMode::None},
    {"gate+rack", tavro::ui::PageKind::Gate, tavro::ui::OverlayMode::Rack},
    {"gate+addmodule", tavro::ui::PageKind::Gate, tavro::ui::OverlayMode::AddModule},
    {"output+advanced", tavro::ui::PageKind::Output, tavro::ui::OverlayMode::Advanced},
    {"multiband+advanced", tavro::ui::PageKind::Multiband, tavro::ui::OverlayMode::Advanced},
    {"eq+rack", tavro::ui::PageKind::Eq, tavro::ui::OverlayMode::Rack},
    {"eq+addmodule", tavro::ui::PageKind::Eq, tavro::ui::OverlayMode::AddModule},
    {"eq+advanced", tavro::ui::PageKind::Eq, tavro::ui::OverlayMode::Advanced},
};

// The demo EQ with every stage on and the page (and overlay) of `c` shown;
// an overlay over the EQ page with only the EQ in the rack (as a new
// instance opens: the rack strip's one tile, the add-module popup's whole
// list).
struct PageEditor : DemoEqEditor {
    PageEditor(vp::ISize size, const PageCase& c) : DemoEqEditor(size) {
        if (!editor) return;
        if (c.page != tavro::ui::PageKind::Eq || c.overlay == tavro::ui::OverlayMode::None)
            for (const std::uint32_t enable : tavro::ui::kStageEnableIds) host.setPlain(enable, 1);
        editor->showStage(c.page, true);
        if (c.overlay != tavro::ui::OverlayMode::None) editor->setOverlayMode(c.overlay);
        system.advance(200);
        window->invalidate();
        window->update();
    }
    bool showing(const PageCase& c) const {
        return editor && editor->page() == c.page && editor->overlay() == c.overlay;
    }
};

void TavroEditorPageFrame(benchmark::State& state, const PageCase& c, int scale10) {
    const double scale = static_cast<double>(scale10) / 10.0;
    PageEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)}, c);
    if (!open.showing(c)) {
        state.SkipWithError("the page did not open");
        return;
    }
    paintWholeFrames(state, *open.window, *open.editor);
}

void TavroEditorPageIdleTick(benchmark::State& state, const PageCase& c) {
    PageEditor open({1120, 680}, c);
    if (!open.showing(c)) {
        state.SkipWithError("the page did not open");
        return;
    }
    open.system.advance(200);
    open.window->update();
    runIdleTicks(state, *open.window, *open.editor);
}

// New readings of everything a page may show, moving with `step`.
void moveReadings(tavro::ui::TelemetrySnapshot& t, int step) {
    const auto wave = [step](float period, float lo, float hi) {
        return lo + (hi - lo) * 0.5f * (1.0f + std::sin(static_cast<float>(step) * 6.2831853f / period));
    };
    for (std::size_t i = 0; i < 4; ++i) t.scalars[i] = wave(17.0f + static_cast<float>(i), -30.0f, -6.0f);
    t.scalars[4] = wave(23.0f, -2.0f, 2.0f);
    t.scalars[5] = wave(19.0f, -6.0f, 0.0f);
    t.trackReductionDb = wave(13.0f, -9.0f, 0.0f);
    t.trackDetectorDb = wave(11.0f, -40.0f, -8.0f);
    t.gateReductionDb = wave(14.0f, -30.0f, 0.0f);
    t.gateDetectorDb = wave(12.0f, -60.0f, -10.0f);
    t.deEsserReductionDb = wave(15.0f, -8.0f, 0.0f);
    t.transientGainDb = wave(9.0f, -6.0f, 6.0f);
    for (std::size_t i = 0; i < 3; ++i) t.multibandGainDb[i] = wave(10.0f + static_cast<float>(i), -9.0f, 0.0f);
    t.clipInputPeakDb = wave(16.0f, -12.0f, 3.0f);
    t.clipOutputPeakDb = wave(16.0f, -12.0f, 0.0f);
    t.finishReductionDb = wave(18.0f, -4.0f, 0.0f);
    t.outputCorrelation = wave(21.0f, 0.2f, 0.9f);
    for (std::size_t i = 0; i < t.bandDetectorDb.size(); ++i) t.bandDetectorDb[i] = wave(20.0f, -40.0f, -10.0f);
    tavro::ui::testing::fillDemoSpectrum(t.pre, 0.1 * (step % 16));
    tavro::ui::testing::fillDemoSpectrum(t.post, 2.0 + 0.1 * (step % 16));
    ++t.sequence;
}

// Live ticks of an open editor: each moves the readings and lets the tick
// timer fire and the window paint; reports the share of a core per 33 ms
// tick and the share of the window's pixels sent to the screen.
void runLiveTicks(benchmark::State& state, PageEditor& open) {
    int step = 0;
    double drawn = 0;
    for (auto _ : state) {
        moveReadings(open.host.telemetry, ++step);
        open.system.advance(tavro::ui::kTickPeriodMs);  // the tick timer fires, the window paints
        // What went to the screen: each part shown by itself, else the one area.
        const std::vector<vp::IRect> parts = open.system.lastPresentedParts(*open.window);
        if (parts.empty()) {
            const vp::IRect shown = open.system.lastPresentedArea(*open.window);
            drawn += static_cast<double>(shown.width) * shown.height;
        }
        for (const vp::IRect& p : parts) drawn += static_cast<double>(p.width) * p.height;
    }
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 3000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["drawn_percent"] =
        100.0 * drawn / std::max<double>(1.0, static_cast<double>(state.iterations())) / (1120.0 * 680.0);
}

void TavroEditorPageLive(benchmark::State& state, const PageCase& c) {
    PageEditor open({1120, 680}, c);
    if (!open.showing(c)) {
        state.SkipWithError("the page did not open");
        return;
    }
    runLiveTicks(state, open);
}

const bool kPagesRegistered = [] {
    for (const PageCase& c : kPageCases) {
        for (const int scale10 : {10, 15})
            benchmark::RegisterBenchmark(
                ("TavroEditorPageFrame/" + std::string(c.name) + "/" + std::to_string(scale10)).c_str(),
                [&c, scale10](benchmark::State& state) { TavroEditorPageFrame(state, c, scale10); })
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TavroEditorPageIdleTick/" + std::string(c.name)).c_str(),
                                     [&c](benchmark::State& state) { TavroEditorPageIdleTick(state, c); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("TavroEditorPageLive/" + std::string(c.name)).c_str(),
                                     [&c](benchmark::State& state) { TavroEditorPageLive(state, c); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

void TavroEditorEqUnderDialog(benchmark::State& state) {
    struct Plain : vp::DialogHandler {
        bool init(vp::Dialog&) override { return true; }
        void command(vp::Dialog&, int, vp::Notification) override {}
    } plain;
    const PageCase eq{"eq", tavro::ui::PageKind::Eq, tavro::ui::OverlayMode::None};
    PageEditor open({1120, 680}, eq);
    if (!open.showing(eq)) {
        state.SkipWithError("the page did not open");
        return;
    }
    open.system.setDialogsHide(state.range(0) != 0);
    const auto dialog = open.system.openModeless(open.window.get(), {"TAVRO Session", {740, 377}}, plain);
    if (!dialog || !dialog->isOpen()) {
        state.SkipWithError("no dialog");
        return;
    }
    open.system.advance(200);
    runLiveTicks(state, open);
}
BENCHMARK(TavroEditorEqUnderDialog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void TavroSessionBrowserLive(benchmark::State& state) {
    namespace sb = tavro::ui::session_browser;
    const int moving = static_cast<int>(state.range(0));
    vp::HeadlessWindowSystem system;
    vp::WindowListener listener;
    const auto owner = system.createChild(vp::HeadlessWindowSystem::kHostWindow, {1120, 680}, &listener);
    tavro::ui::testing::DialogHost host;
    host.key = 2;
    host.instances = {{1, u"Kick", u"", 0x00C03020}, {2, u"Mix bus", u"", 0x00336699}, {3, u"Bass", u"", 0x0020A040}};
    tavro::ui::SessionComparison& c = host.comparison;
    c.own.valid = c.other.valid = c.overlap.valid = true;
    const std::shared_ptr<sb::Browser> browser = sb::Browser::create(*owner, host);
    if (!browser->open()) {
        state.SkipWithError("no dialog");
        return;
    }
    vp::Dialog& d = *browser->dialog();
    const vp::IRect list = d.controlBounds(sb::kInstanceList);
    system.click(d.window(), static_cast<float>(list.x + 10), static_cast<float>(list.y + 2 + 50));  // "Bass"
    system.advance(sb::kRefreshPeriodMs);
    if (browser->selectedKey() != 3) {
        state.SkipWithError("no instance selected");
        return;
    }
    int step = 0;
    double drawn = 0;
    for (auto _ : state) {
        ++step;
        for (int k = 0; k < moving; ++k) {
            const std::size_t band = static_cast<std::size_t>((step * 5 + k) % sb::kBands);
            const float phase = 0.37f * static_cast<float>(step) + 0.9f * static_cast<float>(band);
            c.own.value[band] = -40.0f + 18.0f * std::sin(phase);
            c.other.value[band] = -45.0f + 15.0f * std::cos(1.3f * phase);
            c.overlap.value[band] = 0.5f + 0.5f * std::sin(0.7f * phase);
        }
        system.advance(sb::kRefreshPeriodMs);
        const vp::IRect shown = system.lastPresentedArea(d.window());
        drawn += static_cast<double>(shown.width) * shown.height;
    }
    const vp::ISize size = d.window().size();
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["drawn_percent"] = 100.0 * drawn / std::max<double>(1.0, static_cast<double>(state.iterations())) /
                                      (static_cast<double>(size.width) * size.height);
}
BENCHMARK(TavroSessionBrowserLive)->Arg(28)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
