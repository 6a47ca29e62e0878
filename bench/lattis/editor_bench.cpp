// The LATTIS editor view against a real processor and controller linked
// through hosting/, on the headless window system:
//   frame/<width>/<theme>/<engine>/<overlay>  one full frame (composition,
//                          history frame, copy to the window) at 1120 x 776
//                          and at 1.5x; theme 0 Cream, 2 Beach (the backdrop
//                          painting); engine 0 SYNC, 1 KICK, 2 LIVE (the
//                          scrolling history); overlay as for animate
//   refresh/idle           one 33 ms refresh when nothing changed (the
//                          display polls through the controller, no
//                          repaint); core_pct = its share of one core
//   animate/<meters>       one second of the editor while audio runs, at
//                          1120 x 776: refreshes, full frames and the 16 ms
//                          animation timer's meter repaints; meters 0
//                          segmented (nothing animates), 1 water, 2 steam,
//                          3 lava (both wells); core_pct = the editor's CPU
//                          time per second (the processor's excluded),
//                          animation_pct = the share of it the animation
//                          timer's ticks and meter repaints take;
//                          partial_frames_per_s = the frames drawn in parts
//                          (only what new display data changed),
//                          history_moves_per_s = the frames whose history
//                          waves were moved, not drawn whole;
//                          kick_strips_per_s = the frames whose kick waves
//                          were drawn again only where bins changed; overlay 1
//                          the settings panel, 2 the Time workspace, 3 the
//                          routing guide open over the frame; engine as for
//                          frame (1 KICK and 2 LIVE scroll their history),
//                          3 KICK with its curve (the kick wave captured
//                          under the curve view), 4 SYNC with the waves
//                          "In + Out" under the curve
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>

#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "lattis/controller/controller.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/processor.h"
#include "lattis/render/appearance_files.h"
#include "lattis/render/time_prepare.h"
#include "platform/headless_window_system.h"
#include "platform/raster_canvas.h"

namespace {

namespace fs = std::filesystem;
using namespace Steinberg;

// One LATTIS instance with its editor attached to a headless window.
class EditorRig {
public:
    // engine 0 SYNC (default values), 1 KICK, 2 LIVE (the history display of the key and the gain),
    // 3 KICK with its curve (the curve view over the captured key window), 4 SYNC with the waves
    // "In + Out" under the curve.
    // `saved`: a theme stored in place of the preset `theme`.
    // `spanMs`: the history's span (500, 1000 or 2000, chosen from the history
    // panel); `rate`: the sample rate.
    EditorRig(int width, int theme, int engine = 0, std::optional<vask::appearance::recipe::Data> saved = std::nullopt,
              int spanMs = 2000, double rate = 48000.0)
        : rate_(rate), transport_(rate, 120.0) {
        std::string pattern = (fs::temp_directory_path() / "lattis-editor-bench-XXXXXX").string();
        data_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        if (saved) vask::appearance::files::store(*saved);
        else if (theme != 0) vask::appearance::files::store(vask::appearance::presetRecipe(theme));

        host_ = vask::hosting::HostApplication::create();
        processor_ = vask::hosting::owned(new lattismodule::Processor());
        controller_ = vask::hosting::owned(new lattismodule::Controller());
        instance_ = vask::hosting::PluginInstance::fromObjects(
            IPtr<Vst::IComponent>(static_cast<Vst::IComponent*>(processor_.get())),
            IPtr<Vst::IEditController>(static_cast<Vst::IEditController*>(controller_.get())), *host_, {});
        instance_->activateAllBuses(true);
        instance_->setupProcessing(rate_, 512);
        instance_->setActive(true);
        instance_->setProcessing(true);
        const auto turnOn = [&](int index) {
            const auto id = vask::lattislab::HostParameters::ids[static_cast<std::size_t>(index)];
            const double on = vask::lattislab::Parameters::normalized(index, 1.0f);
            controller_->setParamNormalized(id, on);
            builder_.inputChanges().addPoint(id, 0, on);
        };
        if (engine != 0 && engine != 4) turnOn(engine == 2 ? 54 : 0);  // liveDucking, or mode (KICK)
        if (engine == 3) turnOn(14);                    // kickBehavior: the curve
        // Some audio, so the displays hold data: a chord on the input and a
        // decaying 60 Hz kick on the key every half second.
        for (int i = 0; i < 200; ++i) block();

        provider_ = std::make_shared<vask::platform::HeadlessViewProvider>();
        view_ = new vask::lattiseditor::RackWindowsView(*controller_, provider_);
        view_->attached(reinterpret_cast<void*>(vask::platform::HeadlessWindowSystem::kHostWindow), "X11EmbedWindowID");
        ViewRect r(0, 0, width, vask::lattiseditor::heightForWidth(width));
        view_->onSize(&r);
        provider_->last->advance(40);
        if (engine == 4) {
            // SYNC with the waves "In + Out" (the waveform source panel's sixth row).
            view_->openWaveSourcePanel();
            view_->chooseWaveSource(5);
        }
        if ((engine == 1 || engine == 2) && spanMs != 2000) {
            view_->openHistoryPanel(engine == 1, false);
            view_->chooseHistory(spanMs == 500 ? 0 : 1);
        }
        target_ = vask::platform::Image::create(width, r.getHeight());
    }
    ~EditorRig() {
        view_->removed();
        view_->release();
        instance_.reset();
        std::error_code ignored;
        fs::remove_all(data_, ignored);
        ::unsetenv("XDG_DATA_HOME");
    }

