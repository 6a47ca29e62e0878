/*
 * Links the framework's processor calls to the engine and to the InstanceLink that the VST3 layer
 * shares. The constructor sets up the buses and the parameter tree, points the engine at the raw
 * parameter values and the change counter, and fills the state cache with an initial state. The
 * latency figure is set both when the host sets up processing (setUpLatency) and when it activates
 * (prepareToPlay). Each time it stores the rate and tells the link which figure the host read.
 * processBlock hands the engine raw channel pointers, the transport and the block's MIDI, and the
 * editor's order edits report a non-parameter state change to the host.
 */
#include "orblen/plugin/orblen_processor.h"

#include "orblen/dsp/formant_shifter.h"
#include "orblen/editor/orblen_editor.h"
#include "orblen/plugin/display_gate.h"
#include "orblen/plugin/instance_link.h"
#include "orblen/plugin/parameter_layout.h"

namespace vask::orblen {

namespace {

// The block's MIDI events for the engine, read in buffer order.
class BufferMidiInput : public MidiInput {
public:
    // Keeps only iterators, so the MidiBuffer must outlive this reader and stay unchanged;
    // processBlock reads it only inside engine_.process.
    explicit BufferMidiInput(const juce::MidiBuffer& buffer) : it_(buffer.cbegin()), end_(buffer.cend()) {}
    bool next(int& offset, const std::uint8_t*& data, int& size) override {
        if (it_ == end_) return false;
        const auto meta = *it_;
        ++it_;
        offset = meta.samplePosition;
        data = meta.data;
        size = meta.numBytes;
        return true;
    }

private:
    juce::MidiBufferIterator it_, end_;
};

HostTransport transportOf(juce::AudioPlayHead* playHead) {
    HostTransport t;
    // With no play head, or no position from it, the transport keeps its defaults with hasPosition
    // false; any field the position lacks also keeps its default.
    if (playHead == nullptr) return t;
    const auto position = playHead->getPosition();
    if (!position.hasValue()) return t;
    t.hasPosition = true;
    if (const auto bpm = position->getBpm()) t.bpm = *bpm;
    if (const auto sig = position->getTimeSignature()) {
        t.timeSignatureNumerator = sig->numerator;
        t.timeSignatureDenominator = sig->denominator;
    }
    if (const auto ppq = position->getPpqPosition()) t.ppqPosition = *ppq;
    if (const auto bar = position->getPpqPositionOfLastBarStart()) t.ppqLastBarStart = *bar;
    if (const auto samples = position->getTimeInSamples()) t.timeInSamples = *samples;
    t.playing = position->getIsPlaying();
    return t;
}

}  // namespace

OrblenProcessor::OrblenProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), false)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters_(*this, nullptr, juce::Identifier("ORBLEN"), createParameterLayout()),
      link_(new InstanceLink(*this)) {
    // A new instance starts in latency mode, both in the tree and in its atomic mirror; a loaded
    // state replaces both, and a state without the property reads as off.
    parameters_.state.setProperty("latency_v1", true, nullptr);
    stateLatency_.store(true);
    // The engine reads the tree's atomic values directly, found by parameter id.
    engine_.bindParameters([this](const std::string& id) -> const std::atomic<float>* {
        return parameters_.getRawParameterValue(juce::String(id));
    });
    // The listener is added before the engine is given its counter; the destructor removes it
    // first.
    addListener(&changeCount_);
    engine_.bindChangeCount(&changeCount_.count);
    juce::MemoryBlock initial;
    // Written after the engine is bound, so the cache starts with a complete state.
    writeState(initial);
    stateCache_ = initial;
}

OrblenProcessor::~OrblenProcessor() {
    removeListener(&changeCount_);
    // Layer objects may still hold the link: from here on they see no processor, and the link is
    // deleted only at its last release.
    link_->processorGone();
    link_->release();
}

// Only InstanceLink's ID is answered, with a reference added for the caller; any other ID gives
// kNoInterface and a null *obj.
std::int32_t OrblenProcessor::queryIAudioProcessor(const Steinberg::TUID iid, void** obj) {
    *obj = nullptr;
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, InstanceLink::iid)) return Steinberg::kNoInterface;
    link_->addRef();
    *obj = link_;
    return Steinberg::kResultOk;
}

std::int32_t OrblenProcessor::queryIEditController(const Steinberg::TUID iid, void** obj) {
    return queryIAudioProcessor(iid, obj);
}

bool OrblenProcessor::hostReleased() const { return link_->hostReleased(); }

int OrblenProcessor::latencyFigure(double sampleRate) const {
    // Latency mode off reports 0 at any rate.
    return stateLatency_.load() ? latencyForRate(usableSampleRate(sampleRate)) : 0;
}

