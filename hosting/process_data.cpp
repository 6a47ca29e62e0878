/*
 * ProcessBuffers owns the sample storage for each input and output bus, together with the
 * AudioBusBuffers handed to the plug-in. Each AudioBusBuffers points at a per-bus pointer table,
 * and that table points into the bus's sample vectors. Only the precision chosen at construction
 * is allocated, so the accessors for the other precision return null. Tests can null single
 * channel pointers or poison the outputs, then rebind everything with restore. ProcessDataBuilder
 * assembles a ProcessData for each block from these buffers, its own change and event lists and an
 * optional transport; nextBlock advances the transport by the last block's length and empties the
 * lists, so the order per block is build, process, nextBlock.
 */
#include "hosting/process_data.h"

#include <algorithm>

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

ProcessBuffers::ProcessBuffers(std::vector<std::int32_t> inputChannels, std::vector<std::int32_t> outputChannels,
                               std::int32_t maxSamples, SymbolicSampleSizes sampleSize)
    : maxSamples_(std::max<std::int32_t>(maxSamples, 0)), sampleSize_(sampleSize) {
    inputBuses_.resize(inputChannels.size());
    outputBuses_.resize(outputChannels.size());
    inputs_.resize(inputChannels.size());
    outputs_.resize(outputChannels.size());
    for (std::size_t i = 0; i < inputChannels.size(); ++i) buildBus(inputBuses_[i], inputs_[i], inputChannels[i]);
    for (std::size_t i = 0; i < outputChannels.size(); ++i)
        buildBus(outputBuses_[i], outputs_[i], outputChannels[i]);
}

void ProcessBuffers::buildBus(Bus& bus, AudioBusBuffers& buffers, std::int32_t channels) {
    // A negative channel count becomes an empty bus.
    channels = std::max<std::int32_t>(channels, 0);
    auto n = static_cast<std::size_t>(channels);
    if (sampleSize_ == kSample64)
        bus.data64.assign(n, std::vector<double>(static_cast<std::size_t>(maxSamples_), 0.0));
    else
        bus.data32.assign(n, std::vector<float>(static_cast<std::size_t>(maxSamples_), 0.f));
    // Both pointer tables get one slot per channel whatever the precision, so bind and nullChannel
    // can index either table by the same channel number.
    bus.pointers32.assign(n, nullptr);
    bus.pointers64.assign(n, nullptr);
    // Resetting the struct leaves the unused precision's channel array null.
    buffers = AudioBusBuffers{};
    buffers.numChannels = channels;
    bind(bus, buffers);
}

void ProcessBuffers::bind(Bus& bus, AudioBusBuffers& buffers) {
    for (std::size_t c = 0; c < bus.pointers32.size(); ++c) {
        if (sampleSize_ == kSample64)
            bus.pointers64[c] = bus.data64[c].data();
        else
            bus.pointers32[c] = bus.data32[c].data();
    }
    // An empty bus gets a null channel array rather than the data pointer of an empty vector.
    if (sampleSize_ == kSample64)
        buffers.channelBuffers64 = bus.pointers64.empty() ? nullptr : bus.pointers64.data();
    else
        buffers.channelBuffers32 = bus.pointers32.empty() ? nullptr : bus.pointers32.data();
}

std::int32_t ProcessBuffers::inputChannels(std::int32_t bus) const {
    // An out-of-range bus reports 0 channels instead of failing.
    return bus >= 0 && bus < numInputs() ? inputs_[static_cast<size_t>(bus)].numChannels : 0;
}

std::int32_t ProcessBuffers::outputChannels(std::int32_t bus) const {
    return bus >= 0 && bus < numOutputs() ? outputs_[static_cast<size_t>(bus)].numChannels : 0;
}

namespace {
template <typename T>
T* channelOf(std::vector<std::vector<T>>& data, std::int32_t channel) {
    // For a bus of the other precision, data is empty, so every channel falls through to null
    // here.
    if (channel < 0 || channel >= static_cast<std::int32_t>(data.size())) return nullptr;
    return data[static_cast<size_t>(channel)].data();
}
}  // namespace

float* ProcessBuffers::input(std::int32_t bus, std::int32_t channel) {
    if (bus < 0 || bus >= numInputs()) return nullptr;
    return channelOf(inputBuses_[static_cast<size_t>(bus)].data32, channel);
}

float* ProcessBuffers::output(std::int32_t bus, std::int32_t channel) {
    if (bus < 0 || bus >= numOutputs()) return nullptr;
    return channelOf(outputBuses_[static_cast<size_t>(bus)].data32, channel);
}

double* ProcessBuffers::input64(std::int32_t bus, std::int32_t channel) {
    if (bus < 0 || bus >= numInputs()) return nullptr;
    return channelOf(inputBuses_[static_cast<size_t>(bus)].data64, channel);
}

