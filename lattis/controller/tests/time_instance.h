#pragma once
// A LATTIS processor and controller as a host sets them up (hosting's
// PluginInstance, connected directly, with the host's habits), the editor's
// view of the controller (its Delegate) and its exchanges over timer ticks
// with the host's loop between them (editor_ticks.h), and the audio blocks
// a host runs on its transport (TransportRig::run: the scaled sample index
// in, Depth at 0 dB, "Time Trigger" points at absolute samples).
#include <cstdint>
#include <memory>

#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "lattis/controller/controller.h"
#include "lattis/controller/tests/editor_ticks.h"
#include "lattis/messages/time_codecs.h"
#include "lattis/processor/processor.h"
#include "lattis/processor/tests/transport_rig.h"

namespace lattis_test {

// The rearranged beat of TransportRig, replayed on a trigger.
inline lattis_new_time::Plan rearrangedBeat(std::int32_t landing = 0) {
    lattis_new_time::Plan p = rearranged(landing);
    p.onTrigger = 1;
    return p;
}

class TimeInstance : public TransportRig {
public:
    static constexpr std::int32_t kMaxBlock = 1024;

    explicit TimeInstance(const vask::hosting::HostHabits& habits = {})
        : TransportRig(48000.0, kMaxBlock), host_(vask::hosting::HostApplication::create()) {
        controller_ = vask::hosting::owned(new lattismodule::Controller());
        vask::hosting::PluginInstance::Options options;
        options.habits = habits;
        instance_ = vask::hosting::PluginInstance::fromObjects(
            Steinberg::IPtr<Steinberg::Vst::IComponent>(static_cast<Steinberg::Vst::IComponent*>(&processor())),
            Steinberg::IPtr<Steinberg::Vst::IEditController>(
                static_cast<Steinberg::Vst::IEditController*>(controller_.get())),
            *host_, options);
        instance_->setupProcessing(48000.0, kMaxBlock);
    }
    ~TimeInstance() { instance_.reset(); }

    lattismodule::Controller& controller() { return *controller_; }
    vask::lattiseditor::Delegate& editor() { return *controller_; }
    vask::hosting::PluginInstance& instance() { return *instance_; }
    std::size_t dirtyMarks() {
        return instance_->handler().count(vask::hosting::ComponentHandler::Kind::SetDirty);
    }

    void start() {
        instance_->setActive(true);
        instance_->setProcessing(true);
    }
    void stop() {
        instance_->setProcessing(false);
        instance_->setActive(false);
    }

    // --- editor steps ------------------------------------------------------
    // The host's loop, run until it holds no message.
    void hostLoop() { runHostLoop(instance_.get()); }
    // Slot 9 then slot 10 until the read has been answered.
    lattis_fixed_control::Packet readTime() { return lattis_test::readTime(editor(), instance_.get()); }
    lattis_fixed_trigger::Packet readTrigger() {
        editor().readPrivateFixedTrigger();
        hostLoop();
        return editor().observePrivateFixedTrigger();
    }
    // Reads the trigger state and submits against it.
    lattis_fixed_trigger::Packet submitTrigger() {
        const auto state = readTrigger();
        editor().submitPrivateFixedTrigger(state);
        hostLoop();
        return editor().observePrivateFixedTrigger();
    }

private:
    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    Steinberg::IPtr<lattismodule::Controller> controller_;
    std::unique_ptr<vask::hosting::PluginInstance> instance_;
};

}  // namespace lattis_test