void OrblenProcessor::setUpLatency(double sampleRate) {
    // A later state load reports its latency at this rate.
    latencyRate_.store(sampleRate);
    const int figure = latencyFigure(sampleRate);
    setLatencySamples(figure);
    link_->hostReads(figure);
}

bool OrblenProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto out = layouts.getMainOutputChannelSet();
    // Main input must match the output, mono or stereo; the side-chain may be disabled, mono or
    // stereo, whatever the main layout. For example, stereo main with a mono key is accepted, mono
    // in with stereo out is not.
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo()) return false;
    if (layouts.getMainInputChannelSet() != out) return false;
    if (layouts.inputBuses.size() >= 2) {
        const auto key = layouts.inputBuses.getReference(1);
        if (!key.isDisabled() && key != juce::AudioChannelSet::mono() && key != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

void OrblenProcessor::prepareToPlay(double sampleRate, int) {
    const bool latency = stateLatency_.load();
    // If the engine does not prepare, the rate and figure stay as they were.
    if (!engine_.prepare(sampleRate, latency)) return;
    latencyRate_.store(sampleRate);
    const int figure = latencyFigure(sampleRate);
    setLatencySamples(figure);
    link_->hostReads(figure);
}

void OrblenProcessor::releaseResources() { engine_.release(); }

void OrblenProcessor::reset() { engine_.reset(); }

void OrblenProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    // Channel pointers of the main and key buses, straight from the buffer
    // (no bus buffers: those may allocate).
    float* main[2] = {nullptr, nullptr};
    const float* key[2] = {nullptr, nullptr};
    AudioBlock block;
    block.numSamples = buffer.getNumSamples();
    const int total = buffer.getNumChannels();
    // At most two channels are taken; the loop stops at the first index outside the buffer. For
    // example, a stereo bus whose second index is out of range gives mainChannels 1.
    if (const auto* bus = getBus(true, 0); bus != nullptr && bus->isEnabled()) {
        const int channels = std::min(bus->getNumberOfChannels(), 2);
        for (int ch = 0; ch < channels; ++ch) {
            const int index = getChannelIndexInProcessBlockBuffer(true, 0, ch);
            if (index < 0 || index >= total) break;
            main[ch] = buffer.getWritePointer(index);
            block.mainChannels = ch + 1;
        }
    }
    // A key the layer withheld (the host's block left the bus empty) is absent.
    if (const auto* bus = getBus(true, 1); bus != nullptr && bus->isEnabled() && !link_->keyWithheld()) {
        const int channels = std::min(bus->getNumberOfChannels(), 2);
        for (int ch = 0; ch < channels; ++ch) {
            const int index = getChannelIndexInProcessBlockBuffer(true, 1, ch);
            if (index < 0 || index >= total) break;
            key[ch] = buffer.getReadPointer(index);
            block.keyChannels = ch + 1;
        }
    }
    block.main = main;
    // With no key channels the engine gets a null key.
    block.key = block.keyChannels > 0 ? key : nullptr;
    BufferMidiInput events(midi);
    engine_.process(block, transportOf(getPlayHead()), &events);
    // The plug-in produces no MIDI, so the incoming events are not passed on.
    midi.clear();
}

double OrblenProcessor::getTailLengthSeconds() const { return engine_.tailLengthSeconds(); }

juce::AudioProcessorParameter* OrblenProcessor::getBypassParameter() const { return parameters_.getParameter("bypass"); }

// A failed construction gives the host no editor (its createView answers
// null) instead of an exception. The X display is opened for the first
// editor only (display_gate.h).
juce::AudioProcessorEditor* OrblenProcessor::createEditor() {
    try {
        openDisplayForEditor();
        return new OrblenEditor(*this);
    } catch (...) {
        return nullptr;
    }
}

bool OrblenProcessor::hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down) {
    // No open editor, or one of another type, leaves the key unused.
    auto* editor = dynamic_cast<OrblenEditor*>(getActiveEditor());
    return editor != nullptr && editor->hostKey(character, keyCode, modifiers, down);
}

void OrblenProcessor::notifyNonParameterState() {
    updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
}

bool OrblenProcessor::armQueuedOrder() {
    // The host hears of an order change only when the edit succeeded.
    const bool ok = engine_.order().arm();
    if (ok) notifyNonParameterState();
    return ok;
}

bool OrblenProcessor::cancelQueuedOrder() {
    const bool ok = engine_.order().cancel();
    if (ok) notifyNonParameterState();
    return ok;
}

bool OrblenProcessor::moveModule(int module, int direction) {
    const bool ok = engine_.order().moveModule(module, direction);
    if (ok) notifyNonParameterState();
    return ok;
}

}  // namespace vask::orblen

// The framework's factory function: one processor per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new vask::orblen::OrblenProcessor(); }