double* ProcessBuffers::output64(std::int32_t bus, std::int32_t channel) {
    if (bus < 0 || bus >= numOutputs()) return nullptr;
    return channelOf(outputBuses_[static_cast<size_t>(bus)].data64, channel);
}

void ProcessBuffers::clearInputs() {
    for (auto& bus : inputBuses_) {
        for (auto& ch : bus.data32) std::fill(ch.begin(), ch.end(), 0.f);
        for (auto& ch : bus.data64) std::fill(ch.begin(), ch.end(), 0.0);
    }
}

void ProcessBuffers::clearOutputs() {
    for (auto& bus : outputBuses_) {
        for (auto& ch : bus.data32) std::fill(ch.begin(), ch.end(), 0.f);
        for (auto& ch : bus.data64) std::fill(ch.begin(), ch.end(), 0.0);
    }
}

// Filling every output with a marker lets a test find samples the plug-in never wrote; 64-bit
// buses get the same value widened.
void ProcessBuffers::poisonOutputs(float value) {
    for (auto& bus : outputBuses_) {
        for (auto& ch : bus.data32) std::fill(ch.begin(), ch.end(), value);
        for (auto& ch : bus.data64) std::fill(ch.begin(), ch.end(), static_cast<double>(value));
    }
}

// Only the pointer-table entry is cleared, and the AudioBusBuffers still points at the table, so
// the plug-in sees a null channel until restore rebinds. Out-of-range indices are ignored.
void ProcessBuffers::nullChannel(bool input, std::int32_t bus, std::int32_t channel) {
    auto& buses = input ? inputBuses_ : outputBuses_;
    if (bus < 0 || bus >= static_cast<std::int32_t>(buses.size())) return;
    auto& b = buses[static_cast<size_t>(bus)];
    if (channel < 0 || channel >= static_cast<std::int32_t>(b.pointers32.size())) return;
    b.pointers32[static_cast<size_t>(channel)] = nullptr;
    b.pointers64[static_cast<size_t>(channel)] = nullptr;
}

void ProcessBuffers::restore() {
    for (std::size_t i = 0; i < inputBuses_.size(); ++i) bind(inputBuses_[i], inputs_[i]);
    for (std::size_t i = 0; i < outputBuses_.size(); ++i) bind(outputBuses_[i], outputs_[i]);
}

ProcessDataBuilder::ProcessDataBuilder(ProcessBuffers& buffers, Transport* transport, std::int32_t processMode)
    : buffers_(buffers), transport_(transport), processMode_(processMode) {}

ProcessData& ProcessDataBuilder::build(std::int32_t numSamples) {
    // The whole struct is reset on each block, so an omitted list or context from this block
    // cannot keep a pointer set by the previous one.
    data_ = ProcessData{};
    data_.processMode = processMode_;
    data_.symbolicSampleSize = buffers_.sampleSize();
    data_.numSamples = numSamples;
    data_.numInputs = buffers_.numInputs();
    data_.numOutputs = buffers_.numOutputs();
    data_.inputs = buffers_.inputs();
    data_.outputs = buffers_.outputs();
    // Silence flags are cleared on each block so that flags written by the plug-in in the previous
    // block do not carry over as input.
    for (std::int32_t i = 0; i < buffers_.numOutputs(); ++i) buffers_.outputs()[i].silenceFlags = 0;
    for (std::int32_t i = 0; i < buffers_.numInputs(); ++i) buffers_.inputs()[i].silenceFlags = 0;
    // Queued input values are rounded before the pointer is handed out, so the plug-in only sees
    // float-precision values when this habit is on.
    if (habits_.floatValues) inputChanges_.roundValuesToFloat();
    data_.inputParameterChanges = omit_.inputChanges ? nullptr : &inputChanges_;
    data_.outputParameterChanges = omit_.outputChanges ? nullptr : &outputChanges_;
    data_.inputEvents = omit_.inputEvents ? nullptr : &inputEvents_;
    data_.outputEvents = omit_.outputEvents ? nullptr : &outputEvents_;
    // The context is filled even when it is omitted, so context_ always reflects the transport's
    // current position.
    if (transport_) transport_->fill(context_);
    data_.processContext = (omit_.context || !transport_) ? nullptr : &context_;
    return data_;
}

void ProcessDataBuilder::setHabits(const HostHabits& habits) {
    habits_ = habits;
    // The tick grid is switched only when the habit is on; turning the habit off later leaves the
    // grid as it was.
    if (transport_ && habits.tickGridPositions) transport_->setTickGrid(Transport::kArdourTicksPerQuarterNote);
}

void ProcessDataBuilder::nextBlock() {
    // Advances by the numSamples of the most recent build, so this must follow that block's
    // process call and come before the next build.
    if (transport_) transport_->advance(data_.numSamples);
    inputChanges_.clear();
    outputChanges_.clear();
    inputEvents_.clear();
    outputEvents_.clear();
}

}  // namespace vask::hosting
