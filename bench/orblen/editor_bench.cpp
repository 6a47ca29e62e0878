// The ORBLEN editor's cost in % of one core, in a real window: a private
// Xvfb, the framework's X11 window and painting, its 30 Hz refresh timer.
//   editor/idle   effect view, no audio: the refresh with nothing changing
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

class Transport : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(TimeSignature{4, 4});
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
        info.setTimeInSamples(samples);
        info.setIsPlaying(true);
        return info;
    }
    double ppq = 0.0;
    juce::int64 samples = 0;
};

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
            transport_.samples += kBlock;
            transport_.ppq += kBlock * 2.0 / 48000.0;
            cpu_.store(threadCpuSeconds());
            next += std::chrono::microseconds(kBlock * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
    }
    OrblenProcessor& processor_;
    Transport transport_;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0.0};
    std::thread thread_;
};

void runEditor(benchmark::State& state, int view, bool audio) {
    auto processor = std::make_unique<OrblenProcessor>();
    for (const char* id : {"filter_on", "reverb_on", "delay_on"}) processor->setParameterWithGesture(id, 1.0f);
    processor->setParameterWithGesture("filter_depth", 70.0f);
    std::unique_ptr<AudioThread> audioThread;
    if (audio) audioThread = std::make_unique<AudioThread>(*processor);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    auto& orblen = dynamic_cast<OrblenEditor&>(*editor);
    orblen.selectModule(module_index::kFilter);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // The view buttons, as a click would press them.
    if (view == 1) dynamic_cast<juce::Button*>(editor->findChildWithID("curve-view"))->onClick();
    if (view == 2) dynamic_cast<juce::Button*>(editor->findChildWithID("scope-view"))->onClick();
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

void idle(benchmark::State& state) { runEditor(state, 0, false); }
void curve(benchmark::State& state) { runEditor(state, 1, true); }
void scope(benchmark::State& state) { runEditor(state, 2, true); }

}  // namespace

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
