#pragma once
// One whole TAVRO instance for the editor's end-to-end tests: processor and
// controller connected through our host, the real editor in TAVRO's plug-in
// view on the window system a provider makes (X11 or headless), and the
// block loop a host runs: a test signal into the processor, parameter
// changes as a host hands them on (to the controller at once, to the
// processor with the next block). No Xlib here: headless tests include it
// too. The X11 side is x11_screen.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/attribute_list.h"
#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/headless_window_system.h"
#include "platform/plug_view.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/controller/view.h"
#include "tavro/editor/editor_window.h"

namespace tavro_editor_test {

class PlayingTavro {
public:
    // Fills `frames` samples of input channel `channel`, the first of them
    // sample `first` of the stream. Called channel by channel, in order.
    using Signal = std::function<void(std::int32_t channel, float* samples, std::int32_t frames, long first)>;

    // A channel name and colour, when given, reach the controller as a host's
    // channel context before the view is made.
    PlayingTavro(std::shared_ptr<vask::platform::WindowSystemProvider> provider, vask::hosting::PlugFrame& frame,
                 const char16_t* channelName = nullptr, std::int64_t channelColour = 0) {
        if (channelName) {
            Steinberg::Vst::ChannelContext::IInfoListener* listener = nullptr;
            connected.controller().queryInterface(Steinberg::Vst::ChannelContext::IInfoListener::iid,
                                                  reinterpret_cast<void**>(&listener));
            if (listener) {
                auto list = vask::hosting::AttributeList::create();
                list->setString(Steinberg::Vst::ChannelContext::kChannelNameKey, channelName);
                list->setInt(Steinberg::Vst::ChannelContext::kChannelColorKey, channelColour);
                listener->setChannelContextInfos(list.get());
                listener->release();
            }
        }
        view = new tavro::vst3::View(connected.controller(), std::move(provider));
        view->setFrame(&frame);
    }
    ~PlayingTavro() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    PlayingTavro(const PlayingTavro&) = delete;
    PlayingTavro& operator=(const PlayingTavro&) = delete;

    // Attaches the view to a host window (an X11 window id, or the headless system's host window).
    bool attach(std::uintptr_t parent) {
        return view->attached(reinterpret_cast<void*>(parent), vask::platform::kPlatformTypeX11) == Steinberg::kResultOk;
    }
    tavro::ui::EditorWindow* editor() const {
        return view->editorWindow() ? tavro::ui::EditorWindow::of(*view->editorWindow()) : nullptr;
    }

    // Sets the processor up, activates it and starts processing.
    bool start(double rate = 48000.0, std::int32_t blockSize = 512) {
        auto& instance = *connected.instance;
        transport = std::make_unique<vask::hosting::Transport>(rate, 120);
        if (instance.setupProcessing(rate, blockSize) != Steinberg::kResultOk ||
            instance.setActive(true) != Steinberg::kResultOk || instance.setProcessing(true) != Steinberg::kResultOk)
            return false;
        block_ = blockSize;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(Steinberg::Vst::kInput),
                                                                  instance.audioChannels(Steinberg::Vst::kOutput),
                                                                  blockSize);
        builder = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, transport.get());
        return true;
    }
    // What a host does when the plug-in asks for a restart (a latency change).
    bool restart() {
        auto& instance = *connected.instance;
        return instance.setProcessing(false) == Steinberg::kResultOk && instance.setActive(false) == Steinberg::kResultOk &&
               instance.setActive(true) == Steinberg::kResultOk && instance.setProcessing(true) == Steinberg::kResultOk;
    }
    std::int32_t inputChannels() const { return buffers ? buffers->inputChannels(0) : 0; }

    // A setting as a host gives it: the controller's value now, the processor's with the next block.
    void set(Steinberg::Vst::ParamID id, double normalized) {
        connected.controller().setParamNormalized(id, normalized);
        pending_.push_back({id, normalized});
    }

    // `blocks` blocks of `signal`; the delivered left channel is appended to `left` when given.
    bool play(int blocks, std::vector<float>* left = nullptr) {
        for (int b = 0; b < blocks; ++b) {
            for (const auto& [id, value] : pending_) builder->inputChanges().addPoint(id, 0, value);
            pending_.clear();
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) signal(ch, buffers->input(0, ch), block_, sample);
            sample += block_;
            if (connected.instance->processor()->process(builder->build(block_)) != Steinberg::kResultOk) return false;
            if (left) left->insert(left->end(), buffers->output(0, 0), buffers->output(0, 0) + block_);
            builder->nextBlock();
        }
        return true;
    }

    // The first control of the current lists with `label`.
    std::optional<tavro::ui::Control> control(std::u16string_view label) const {
        for (const tavro::ui::Control& c : editor()->currentControls())
            if (c.label == label) return c;
        return std::nullopt;
    }

    Signal signal = [](std::int32_t, float* samples, std::int32_t frames, long) {
        for (std::int32_t i = 0; i < frames; ++i) samples[i] = 0;
    };
    long sample = 0;  // the stream position of the next block
    tavro::vst3::testing::ConnectedInstance connected;
    tavro::vst3::View* view = nullptr;
    std::unique_ptr<vask::hosting::Transport> transport;
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> builder;

private:
    std::int32_t block_ = 512;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> pending_;
};

// A playing instance in a headless window system of its own (its own frame).
struct HeadlessPlayingTavro {
    explicit HeadlessPlayingTavro(const char16_t* channelName = nullptr, std::int64_t channelColour = 0)
        : tavro(provider, *frame, channelName, channelColour) {}
    bool attach() { return tavro.attach(static_cast<std::uintptr_t>(vask::platform::HeadlessWindowSystem::kHostWindow)); }
    tavro::ui::EditorWindow& editor() const { return *tavro.editor(); }
    vask::platform::HeadlessWindowSystem& system() const { return *provider->last; }

    std::shared_ptr<vask::platform::HeadlessViewProvider> provider = std::make_shared<vask::platform::HeadlessViewProvider>();
    vask::hosting::IPtr<vask::hosting::PlugFrame> frame = vask::hosting::PlugFrame::create();
    PlayingTavro tavro;
};

}  // namespace tavro_editor_test
