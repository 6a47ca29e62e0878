// The ORBLEN editor's cost, in a real window on a private Xvfb (the
// framework's X11 window and painting, its 30 Hz refresh timer).
//
// editor/<case>: % of one core while the message loop runs (as a host's
// does) for five one-second iterations:
//   none          the processor and the message loop without an editor: what
//                 idle costs before the editor adds anything (the parameter
//                 tree's own flush timer)
//   window        a plain window of the editor's size with a tooltip window
//                 and no timer of its own: what any framework window costs
//                 (its vertical-blank timer, the tooltip's mouse polling)
//   idle          effect view, no audio: the refresh with nothing changing
//                 (idle - window is what the editor itself adds)
//   the pages of kPages with audio running (effect, curve and scope views,
//   a split module with the trigger row, an open menu)
// Audio runs on its own thread at the pace of a 48 kHz host (512-sample
// blocks).
//   core_pct     CPU time of the message thread (timer, painting, the copy
//                to the window) per wall time
//   process_pct  the whole process except the audio thread (adds the
//                framework's timer thread and Xlib's)
//
// refresh/idle: one tick of the editor's refresh with nothing changing.
//
// frame/<case>/<scale x 10>: one whole frame of a page (the editor and every
// child painted into the window's image, as the framework's peer paints a
// frame), at 1x (1160 x 760) and at 1.5x (1740 x 1140, the scale a host on
// a 1.5x display sets through setScaleFactor). Pages: each module's effect
// view with the module on and audio through it, the split module with the
// trigger row, the curve view with its input trace, the scope view, and the
// windows the editor opens over itself (the factory preset menu, a tooltip).
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orblen/editor/orblen_editor.h"
#include "orblen/editor/tests/playing_transport.h"
#include "orblen/engine/module_table.h"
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

constexpr int kBlock = 512;

float testSignal(long n) {
    return 0.4f * std::sin(0.02f * static_cast<float>(n)) * (0.6f + 0.4f * std::sin(1e-4f * static_cast<float>(n)));
}

