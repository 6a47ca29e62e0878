#pragma once
// A LATTIS processor and controller as a host sets them up (hosting's
// PluginInstance: initialized, component handler installed, connected,
// component state handed over, set up at 48 kHz), plus the editor's view of
// the controller (its Delegate) and the audio blocks a host would run.
//
// For fault injection the pair can instead be linked through a tampering
// host: every message passes a hook that may rewrite or drop it. With a
// host that delivers messages later (its habits), hostLoop hands over what
// the host held; the editor steps below run it between their ticks.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hosting/com.h"
#include "hosting/component_handler.h"
#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include <gtest/gtest.h>
#include "lattis/controller/controller.h"
#include "lattis/controller/tests/editor_ticks.h"
#include "lattis/processor/processor.h"
#include "testsupport/allocation_counter.h"

namespace lattis_test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// One direction of a host connection that runs `hook` on each message
// before forwarding it; a hook returning false drops the message.
class TamperingPoint : public Steinberg::Vst::IConnectionPoint {
public:
    static Steinberg::IPtr<TamperingPoint> create(Steinberg::Vst::IConnectionPoint* target) {
        auto p = vask::hosting::owned(new TamperingPoint());
        p->target_ = target;
        return p;
    }
    virtual ~TamperingPoint() = default;
    Steinberg::tresult PLUGIN_API connect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override {
        if (!target_) return Steinberg::kResultFalse;
        if (holding && message) {
            held_.emplace_back(message);
            return Steinberg::kResultOk;
        }
        if (hook && !hook(message)) return Steinberg::kResultFalse;
        return target_->notify(message);
    }
    // While set, messages wait here (the sender is told kResultOk) until
    // deliverHeld hands them on in order through the hook (a host that
    // delivers later). Returns how many were handed on.
    bool holding = false;
    std::size_t deliverHeld() {
        std::vector<Steinberg::IPtr<Steinberg::Vst::IMessage>> messages;
        messages.swap(held_);
        for (auto& m : messages)
            if (target_ && (!hook || hook(m))) target_->notify(m);
        return messages.size();
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return vask::hosting::queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    std::function<bool(Steinberg::Vst::IMessage*)> hook;
    void cut() { target_ = nullptr; }

private:
    Steinberg::Vst::IConnectionPoint* target_ = nullptr;  // the owner keeps it alive
    std::vector<Steinberg::IPtr<Steinberg::Vst::IMessage>> held_;
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

class LinkedInstance {
public:
    static constexpr std::int32_t kMaxBlock = 1024;

    // `habits`: the host's (hosting/host_habits.h); its lifecycle calls and
    // blocks follow them.
    explicit LinkedInstance(vask::hosting::Connection::Mode mode = vask::hosting::Connection::Mode::Direct,
                            const vask::hosting::HostHabits& habits = {})
        : host_(vask::hosting::HostApplication::create()) {
        processor_ = vask::hosting::owned(new lattismodule::Processor());
        controller_ = vask::hosting::owned(new lattismodule::Controller());
        builder_.setHabits(habits);
        vask::hosting::PluginInstance::Options options;
        options.connection = mode;
        options.habits = habits;
        instance_ = vask::hosting::PluginInstance::fromObjects(
            Steinberg::IPtr<Steinberg::Vst::IComponent>(static_cast<Steinberg::Vst::IComponent*>(processor_.get())),
            Steinberg::IPtr<Steinberg::Vst::IEditController>(
                static_cast<Steinberg::Vst::IEditController*>(controller_.get())),
            *host_, options);
        setUp();
    }

    // Linked through TamperingPoints instead of a PluginInstance.
    struct Tampered {};
    explicit LinkedInstance(Tampered) : host_(vask::hosting::HostApplication::create()) {
        processor_ = vask::hosting::owned(new lattismodule::Processor());
        controller_ = vask::hosting::owned(new lattismodule::Controller());
        handler_ = vask::hosting::ComponentHandler::create();
        processor_->initialize(static_cast<Steinberg::Vst::IHostApplication*>(host_.get()));
        controller_->initialize(static_cast<Steinberg::Vst::IHostApplication*>(host_.get()));
        controller_->setComponentHandler(handler_);
        toProcessor_ = TamperingPoint::create(processor_.get());
        toController_ = TamperingPoint::create(controller_.get());
        processor_->connect(toController_);
        controller_->connect(toProcessor_);
        setUp();
    }

    ~LinkedInstance() {
        if (instance_) {
            instance_.reset();
            return;
        }
        processor_->setProcessing(false);
        processor_->setActive(false);
        controller_->disconnect(toProcessor_);
        processor_->disconnect(toController_);
        controller_->setComponentHandler(nullptr);
        controller_->terminate();
        processor_->terminate();
    }

    lattismodule::Processor& processor() { return *processor_; }
    lattismodule::Controller& controller() { return *controller_; }
    vask::lattiseditor::Delegate& editor() { return *controller_; }
    vask::hosting::ComponentHandler& handler() { return instance_ ? instance_->handler() : *handler_; }
    vask::hosting::HostApplication& host() { return *host_; }
    vask::hosting::PluginInstance* instance() { return instance_.get(); }
    TamperingPoint& toProcessor() { return *toProcessor_; }
    TamperingPoint& toController() { return *toController_; }
    std::size_t dirtyMarks() { return handler().count(vask::hosting::ComponentHandler::Kind::SetDirty); }

    void start() {
        if (instance_) {
            ASSERT_EQ(instance_->setActive(true), Steinberg::kResultOk);
            ASSERT_EQ(instance_->setProcessing(true), Steinberg::kResultOk);
            return;
        }
        ASSERT_EQ(processor_->setActive(true), Steinberg::kResultOk);
        ASSERT_EQ(processor_->setProcessing(true), Steinberg::kResultOk);
    }
    void stop() {
        if (instance_) {
            instance_->setProcessing(false);
            instance_->setActive(false);
            return;
        }
        processor_->setProcessing(false);
        processor_->setActive(false);
    }
    // Set up again at another sample rate (stopped first, as a host does),
    // the transport with it.
    void setSampleRate(double rate) {
        rate_ = rate;
        transport_.setSampleRate(rate);
        setUp();
    }

    // One block of constant main input and silent key, with note-ons
    // (offset, channel, velocity) and parameter changes (model index, plain
    // value) at sample 0. Returns the lowest main output sample; counts the
    // allocations inside process().
    struct Note {
        std::int32_t offset;
        std::int16_t channel;
        float velocity = 1.0f;
    };
    float block(std::int32_t n, const std::vector<Note>& notes = {},
                const std::vector<std::pair<int, float>>& changes = {}) {
        using vask::lattislab::HostParameters;
        using vask::lattislab::Parameters;
        for (auto [index, plain] : changes)
            builder_.inputChanges().addPoint(HostParameters::ids[static_cast<std::size_t>(index)], 0,
                                             Parameters::normalized(index, plain));
        for (const Note& note : notes) builder_.inputEvents().addNoteOn(note.offset, note.channel, 36, note.velocity);
        auto& data = builder_.build(n);
        if (signal) {
            signal(data.inputs[0].channelBuffers32, data.inputs[1].channelBuffers32, n);
        } else {
            for (int c = 0; c < 2; ++c) {
                std::fill_n(data.inputs[0].channelBuffers32[c], n, 0.5f);
                std::fill_n(data.inputs[1].channelBuffers32[c], n, 0.0f);
            }
        }
        {
            vask::testing::ScopedAllocationCounter counter;
            lastResult = processor_->process(data);
            lastAllocations = counter.count();
        }
        const float* out = data.outputs[0].channelBuffers32[0];
        const float lowest = *std::min_element(out, out + n);
        builder_.nextBlock();
        return lowest;
    }
    // When set, fills each block's main input and key (two channels each)
    // instead of the constant input and silent key.
    std::function<void(float** main, float** key, std::int32_t n)> signal;
    vask::hosting::Transport& transport() { return transport_; }
    Steinberg::tresult lastResult = Steinberg::kResultOk;
    std::size_t lastAllocations = 0;  // inside process() of the last block

    // The host's loop, run until it holds no message (editor_ticks.h); a
    // host that delivers at once holds none.
    void hostLoop() { runHostLoop(instance_.get()); }
    // The editor's exchanges over a few timer ticks (editor_ticks.h).
    lattis_fixed_control::Packet readTime() { return lattis_test::readTime(editor(), instance_.get()); }
    lattis_midi_control::Packet refreshMidiKick() { return lattis_test::refreshMidiKick(editor(), instance_.get()); }

    // Steps the band-edit exchange, the host's loop before each step, until
    // it holds a snapshot (stage 5).
    bool advanceToSnapshot(int maxSteps = 8) {
        for (int i = 0; i < maxSteps; ++i) {
            if (editor().observePrivateBandEdit().stage == 5) return true;
            hostLoop();
            if (!editor().advancePrivateBandEdit()) return false;
        }
        return editor().observePrivateBandEdit().stage == 5;
    }

private:
    void setUp() {
        using namespace Steinberg::Vst;
        if (instance_) {
            instance_->setupProcessing(rate_, kMaxBlock);
            instance_->activateBus(kEvent, kInput, 0, true);
            return;
        }
        ProcessSetup setup{kRealtime, kSample32, kMaxBlock, rate_};
        processor_->setupProcessing(setup);
        processor_->activateBus(kEvent, kInput, 0, true);
    }

    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    Steinberg::IPtr<lattismodule::Processor> processor_;
    Steinberg::IPtr<lattismodule::Controller> controller_;
    std::unique_ptr<vask::hosting::PluginInstance> instance_;
    Steinberg::IPtr<vask::hosting::ComponentHandler> handler_;
    Steinberg::IPtr<TamperingPoint> toProcessor_;
    Steinberg::IPtr<TamperingPoint> toController_;
    vask::hosting::ProcessBuffers buffers_{{2, 2}, {2}, kMaxBlock};
    double rate_ = 48000.0;
    vask::hosting::Transport transport_{48000.0, 120.0};
    vask::hosting::ProcessDataBuilder builder_{buffers_, &transport_};
};

}  // namespace lattis_test
