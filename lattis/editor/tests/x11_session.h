#pragma once
// The editor as a user meets it: a real X11 child window inside a host
// window of a private Xvfb, driven by a host's run loop (hosting's
// PlugFrame), with an audio thread that runs the linked processor in real
// time on a chord with a kick on the "Kick Key" input every beat (120 BPM,
// transport playing). For screenshots and for xdotool driving the editor.
// Waits are for an effect with a deadline, never a fixed sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "lattis/editor/tests/chord_and_kick.h"
#include "hosting/plug_frame.h"
#include "lattis/controller/editor_view_factory.h"
#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/parameters.h"
#include "platform/image.h"
#include "testsupport/private_display.h"
#include "testsupport/quiet_child.h"

namespace lattis_editor_test {

class X11Session {
public:
    X11Session() = default;
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;
    ~X11Session() { stop(); }

    // Starts the display, the host window at (0, 0), the audio thread (when
    // `audio`; else the processor stays inactive) and the editor.
    bool start(std::string& why, bool audio = true) {
        if (!display_.start("1280x1024x24", why)) return false;
        if (!openHostWindow()) {
            why = "cannot open the private display";
            return false;
        }
        lattismodule::installEditorViewFactory(&vask::lattiseditor::createEditorView);
        linked_ = std::make_unique<lattis_test::LinkedInstance>();
        linked_->signal = [this](float** main, float** key, std::int32_t n) { fill(main, key, n); };
        if (audio) {
            linked_->start();
            startAudio();
        }
        frame_ = vask::hosting::PlugFrame::create();
        return open(why);
    }

    // Opens the editor (again, after close()).
    bool open(std::string& why) {
        view_ = linked_->controller().createView("editor");
        if (!view_ || view_->setFrame(frame_.get()) != Steinberg::kResultOk ||
            view_->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent_)), "X11EmbedWindowID") !=
                Steinberg::kResultOk) {
            why = "the editor did not attach";
            return false;
        }
        return true;
    }
    void close() {
        if (!view_) return;
        view_->removed();
        view_->setFrame(nullptr);
        view_->release();
        view_ = nullptr;
    }

    void stop() {
        close();
        if (audio_.joinable()) {
            running_ = false;
            audio_.join();
        }
        if (linked_) {
            linked_->stop();
            linked_.reset();
            lattismodule::installEditorViewFactory(nullptr);
        }
        closeHostWindow();
        display_.stop();
    }

    vask::lattiseditor::RackWindowsView& view() { return *static_cast<vask::lattiseditor::RackWindowsView*>(view_); }
    lattis_test::LinkedInstance& linked() { return *linked_; }

    // Sets a parameter the way a host does: on the controller now, on the
    // processor with the next audio block.
    void setParameter(int index, float plain) {
        linked_->controller().setParamNormalized(vask::lattislab::HostParameters::ids[static_cast<std::size_t>(index)],
                                                 vask::lattislab::Parameters::normalized(index, plain));
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.push_back({index, plain});
    }
    // The values the controller holds, handed to the processor with the next block.
    void forwardControllerValues() {
        const auto values = linked_->controller().parameters();
        std::lock_guard<std::mutex> lock(pendingMutex_);
        for (int i = 0; i < 59; ++i)
            pending_.push_back({i, vask::lattislab::Parameters::plain(i, values[static_cast<std::size_t>(i)])});
    }

    // How long a wait for something that will happen may take on a machine
    // whose cores are all busy (the display server, the audio thread and
    // the editor share them with other jobs); a passing wait ends as soon as
    // its condition holds. Tests wait for what the product promises, never
    // for so many events in so many milliseconds.
    static constexpr int kPatienceMs = 30000;

    // Runs the host's loop until `done` holds or the deadline passes.
    bool runUntil(const std::function<bool()>& done, int deadlineMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            frame_->runLoop().runFor(15);
        }
        return true;
    }

    // The host window as the screen shows it (1120 x 776); with an area,
    // only that area is read (the rest stays transparent).
    vask::platform::Image grab(int left = 0, int top = 0, int width = 1120, int height = 776);

    // Runs xdotool on the private display; false when it cannot run.
    static bool xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = vask::testing::spawnQuiet(argv);
        return pid > 0 && vask::testing::waitChild(pid);
    }

    long blocks() const { return blocks_.load(); }
    vask::hosting::RunLoop& runLoop() { return frame_->runLoop(); }

private:
    bool openHostWindow();
    void closeHostWindow();
    void startAudio() {
        running_ = true;
        audio_ = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            while (running_.load(std::memory_order_relaxed)) {
                std::vector<std::pair<int, float>> changes;
                {
                    std::lock_guard<std::mutex> lock(pendingMutex_);
                    changes.swap(pending_);
                }
                linked_->block(256, {}, changes);
                blocks_.fetch_add(1, std::memory_order_relaxed);
                next += std::chrono::microseconds(5333);  // 256 frames at 48 kHz
                std::this_thread::sleep_until(next);
            }
        });
    }

    void fill(float** main, float** key, std::int32_t n) {
        vask::lattiseditor::testsignal::fillChordAndKick(main, key, n, sample_);
    }

    vask::testing::PrivateDisplay display_;
    void* x_ = nullptr;            // the Xlib Display
    unsigned long parent_ = 0;     // the host window
    std::unique_ptr<lattis_test::LinkedInstance> linked_;
    Steinberg::IPtr<vask::hosting::PlugFrame> frame_;
    Steinberg::IPlugView* view_ = nullptr;
    std::thread audio_;
    std::atomic<bool> running_{false};
    std::atomic<long> blocks_{0};
    std::mutex pendingMutex_;
    std::vector<std::pair<int, float>> pending_;
    std::int64_t sample_ = 0;
};

}  // namespace lattis_editor_test
