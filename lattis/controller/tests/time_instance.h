#pragma once
// A LATTIS processor and controller as a host sets them up (hosting's
// PluginInstance, connected directly), the editor's view of the controller
// (its Delegate), and the audio blocks a host runs on its transport: the
// main input is the sample index scaled (so a replayed frame tells where it
// was captured), Depth is at 0 dB (unity gain), and "Time Trigger" points
// can be automated at absolute samples.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "lattis/controller/controller.h"
#include "lattis/controller/messages/time_codecs.h"
#include "lattis/processor/parameters.h"
#include "lattis/processor/processor.h"
#include "testsupport/allocation_counter.h"

namespace lattis_test {

inline constexpr int kDepthIndex = 3;

inline float sampleValue(std::int64_t t) { return static_cast<float>((t % 200000) + 1) * 1e-6f; }

// 48 kHz, 120 BPM, one beat: second half, first half backwards (ramped in
// over 4 frames), frame 1000 held.
inline lattis_new_time::Plan rearrangedBeat(std::int32_t landing = 0) {
    lattis_new_time::Plan p;
    p.mapped = 1;
    p.enabled = 1;
    p.musical = 1;
    p.onTrigger = 1;
    p.landing = landing;
    p.beats = 1.0;
    p.sampleRate = 48000;
    p.tempo = 120;
    p.map.count = 3;
    p.map.slices[0] = {12000, 12000, 0, 1};
    p.map.slices[1] = {11000, 11999, 4, -1};
    p.map.slices[2] = {1000, 1000, 0, 0};
    return p;
}
inline std::int64_t rearrangedFrom(std::int64_t captured, std::int64_t p) {
    if (p < 12000) return captured + 12000 + p;
    if (p < 23000) return captured + 11999 - (p - 12000);
    return captured + 1000;
}

class TimeInstance {
public:
    static constexpr std::int32_t kMaxBlock = 1024;

    TimeInstance() : host_(vask::hosting::HostApplication::create()) {
        processor_ = vask::hosting::owned(new lattismodule::Processor());
        controller_ = vask::hosting::owned(new lattismodule::Controller());
        instance_ = vask::hosting::PluginInstance::fromObjects(
            Steinberg::IPtr<Steinberg::Vst::IComponent>(static_cast<Steinberg::Vst::IComponent*>(processor_.get())),
            Steinberg::IPtr<Steinberg::Vst::IEditController>(
                static_cast<Steinberg::Vst::IEditController*>(controller_.get())),
            *host_, {});
        instance_->setupProcessing(48000.0, kMaxBlock);
    }
    ~TimeInstance() { instance_.reset(); }

    lattismodule::Processor& processor() { return *processor_; }
    lattismodule::Controller& controller() { return *controller_; }
    vask::lattiseditor::Delegate& editor() { return *controller_; }
    vask::hosting::PluginInstance& instance() { return *instance_; }
    vask::hosting::Transport& transport() { return transport_; }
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
    // Slot 9 then slot 10 until the read has been answered.
    lattis_fixed_control::Packet readTime() {
        if (editor().refreshPrivateFixedTime()) {
            for (int i = 0; i < 4 && editor().observePrivateFixedTime().status == lattis_fixed_control::kInFlight &&
                            controller_->timeExchanges().awaitingChallenge;
                 ++i)
                editor().advancePrivateFixedTime();
        }
        return editor().observePrivateFixedTime();
    }
    lattis_fixed_trigger::Packet readTrigger() {
        editor().readPrivateFixedTrigger();
        return editor().observePrivateFixedTrigger();
    }
    // Reads the trigger state and submits against it.
    lattis_fixed_trigger::Packet submitTrigger() {
        const auto state = readTrigger();
        editor().submitPrivateFixedTrigger(state);
        return editor().observePrivateFixedTrigger();
    }

    // --- audio --------------------------------------------------------------
    struct Point {
        std::int64_t sample;
        double value;
    };
    void run(std::int64_t total, std::int32_t block = 512, const std::vector<Point>& triggers = {}) {
        std::size_t next = 0;
        std::int64_t done = 0;
        while (done < total) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(std::min(block, kMaxBlock), total - done));
            const std::int64_t position = transport_.positionSamples();
            if (!depthSet_) {
                builder_.inputChanges().addPoint(vask::lattislab::HostParameters::ids[kDepthIndex], 0,
                                                 vask::lattislab::Parameters::normalized(kDepthIndex, 0.0f));
                depthSet_ = true;
            }
            for (; next < triggers.size() && triggers[next].sample < position + n; ++next) {
                if (triggers[next].sample >= position)
                    builder_.inputChanges().addPoint(lattismodule::Controller::kTimeTriggerId,
                                                     static_cast<std::int32_t>(triggers[next].sample - position),
                                                     triggers[next].value);
            }
            auto& data = builder_.build(n);
            for (std::int32_t i = 0; i < n; ++i) {
                data.inputs[0].channelBuffers32[0][i] = input ? input(position + i, 0) : sampleValue(position + i);
                data.inputs[0].channelBuffers32[1][i] = input ? input(position + i, 1) : -sampleValue(position + i);
                data.inputs[1].channelBuffers32[0][i] = 0.0f;
                data.inputs[1].channelBuffers32[1][i] = 0.0f;
            }
            {
                vask::testing::ScopedAllocationCounter counter;
                lastResult = processor_->process(data);
                allocations += counter.count();
            }
            for (std::int32_t i = 0; i < n && record; ++i) {
                out.push_back(data.outputs[0].channelBuffers32[0][i]);
                outRight.push_back(data.outputs[0].channelBuffers32[1][i]);
                at.push_back(position + i);
            }
            builder_.nextBlock();
            done += n;
        }
    }
    float outAt(std::int64_t t) const {
        // Rendered on a transport that ran from 0 without a stop or a jump,
        // sample t is entry t.
        if (!at.empty() && at.front() == 0 && at.back() + 1 == static_cast<std::int64_t>(at.size()))
            return t >= 0 && t <= at.back() ? out[static_cast<std::size_t>(t)] : -1.0f;
        for (std::size_t k = out.size(); k-- > 0;)
            if (at[k] == t) return out[k];
        return -1.0f;
    }
    std::int64_t firstReplayed(std::int64_t from = 0) const {
        for (std::size_t k = 0; k < out.size(); ++k)
            if (at[k] >= from && out[k] != sampleValue(at[k])) return at[k];
        return -1;
    }

    // The main input at (project sample, channel); the scaled sample index
    // (negated on the right) when empty.
    std::function<float(std::int64_t, int)> input;
    bool record = true;  // keep the output (off for long runs)
    std::vector<float> out;       // channel 0 of every rendered sample
    std::vector<float> outRight;  // channel 1
    std::vector<std::int64_t> at; // the project sample of each
    std::size_t allocations = 0;
    Steinberg::tresult lastResult = Steinberg::kResultOk;

private:
    Steinberg::IPtr<vask::hosting::HostApplication> host_;
    Steinberg::IPtr<lattismodule::Processor> processor_;
    Steinberg::IPtr<lattismodule::Controller> controller_;
    std::unique_ptr<vask::hosting::PluginInstance> instance_;
    vask::hosting::ProcessBuffers buffers_{{2, 2}, {2}, kMaxBlock};
    vask::hosting::Transport transport_{48000.0, 120.0};
    vask::hosting::ProcessDataBuilder builder_{buffers_, &transport_};
    bool depthSet_ = false;
};

}  // namespace lattis_test
