#pragma once
// Audio buffers and ProcessData for IAudioProcessor::process.
//
// ProcessBuffers owns the channel memory of every input and output bus
// (32- or 64-bit), sized once for the largest block, and the AudioBusBuffers
// arrays pointing into it. ProcessDataBuilder puts one block together:
// buffers, input/output parameter changes, input/output event lists and the
// process context filled from a Transport; nextBlock() advances the
// transport and empties changes and events. Building a block allocates
// nothing, so a host's audio loop can use it.
#include <cstdint>
#include <vector>

#include "hosting/event_list.h"
#include "hosting/host_habits.h"
#include "hosting/parameter_changes.h"
#include "hosting/transport.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ProcessBuffers {
public:
    ProcessBuffers(std::vector<std::int32_t> inputChannels, std::vector<std::int32_t> outputChannels,
                   std::int32_t maxSamples,
                   Steinberg::Vst::SymbolicSampleSizes sampleSize = Steinberg::Vst::kSample32);
    ProcessBuffers(const ProcessBuffers&) = delete;
    ProcessBuffers& operator=(const ProcessBuffers&) = delete;

    std::int32_t numInputs() const { return static_cast<std::int32_t>(inputs_.size()); }
    std::int32_t numOutputs() const { return static_cast<std::int32_t>(outputs_.size()); }
    Steinberg::Vst::AudioBusBuffers* inputs() { return inputs_.empty() ? nullptr : inputs_.data(); }
    Steinberg::Vst::AudioBusBuffers* outputs() { return outputs_.empty() ? nullptr : outputs_.data(); }
    std::int32_t maxSamples() const { return maxSamples_; }
    Steinberg::Vst::SymbolicSampleSizes sampleSize() const { return sampleSize_; }
    std::int32_t inputChannels(std::int32_t bus) const;
    std::int32_t outputChannels(std::int32_t bus) const;

    // Channel memory (32-bit layout); null for a bus/channel that does not
    // exist or when the buffers are 64-bit.
    float* input(std::int32_t bus, std::int32_t channel);
    float* output(std::int32_t bus, std::int32_t channel);
    double* input64(std::int32_t bus, std::int32_t channel);
    double* output64(std::int32_t bus, std::int32_t channel);

    void clearInputs();
    void clearOutputs();
    // Fills every output sample with a marker (NaN by default) so a test can
    // see which samples a plug-in left unwritten.
    void poisonOutputs(float value);
    // Makes one channel pointer null (a broken host, for refusal tests);
    // restore() puts every pointer back.
    void nullChannel(bool input, std::int32_t bus, std::int32_t channel);
    void restore();

private:
    struct Bus {
        std::vector<std::vector<float>> data32;
        std::vector<std::vector<double>> data64;
        std::vector<float*> pointers32;
        std::vector<double*> pointers64;
    };
    void buildBus(Bus& bus, Steinberg::Vst::AudioBusBuffers& buffers, std::int32_t channels);
    void bind(Bus& bus, Steinberg::Vst::AudioBusBuffers& buffers);

    std::int32_t maxSamples_;
    Steinberg::Vst::SymbolicSampleSizes sampleSize_;
    std::vector<Bus> inputBuses_, outputBuses_;
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs_, outputs_;
};

class ProcessDataBuilder {
public:
    // `transport` may be null: blocks then carry no process context.
    ProcessDataBuilder(ProcessBuffers& buffers, Transport* transport,
                       std::int32_t processMode = Steinberg::Vst::kRealtime);

    ParameterChanges& inputChanges() { return inputChanges_; }
    ParameterChanges& outputChanges() { return outputChanges_; }
    EventList& inputEvents() { return inputEvents_; }
    EventList& outputEvents() { return outputEvents_; }
    Steinberg::Vst::ProcessContext& context() { return context_; }
    ProcessBuffers& buffers() { return buffers_; }
    // The host whose habits build() follows (a float host rounds every
    // input parameter value through float; a tick-grid host puts the
    // transport's positions on Ardour's grid).
    void setHabits(const HostHabits& habits);
    const HostHabits& habits() const { return habits_; }
    Transport* transport() { return transport_; }

    // What the next build() leaves out (null pointer in ProcessData).
    struct Omit {
        bool context = false;
        bool inputChanges = false;
        bool outputChanges = false;
        bool inputEvents = false;
        bool outputEvents = false;
    };
    Omit& omit() { return omit_; }

    // Fills ProcessData for a block of numSamples (the context from the
    // transport, when there is one). The context can still be edited
    // through context() after this call.
    Steinberg::Vst::ProcessData& build(std::int32_t numSamples);
    Steinberg::Vst::ProcessData& data() { return data_; }
    // After process: advance the transport by the block and empty the
    // parameter changes and event lists for the next block.
    void nextBlock();

private:
    ProcessBuffers& buffers_;
    Transport* transport_;
    std::int32_t processMode_;
    ParameterChanges inputChanges_{64, 16};
    ParameterChanges outputChanges_{256, 16};
    EventList inputEvents_{2048};
    EventList outputEvents_{2048};
    Steinberg::Vst::ProcessContext context_{};
    Steinberg::Vst::ProcessData data_{};
    Omit omit_;
    HostHabits habits_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
