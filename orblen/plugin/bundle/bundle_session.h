#pragma once
// The built ORBLEN bundle loaded the way a Linux host loads it (our own
// VST3 host library, no framework code of ours), one instance set up for
// processing: main bus (and the side-chain when asked), parameters by their
// string id and plain value, blocks through IAudioProcessor::process with
// a playing transport. Tests (the allocation count of a whole process
// call) and benchmarks (cost through the bundle) share it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosting/host_application.h"
#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"

namespace vask::orblen {

// build/vst3/"Vaskaudio ORBLEN.vst3" under $VASK_BUILD_DIR (else ".").
std::string builtBundlePath();

class BundleSession {
public:
    struct Options {
        std::string bundle = builtBundlePath();
        double sampleRate = 48000.0;
        int maxBlock = 512;
        bool keyBus = false;      // activate the "Sidechain" bus (stereo)
        bool latencyMode = true;  // false: load the state with latency mode off
        double tempo = 120.0;
        // The host this session behaves like (hosting/host_habits.h).
        hosting::HostHabits habits;
    };

    // Null (and a reason) when the bundle does not load or set up.
    static std::unique_ptr<BundleSession> open(const Options& options, std::string* error = nullptr);
    ~BundleSession();

    // Sets a plain value of the parameter of that id as a host does (false
    // when there is none): the controller at once; queued for the processor,
    // at offset 0 of the next block, or all at once with flush().
    bool set(const std::string& id, double plain);
    // Delivers every queued value (blocks of no samples, as hosts flush).
    void flush();
    // The host's parameter ID of an ORBLEN parameter id, or nothing.
    std::optional<Steinberg::Vst::ParamID> parameterId(const std::string& id) const;

    // Channel memory of the main input and output and the key (channel 0
    // left, 1 right).
    float* input(int channel) { return buffers_->input(0, channel); }
    float* output(int channel) { return buffers_->output(0, channel); }
    float* key(int channel) { return options_.keyBus ? buffers_->input(1, channel) : nullptr; }
    hosting::ProcessDataBuilder& block() { return *block_; }

    // One block of numSamples through process(); the transport moves on.
    Steinberg::tresult process(int numSamples);
    // The same in two steps, so a caller can look at the plug-in's call
    // alone: the block's data (queued values added), then the call.
    Steinberg::Vst::ProcessData& prepare(int numSamples);
    Steinberg::tresult processPrepared();

    hosting::PluginInstance& instance() { return *instance_; }
    std::int32_t latencySamples() const;

private:
    BundleSession() = default;
    void addQueued(std::size_t maxQueues);

    Options options_;
    std::unique_ptr<hosting::Module> module_;
    hosting::IPtr<hosting::HostApplication> host_;
    std::unique_ptr<hosting::PluginInstance> instance_;
    std::unique_ptr<hosting::ProcessBuffers> buffers_;
    std::unique_ptr<hosting::Transport> transport_;
    std::unique_ptr<hosting::ProcessDataBuilder> block_;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> queued_;
};

}  // namespace vask::orblen
