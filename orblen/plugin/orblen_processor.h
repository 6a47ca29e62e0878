#pragma once
// ORBLEN's audio processor on the framework: the parameter tree, the state
// and presets, and thin glue that forwards the host calls to the engine.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

#include "orblen/engine/orblen_engine.h"
#include "orblen/plugin/aax_client_extensions.h"

namespace vask::orblen {

class InstanceLink;

class OrblenProcessor : public juce::AudioProcessor, public AaxClientExtensions, public juce::VST3ClientExtensions {
public:
    OrblenProcessor();
    ~OrblenProcessor() override;

    const juce::String getName() const override { return "Vaskaudio ORBLEN"; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void reset() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // ---- the layer over the framework's VST3 wrapper (instance_link.h)
    // The framework's component and controller ask here for interfaces they
    // do not know: the processor's InstanceLink answers its interface ID.
    std::int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** obj) override;
    std::int32_t queryIEditController(const Steinberg::TUID iid, void** obj) override;
    // The host set up processing at this rate (before activation): the
    // latency activation at that rate reports, known now.
    void setUpLatency(double sampleRate);
    // The host terminated the plug-in (its editor stops reading).
    bool hostReleased() const;
    // A key the host offered the view (IPlugView::onKeyDown / onKeyUp, as
    // VST3 hands it over: a character, a virtual key code, modifier bits),
    // given to the open editor (message thread); true when it used the key.
    bool hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down);

    // ---- editor-side calls (message thread)
    static constexpr int kFactoryPresetCount = 12;
    static const char* factoryPresetName(int index);
    // Loads a factory preset; false (and orderBusy) when a state write or
    // a busy order word is in the way, false for an unknown index.
    bool loadFactoryPreset(int index);
    ModuleOrderArray getQueuedOrder() const { return engine_.order().queuedOrder(); }
    bool armQueuedOrder();
    bool cancelQueuedOrder();
    bool moveModule(int module, int direction);
    bool orderBusy() const { return engine_.order().busyFlag(); }
    bool prepareDeferred() const { return engine_.prepareDeferred(); }
    LaneStatus getLaneStatus(int module, int band) const { return engine_.getLaneStatus(module, band); }
    std::pair<float, float> getCrossovers(int module) const { return engine_.getCrossovers(module); }
    ScopeCapture& scope() { return engine_.scope(); }
    float cycleMs() const { return engine_.cycleMs(); }

    // Sets a parameter by plain value inside a change gesture, only when it
    // differs from the current value.
    void setParameterWithGesture(const juce::String& id, float plainValue);
    void setModuleOnAndDepth(int module, float depthPercent);

    juce::AudioProcessorValueTreeState& parameters() { return parameters_; }
    OrblenEngine& engine() { return engine_; }

private:
    class StateWriteGuard;
    void writeState(juce::MemoryBlock& block);
    bool setStateChecked(const void* data, int sizeInBytes);
    // The latency reported at this rate in the current latency mode.
    int latencyFigure(double sampleRate) const;
    bool loadFactoryPresetChecked(int index);
    void notifyNonParameterState();

    // Counts parameter value changes for the engine's snapshot. Processor
    // listeners hear of a change after the parameter's own listeners, so
    // the parameter tree's raw value is stored by then.
    struct ChangeCount : juce::AudioProcessorListener {
        std::atomic<std::uint64_t> count{0};
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {
            count.fetch_add(1, std::memory_order_release);
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    juce::AudioProcessorValueTreeState parameters_;
    ChangeCount changeCount_;
    OrblenEngine engine_;
    std::recursive_mutex stateMutex_;
    bool stateCacheValid_ = false;
    bool stateCacheBusy_ = false;
    juce::MemoryBlock stateCache_;
    // The state tree's "latency_v1", readable from any thread.
    std::atomic<bool> stateLatency_{true};
    // The rate of the last set-up or activation: a state load reports its
    // latency at that rate.
    std::atomic<double> latencyRate_{44100.0};
    InstanceLink* link_;  // one reference

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrblenProcessor)
};

}  // namespace vask::orblen
