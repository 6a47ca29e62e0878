// One telemetry poll of TAVRO's editor through a connected processor and
// controller (our host, messages delivered directly), as the host's UI
// thread runs it every 33 ms: the editor's tick asks the controller, the
// controller sends the request, the processor answers it inside the
// request's notify (the freshest telemetry block converted: peaks, spectra,
// status groups), the controller decodes the frame into its snapshot, and
// the editor compares what it read with what it shows.
//  - TavroTelemetryPoll/silence: the processor has processed 33 ms of
//    silence since the last poll (the host stopped; an idle editor).
//  - TavroTelemetryPoll/tone: the same with a -10 dBFS 1 kHz tone.
//  - TavroTelemetryPoll/silence_gate, tone_gate: the same on the Gate page,
//    which shows no spectrum (the processor leaves the chain spectra out).
// The other rows show the EQ page (the editor's first page).
// The audio between polls is processed outside the timed region. Counters:
// `core_percent`, the share of a core at 30 polls a second;
// `allocations`, heap allocations per poll on the UI thread; `paints`,
// frames the editor painted per poll.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "hosting/process_data.h"
#include "platform/clock.h"
#include "platform/headless_window_system.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/editor/editor_window.h"
#include "testsupport/allocation_counter.h"

namespace {

namespace vp = vask::platform;
using namespace Steinberg::Vst;

constexpr std::int32_t kBlock = 512;

struct PollRig {
    PollRig() : system(clock) {
        connected.controller().useClock(clock);
        auto& instance = *connected.instance;
        ok = instance.setBusArrangements({SpeakerArr::kStereo}, {SpeakerArr::kStereo}) == Steinberg::kResultOk &&
             instance.activateAllBuses(true) == Steinberg::kResultOk &&
             instance.setupProcessing(48000.0, kBlock) == Steinberg::kResultOk &&
             instance.setActive(true) == Steinberg::kResultOk && instance.setProcessing(true) == Steinberg::kResultOk;
        if (!ok) return;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), kBlock);
        builder = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, nullptr);
        tavro::ui::ViewCallbacks callbacks;
        window = tavro::ui::editorWindowServices()->createEditorWindow(
            system, vp::HeadlessWindowSystem::kHostWindow, {1120, 680}, &connected.controller(), u"0.5.0", callbacks);
        editor = window ? tavro::ui::EditorWindow::of(*window) : nullptr;
        ok = editor != nullptr;
    }
    ~PollRig() {
        if (window) window->destroy();
        window.reset();
    }
    // 33 ms of audio (three blocks; a tone of `amplitude`, 0: silence), then the clock moves on.
    void play(float amplitude) {
        for (int b = 0; b < 3; ++b) {
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) {
                float* in = buffers->input(0, ch);
                for (std::int32_t i = 0; i < kBlock; ++i)
                    in[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 *
                                                                    static_cast<double>(sample + i) / 48000.0));
            }
            sample += kBlock;
            connected.instance->processor()->process(builder->build(kBlock));
            builder->nextBlock();
        }
        clock.advanceMs(33);
    }
    void poll() { editor->timer(*window, tavro::ui::kTickTimerId); }

    vp::ManualClock clock;
    vp::HeadlessWindowSystem system;
    tavro::vst3::testing::ConnectedInstance connected;
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> builder;
    std::unique_ptr<vp::Window> window;
    tavro::ui::EditorWindow* editor = nullptr;
    std::int64_t sample = 0;
    bool ok = false;
};

void TavroTelemetryPoll(benchmark::State& state, float amplitude, tavro::ui::PageKind page) {
    PollRig rig;
    if (!rig.ok) {
        state.SkipWithError("no processor, controller or editor");
        return;
    }
    if (page != tavro::ui::PageKind::Eq) rig.editor->showStage(page, false);
    // Settle: the first polls fill the editor's traces and paint them.
    for (int i = 0; i < 40; ++i) {
        rig.play(amplitude);
        rig.poll();
        rig.window->update();
    }
    const std::uint64_t paintsBefore = rig.editor->framesPainted();
    std::size_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.window->update();
        rig.play(amplitude);
        state.ResumeTiming();
        vask::testing::ScopedAllocationCounter counter;
        rig.poll();
        allocations += counter.count();
    }
    rig.window->update();
    const auto polls = static_cast<double>(state.iterations());
    state.counters["core_percent"] =
        benchmark::Counter(polls / 3000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = static_cast<double>(allocations) / polls;
    state.counters["paints"] = static_cast<double>(rig.editor->framesPainted() - paintsBefore) / polls;
}

using tavro::ui::PageKind;
BENCHMARK_CAPTURE(TavroTelemetryPoll, silence, 0.0f, PageKind::Eq)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TavroTelemetryPoll, tone, 0.316f, PageKind::Eq)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TavroTelemetryPoll, silence_gate, 0.0f, PageKind::Gate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TavroTelemetryPoll, tone_gate, 0.316f, PageKind::Gate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