// A host's audio thread: 512-sample blocks every 10.7 ms.
class AudioThread {
public:
    explicit AudioThread(OrblenProcessor& p) : processor_(p) {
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
    void run() {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        long n = 0;
        while (!stop_.load()) {
            for (int i = 0; i < kBlock; ++i, ++n) {
                buffer.setSample(0, i, testSignal(n));
                buffer.setSample(1, i, -testSignal(n));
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

// Blocks through the processor on the calling thread, as fast as it goes:
// the displays of a frame case show audio.
void processBlocks(OrblenProcessor& processor, int blocks) {
    vask::orblen::testing::PlayingTransport transport;
    processor.setPlayHead(&transport);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    long n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < kBlock; ++i, ++n) {
            buffer.setSample(0, i, testSignal(n));
            buffer.setSample(1, i, -testSignal(n));
        }
        processor.processBlock(buffer, midi);
        transport.advance(kBlock);
    }
    processor.setPlayHead(nullptr);
}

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

void press(juce::Component& editor, const char* id) {
    auto* button = dynamic_cast<juce::Button*>(editor.findChildWithID(id));
    if (button == nullptr) {
        std::fprintf(stderr, "orblen_editor_bench: no button %s\n", id);
        std::abort();
    }
    if (button->getClickingTogglesState())
        button->setToggleState(!button->getToggleState(), juce::sendNotificationSync);
    else
        button->onClick();
}

// The windows the editor opens over itself (menus, tooltips), newest last.
std::vector<juce::Component*> windowsOver(const juce::Component& editor) {
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        auto* c = desktop.getComponent(i);
        if (c != &editor && c->isVisible()) found.push_back(c);
    }
    return found;
}

// A page of the editor: the settings it shows, the module selected, and
// what is done once the editor is open (view buttons, a menu).
struct Page {
    std::string name;
    std::vector<std::pair<const char*, float>> settings;
    int module = module_index::kFilter;
    int band = -1;
    std::function<void(OrblenEditor&)> open;
    bool overWindow = false;  // the frame is of the window the page opens over the editor
};

std::vector<Page> pages() {
    std::vector<Page> p;
    // Each module's effect view, the module on and modulated.
    for (int m = 0; m < kModuleCount; ++m) {
        const std::string id = moduleTable[static_cast<std::size_t>(m)].id;
        p.push_back({"effect-" + id, {}, m, -1, nullptr});
    }
    // A split module with the audio trigger row (the clock on "Audio In").
    p.push_back({"delay-multiband-trigger",
                 {{"clock", 1.0f}, {"delay_on", 1.0f}, {"delay_multiband", 1.0f}, {"delay_mid_env_source", 1.0f}},
                 module_index::kDelay,
                 1,
                 nullptr});
    p.push_back({"curve", {}, module_index::kFilter, -1, [](OrblenEditor& e) {
                     // The "Sine" shape, then the curve view.
                     dynamic_cast<juce::ComboBox*>(e.findChildWithID("curve-shape"))
                         ->setSelectedId(2, juce::sendNotificationSync);
                     press(e, "curve-view");
                 }});
    p.push_back({"scope", {}, module_index::kFilter, -1, [](OrblenEditor& e) { press(e, "scope-view"); }});
    p.push_back({"preset-menu", {}, module_index::kFilter, -1,
                 [](OrblenEditor& e) { dynamic_cast<juce::ComboBox*>(e.findChildWithID("preset"))->showPopup(); }, true});
    p.push_back({"clock-menu", {}, module_index::kFilter, -1,
                 [](OrblenEditor& e) { dynamic_cast<juce::ComboBox*>(e.findChildWithID("clock"))->showPopup(); }, true});
    p.push_back({"tooltip", {}, module_index::kFilter, -1, [](OrblenEditor& e) {
                     // The tooltip window (a child of the editor) showing a
                     // view button's tooltip, where the mouse rests.
                     auto* button = dynamic_cast<juce::Button*>(e.findChildWithID("curve-view"));
                     for (auto* c : e.getChildren())
                         if (auto* tip = dynamic_cast<juce::TooltipWindow*>(c))
                             tip->displayTip(button->getScreenBounds().getCentre(), button->getTooltip());
                 }});
    return p;
}

// Opens the editor on the page: the module on and modulated, the page's
// settings, a second of audio through it, and a few refresh ticks.
std::unique_ptr<OrblenEditor> openPage(OrblenProcessor& processor, const Page& page, float scale) {
    const juce::String id = moduleTable[static_cast<std::size_t>(page.module)].id;
    processor.setParameterWithGesture(id + "_on", 1.0f);
    processor.setParameterWithGesture(id + "_depth", 60.0f);
    for (const auto& [param, value] : page.settings) processor.setParameterWithGesture(param, value);
    std::unique_ptr<OrblenEditor> editor(dynamic_cast<OrblenEditor*>(processor.createEditorIfNeeded()));
    editor->setScaleFactor(scale);
    editor->selectModule(page.module);
    if (page.band >= 0) editor->selectBand(page.band);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // The window takes the keyboard focus, as a click into it does: the
    // framework shows menus and tooltips only for the focused application.
    runMessageLoop(0.2);
    if (auto* peer = editor->getPeer()) peer->grabFocus();
    runMessageLoop(0.1);
    if (page.open) page.open(*editor);
    processBlocks(processor, 100);
    runMessageLoop(0.3);  // the refresh ticks take the new frames and read-outs
    return editor;
}

void frame(benchmark::State& state, const Page& page) {
    const float scale = static_cast<float>(state.range(0)) / 10.0f;
    auto processor = std::make_unique<OrblenProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, kBlock);
    processor->prepareToPlay(48000.0, kBlock);
    auto editor = openPage(*processor, page, scale);
    juce::Component* target = editor.get();
    if (page.overWindow) {
        const auto over = windowsOver(*editor);
        if (over.empty()) {
            state.SkipWithError("the page opened no window");
            return;
        }
        target = over.back();
    }
    // The frame as the peer paints it: the window's own scale (the editor's
    // transform, a menu's desktop scale) over an image of its size on screen.
    const float factor = target->getDesktopScaleFactor() * (target->isTransformed() ? scale : 1.0f);
    juce::Image image(juce::Image::RGB, juce::roundToInt(static_cast<float>(target->getWidth()) * factor),
                      juce::roundToInt(static_cast<float>(target->getHeight()) * factor), true,
                      juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(factor));
        target->paintEntireComponent(g, true);
    }
    state.counters["width"] = image.getWidth();
    state.counters["height"] = image.getHeight();
    juce::PopupMenu::dismissAllActiveMenus();
    editor.reset();
    processor->releaseResources();
}