    // Silence with the transport stopped from now on (a host that stopped playing).
    void stopAudio() {
        silent_ = true;
        transport_.setPlaying(false);
    }
    void block() {
        auto& data = builder_.build(512);
        for (int i = 0; i < 512; ++i, ++sample_) {
            const double t = static_cast<double>(sample_) / rate_;
            const double sinceBeat = std::fmod(t, 0.5);
            const float chord = silent_ ? 0.0f : static_cast<float>(0.2 * std::sin(6.2831853 * 220 * t) + 0.15 * std::sin(6.2831853 * 277.2 * t));
            const float kick = silent_ ? 0.0f : static_cast<float>(0.9 * std::exp(-sinceBeat / 0.06) * std::sin(6.2831853 * 60 * sinceBeat));
            for (int c = 0; c < 2; ++c) {
                data.inputs[0].channelBuffers32[c][i] = chord;
                data.inputs[1].channelBuffers32[c][i] = kick;
            }
        }
        processor_->process(data);
        builder_.nextBlock();
    }
    void frame() {
        vask::platform::RasterCanvas canvas(target_);
        view_->paintFrame(canvas);
        canvas.flush();
    }
    void paintPending() { provider_->last->paintPending(); }
    // Audio and editor time together: blocks up to `ms` later, then the
    // window system's clock (timers fire, invalid areas are painted).
    // Returns the editor's CPU time (s).
    double run(std::uint64_t ms) {
        elapsedMs_ += ms;
        while (sample_ < static_cast<std::int64_t>(static_cast<double>(elapsedMs_) * rate_ / 1000.0)) block();
        const double before = threadSeconds();
        provider_->last->advance(ms);
        return threadSeconds() - before;
    }
    static double threadSeconds() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    int paints() { return provider_->last->paintCount(window()); }
    vask::lattiseditor::ParameterValues values() { return controller_->parameters(); }
    vask::lattiseditor::RackWindowsView& view() { return *view_; }
    vask::platform::Window& window() { return *view_->windowHandle(); }

private:
    std::string data_;
    IPtr<vask::hosting::HostApplication> host_;
    IPtr<lattismodule::Processor> processor_;
    IPtr<lattismodule::Controller> controller_;
    std::unique_ptr<vask::hosting::PluginInstance> instance_;
    double rate_ = 48000.0;
    vask::hosting::ProcessBuffers buffers_{{2, 2}, {2}, 512};
    vask::hosting::Transport transport_;
    vask::hosting::ProcessDataBuilder builder_{buffers_, &transport_};
    std::shared_ptr<vask::platform::HeadlessViewProvider> provider_;
    vask::lattiseditor::RackWindowsView* view_ = nullptr;
    vask::platform::Image target_;
    std::int64_t sample_ = 0;
    std::uint64_t elapsedMs_ = 0;
    bool silent_ = false;
};

// Something open over the frame: 1 the settings panel, 2 the Time
// workspace, 3 the routing guide (live levels).
void openOverlay(EditorRig& rig, int overlay) {
    if (overlay == 1) rig.view().conceptSettings(rig.values());
    if (overlay == 2) rig.view().timeAction(vask::timeprepare::action::open);
    if (overlay == 3) rig.view().openInputRoutingGuide();
}

void BM_Frame(benchmark::State& state) {
    EditorRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    openOverlay(rig, static_cast<int>(state.range(3)));
    rig.run(100);
    for (auto _ : state) rig.frame();
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Every workspace at 1x and 1.5x: SYNC, KICK and LIVE; the settings panel,
// the Time workspace and the routing guide over SYNC; Beach's backdrop.
BENCHMARK(BM_Frame)->Name("frame")->ArgNames({"width", "theme", "engine", "overlay"})
    ->ArgsProduct({{1120, 1680}, {0}, {0, 1, 2}, {0}})
    ->ArgsProduct({{1120, 1680}, {0}, {0}, {1, 2, 3}})
    ->ArgsProduct({{1120, 1680}, {2}, {0}, {0}})
    ->Unit(benchmark::kMillisecond);

void BM_IdleRefresh(benchmark::State& state) {
    EditorRig rig(1120, 0);
    rig.view().refresh();
    rig.paintPending();
    bool repainted = false;
    for (auto _ : state) {
        rig.view().refresh();
        repainted |= !rig.window().invalidArea().empty();
    }
    if (repainted) state.SkipWithError("an idle refresh asked for a repaint");
    // Share of one core at one refresh per 33 ms.
    state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * 33e-3 / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdleRefresh)->Name("refresh/idle")->Unit(benchmark::kMicrosecond);

// One second of the editor after the audio went silent and the transport
// stopped (3 s before, so the displays have settled): the editor's CPU time
// per second (core_pct) and its frames per second, engine and overlay as
// for animate. Idle: nothing should be drawn.
void BM_Silence(benchmark::State& state) {
    EditorRig rig(1120, 0, static_cast<int>(state.range(0)));
    openOverlay(rig, static_cast<int>(state.range(1)));
    rig.run(500);
    rig.stopAudio();
    for (int chunk = 0; chunk < 188; ++chunk) rig.run(16);
    double editorSeconds = 0;
    std::uint64_t seconds = 0;
    const int paintsBefore = rig.paints();
    const std::uint64_t partialBefore = rig.view().partialFrameCount();
    for (auto _ : state) {
        for (int chunk = 0; chunk < 62; ++chunk) editorSeconds += rig.run(16);
        editorSeconds += rig.run(8);
        ++seconds;
    }
    const double s = static_cast<double>(seconds);
    state.counters["core_pct"] = 100.0 * editorSeconds / s;
    state.counters["frames_per_s"] = static_cast<double>(rig.paints() - paintsBefore) / s;
    state.counters["partial_frames_per_s"] = static_cast<double>(rig.view().partialFrameCount() - partialBefore) / s;
}
BENCHMARK(BM_Silence)->Name("silence")->ArgNames({"engine", "overlay"})->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})
    ->Args({0, 1})->Args({0, 2})->Args({0, 3})->Iterations(5)->Unit(benchmark::kMillisecond);

