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
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/headless_window_system.h"
#include "tavro/controller/controller.h"
#include "tavro/editor/editor_window.h"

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

void TavroEditorFrame(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 10.0;
    OpenEditor open({static_cast<int>(1120 * scale), static_cast<int>(680 * scale)});
    if (!open.editor) {
        state.SkipWithError("no editor window");
        return;
    }
    open.window->invalidate();
    open.window->update();  // the first frame builds the header layer
    for (auto _ : state) {
        open.window->invalidate();
        open.window->update();
    }
    benchmark::DoNotOptimize(open.window->backBuffer().view().pixels);
}
BENCHMARK(TavroEditorFrame)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

void TavroEditorIdleTick(benchmark::State& state) {
    OpenEditor open({1120, 680});
    if (!open.editor) {
        state.SkipWithError("no editor window");
        return;
    }
    open.window->update();
    const std::uint64_t framesBefore = open.editor->framesPainted();
    for (auto _ : state) open.editor->timer(*open.window, tavro::ui::kTickTimerId);
    if (open.editor->framesPainted() != framesBefore || open.window->invalidArea().width > 0)
        state.SkipWithError("an idle tick asked for a repaint");
    // Seconds per tick x 30 ticks a second x 100.
    state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 3000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TavroEditorIdleTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