// One tick of the editor's refresh with nothing changing (effect view, no
// audio): the fixed work the 30 Hz timer does before it finds nothing to
// repaint.
void refreshTick(benchmark::State& state, const Page& page) {
    auto processor = std::make_unique<OrblenProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, kBlock);
    processor->prepareToPlay(48000.0, kBlock);
    auto editor = openPage(*processor, page, 1.0f);
    for (auto _ : state) benchmark::DoNotOptimize(editor->refresh());
    editor.reset();
    processor->releaseResources();
}

constexpr int kNoEditor = -1, kPlainWindow = -2;

void runEditor(benchmark::State& state, const Page* page, int kind, bool audio) {
    auto processor = std::make_unique<OrblenProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, kBlock);
    processor->prepareToPlay(48000.0, kBlock);
    for (const char* id : {"filter_on", "reverb_on", "delay_on"}) processor->setParameterWithGesture(id, 1.0f);
    processor->setParameterWithGesture("filter_depth", 70.0f);
    std::unique_ptr<juce::Component> editor;
    if (kind == kPlainWindow) {
        editor = std::make_unique<PlainWindow>();
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
    } else if (page != nullptr) {
        editor = openPage(*processor, *page, 1.0f);
    }
    std::unique_ptr<AudioThread> audioThread;
    if (audio) audioThread = std::make_unique<AudioThread>(*processor);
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
    juce::PopupMenu::dismissAllActiveMenus();
    audioThread.reset();
    editor.reset();
    processor->releaseResources();
}

void registerAll() {
    static const std::vector<Page> all = pages();
    static const Page idlePage{"idle", {}, module_index::kFilter, -1, nullptr};
    auto cpu = [](const std::string& name, const Page* page, int kind, bool audio) {
        benchmark::RegisterBenchmark(("editor/" + name).c_str(),
                                     [page, kind, audio](benchmark::State& s) { runEditor(s, page, kind, audio); })
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    };
    cpu("none", nullptr, kNoEditor, false);
    cpu("window", nullptr, kPlainWindow, false);
    cpu("idle", &idlePage, 0, false);
    for (const Page& page : all) cpu(page.name, &page, 0, true);
    benchmark::RegisterBenchmark("refresh/idle", [](benchmark::State& s) { refreshTick(s, idlePage); })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.3);
    for (const Page& page : all)
        benchmark::RegisterBenchmark(("frame/" + page.name).c_str(), [&page](benchmark::State& s) { frame(s, page); })
            ->Arg(10)
            ->Arg(15)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3);
}

}  // namespace

int main(int argc, char** argv) {
    vask::testing::PrivateDisplay display;
    std::string error;
    if (!display.start("1920x1200x24", error) || !vask::testing::internWindowManagerAtoms(error)) {
        std::fprintf(stderr, "orblen_editor_bench: no private display: %s\n", error.c_str());
        return 1;
    }
    {
        juce::ScopedJuceInitialiser_GUI juce;
        registerAll();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    display.stop();
    return 0;
}