// Between the window and the view: the CPU time of the animation timer's
// ticks and of the paints that drew only the meters.
class AnimationClock final : public vask::platform::WindowListener {
public:
    AnimationClock(vask::platform::Window& window, vask::lattiseditor::RackWindowsView& view)
        : window_(window), view_(view) {
        window_.setListener(this);
    }
    ~AnimationClock() override { window_.setListener(&view_); }
    double seconds = 0;

    void paint(vask::platform::Window& w, vask::platform::Canvas& c, const vask::platform::IRect& d) override {
        const std::uint64_t before = view_.halfstepCount();
        const double start = EditorRig::threadSeconds();
        view_.paint(w, c, d);
        if (view_.halfstepCount() != before) seconds += EditorRig::threadSeconds() - start;
    }
    void timer(vask::platform::Window& w, int id) override {
        const double start = EditorRig::threadSeconds();
        view_.timer(w, id);
        if (id == vask::lattiseditor::animationTimer) seconds += EditorRig::threadSeconds() - start;
    }
    void destroyed(vask::platform::Window& w) override { view_.destroyed(w); }

private:
    vask::platform::Window& window_;
    vask::lattiseditor::RackWindowsView& view_;
};

void BM_Animate(benchmark::State& state) {
    namespace recipe = vask::appearance::recipe;
    const int meters = static_cast<int>(state.range(0));
    const int overlay = static_cast<int>(state.range(1));
    std::optional<recipe::Data> saved;
    if (meters == 1) {
        saved = vask::appearance::presetRecipe(0);
        saved->input_meter = {recipe::water, 0xFF2AA9C9};
        saved->output_meter = {recipe::water, 0xFF5BC0A0};
    }
    EditorRig rig(1120, 0, static_cast<int>(state.range(2)), saved, static_cast<int>(state.range(3)),
                  static_cast<double>(state.range(4)));
    if (meters >= 2) {
        const auto choice = meters == 2 ? vask::materialtrial::steam : vask::materialtrial::lava;
        rig.view().chooseMeterMaterial(0, choice);
        rig.view().chooseMeterMaterial(1, choice);
        rig.view().endMaterialPreview(true);
    }
    openOverlay(rig, overlay);
    rig.run(500);
    AnimationClock animation(rig.window(), rig.view());
    double editorSeconds = 0;
    std::uint64_t seconds = 0;
    const std::uint64_t halfstepsBefore = rig.view().halfstepCount();
    const std::uint64_t partialBefore = rig.view().partialFrameCount();
    const std::uint64_t movesBefore = rig.view().historyLayerScrolls();
    const std::uint64_t directBefore = rig.view().historyDirectDraws();
    const std::uint64_t stripsBefore = rig.view().waveLayerStripDraws();
    const std::uint64_t blendsBefore = rig.view().keptDrawingBlends();
    const int paintsBefore = rig.paints();
    for (auto _ : state) {
        for (int chunk = 0; chunk < 62; ++chunk) editorSeconds += rig.run(16);
        editorSeconds += rig.run(8);
        ++seconds;
    }
    if (rig.view().animationTimerRunning() != (meters != 0 && overlay != 1 && overlay != 3))
        state.SkipWithError("the animation timer is not as expected");
    const double s = static_cast<double>(seconds);
    state.counters["core_pct"] = 100.0 * editorSeconds / s;
    state.counters["animation_pct"] = 100.0 * animation.seconds / s;
    state.counters["halfsteps_per_s"] = static_cast<double>(rig.view().halfstepCount() - halfstepsBefore) / s;
    state.counters["partial_frames_per_s"] = static_cast<double>(rig.view().partialFrameCount() - partialBefore) / s;
    state.counters["history_moves_per_s"] = static_cast<double>(rig.view().historyLayerScrolls() - movesBefore) / s;
    state.counters["history_direct_per_s"] = static_cast<double>(rig.view().historyDirectDraws() - directBefore) / s;
    state.counters["kick_strips_per_s"] = static_cast<double>(rig.view().waveLayerStripDraws() - stripsBefore) / s;
    state.counters["kept_blends_per_s"] = static_cast<double>(rig.view().keptDrawingBlends() - blendsBefore) / s;
    state.counters["frames_per_s"] =
        (static_cast<double>(rig.paints() - paintsBefore) - static_cast<double>(rig.view().halfstepCount() - halfstepsBefore)) / s;
}
BENCHMARK(BM_Animate)->Name("animate")->ArgNames({"meters", "overlay", "engine", "span", "rate"})
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {0}, {2000}, {48000}})
    ->Args({0, 1, 0, 2000, 48000})->Args({0, 2, 0, 2000, 48000})->Args({0, 3, 0, 2000, 48000})
    // The histories at each span, and at 2 s at 44.1 and 96 kHz.
    ->ArgsProduct({{0}, {0}, {1, 2}, {2000, 1000, 500}, {48000}})
    ->ArgsProduct({{0}, {0}, {1, 2}, {2000}, {44100, 96000}})
    ->Args({0, 0, 3, 2000, 48000})->Args({0, 0, 4, 2000, 48000})->Args({0, 1, 4, 2000, 48000})
    ->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
