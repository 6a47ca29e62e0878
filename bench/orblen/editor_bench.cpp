// The ORBLEN editor's cost in % of one core, in a real window: a private
// Xvfb, the framework's X11 window and painting, its 30 Hz refresh timer.
//   editor/none   the processor and the message loop without an editor: what
//                 idle costs before the editor adds anything (the parameter
//                 tree's own flush timer)
//   editor/window a plain window of the editor's size with a tooltip window
//                 and no timer of its own: what any framework window costs
//                 (its vertical-blank timer, the tooltip's mouse polling)
//   editor/idle   effect view, no audio: the refresh with nothing changing
//                 (idle - window is what the editor itself adds)
//   editor/curve  curve view with the input trace and playhead, audio running
//   editor/scope  scope view, audio running
// Audio runs on its own thread at the pace of a 48 kHz host (512-sample
// blocks). Each iteration runs the message loop for one second.
//   core_pct     CPU time of the message thread (timer, painting, the copy
//                to the window) per wall time
//   process_pct  the whole process except the audio thread (adds the
//                framework's timer thread and Xlib's)
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/tests/playing_transport.h"
#include "testsupport/private_display.h"
#include "testsupport/window_manager_atoms.h"

// The framework's own blocking dispatch (its message loop on Linux waits
// in poll() for the next event). MessageManager::runDispatchLoopUntil polls
// with 1 ms sleeps instead, which alone costs several % of a core and would
// hide the editor's own cost; a host's run loop blocks like this one.
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using namespace vask::orblen;

// Runs the message loop for a while; the editor's 30 Hz timer wakes it.
void runMessageLoop(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) juce::dispatchNextMessageOnSystemQueue(false);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A host's audio thread: 512-sample blocks every 10.7 ms.
class AudioThread {
public:
    explicit AudioThread(OrblenProcessor& p) : processor_(p) {
        processor_.setRateAndBufferSizeDetails(48000.0, kBlock);
        processor_.prepareToPlay(48000.0, kBlock);
        processor_.setPlayHead(&transport_);
        thread_ = std::thread([this] { run(); });
    }
    ~AudioThread() {
        stop_.store(true);
        thread_.join();
        processor_.setPlayHead(nullptr);
    }
    double cpuSeconds() const { return cpu_.load(); }

private:
    static constexpr int kBlock = 512;
    void run() {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        long n = 0;
        while (!stop_.load()) {
            for (int i = 0; i < kBlock; ++i, ++n) {
                const float x = 0.4f * std::sin(0.02f * static_cast<float>(n)) * (0.6f + 0.4f * std::sin(1e-4f * static_cast<float>(n)));
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, -x);
            }
            processor_.processBlock(buffer, midi);
            transport_.advance(kBlock);
            cpu_.store(threadCpuSeconds());
            next += std::chrono::microseconds(kBlock * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
    }
    OrblenProcessor& processor_;
    vask::orblen::testing::PlayingTransport transport_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0.0};
    std::thread thread_;
};

// The framework's floor: an opaque window and its tooltips, nothing else.
class PlainWindow : public juce::Component {
public:
    PlainWindow() {
        setOpaque(true);
        setSize(1160, 760);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff101414)); }

private:
    juce::TooltipWindow tooltips_{this, 650};
};

constexpr int kNoEditor = -1, kPlainWindow = -2;

void runEditor(benchmark::State& state, int view, bool audio) {
    auto processor = std::make_unique<OrblenProcessor>();
    for (const char* id : {"filter_on", "reverb_on", "delay_on"}) processor->setParameterWithGesture(id, 1.0f);
    processor->setParameterWithGesture("filter_depth", 70.0f);
    std::unique_ptr<AudioThread> audioThread;
    if (audio) audioThread = std::make_unique<AudioThread>(*processor);
    std::unique_ptr<juce::Component> editor;
    if (view == kPlainWindow) {
        editor = std::make_unique<PlainWindow>();
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
    } else if (view >= 0) {
        editor.reset(processor->createEditorIfNeeded());
        dynamic_cast<OrblenEditor&>(*editor).selectModule(module_index::kFilter);
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The view buttons, as a click would press them.
        if (view == 1) dynamic_cast<juce::Button*>(editor->findChildWithID("curve-view"))->onClick();
        if (view == 2) dynamic_cast<juce::Button*>(editor->findChildWithID("scope-view"))->onClick();
    }
    runMessageLoop(1.0);  // mapped, first frames painted

    double thread = 0.0, process = 0.0, wall = 0.0;
    for (auto _ : state) {
        const double t0 = threadCpuSeconds(), p0 = processCpuSeconds();
        const double a0 = audioThread ? audioThread->cpuSeconds() : 0.0;
        const auto w0 = std::chrono::steady_clock::now();
        runMessageLoop(1.0);
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        const double a1 = audioThread ? audioThread->cpuSeconds() : 0.0;
        thread += threadCpuSeconds() - t0;
        process += processCpuSeconds() - p0 - (a1 - a0);
        wall += w;
        state.SetIterationTime(w);
    }
    state.counters["core_pct"] = 100.0 * thread / wall;
    state.counters["process_pct"] = 100.0 * process / wall;
    editor.reset();
    audioThread.reset();
}

void none(benchmark::State& state) { runEditor(state, kNoEditor, false); }
void window(benchmark::State& state) { runEditor(state, kPlainWindow, false); }
void idle(benchmark::State& state) { runEditor(state, 0, false); }
void curve(benchmark::State& state) { runEditor(state, 1, true); }
void scope(benchmark::State& state) { runEditor(state, 2, true); }

}  // namespace

BENCHMARK(none)->Name("editor/none")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(window)->Name("editor/window")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(idle)->Name("editor/idle")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(curve)->Name("editor/curve")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(scope)->Name("editor/scope")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    vask::testing::PrivateDisplay display;
    std::string error;
    if (!display.start("1280x1024x24", error) || !vask::testing::internWindowManagerAtoms(error)) {
        std::fprintf(stderr, "orblen_editor_bench: no private display: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    display.stop();
    return status;
}
