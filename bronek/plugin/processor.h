/*
 * Declares one COM-style object that the host reaches through three VST3 interfaces at once:
 * component, audio processor and connection point. All three share a single reference count. The
 * private destructor means the object can only be ended from inside itself. The public overrides
 * are the host's entry points, and the private helpers and fields behind them serve three separate
 * concerns: the per-block audio path, the meter exchange with the controller, and the saved state
 * document.
 */
#pragma once
// BRONEK's audio processor component: one audio input and one output (mono
// or stereo), the processor engine run per block with the host's parameter
// changes, the eleven values handed between UI and audio thread through
// mailboxes, meter replies to the controller, and the state document.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bronek/engine/processor_engine.h"
#include "bronek/messages/meter_endpoint.h"
#include "bronek/parameters/parameter_table.h"
#include "bronek/plugin/meter_mailbox.h"
#include "foundation/com_class.h"
#include "foundation/guarded_host_lists.h"
#include "foundation/published_value_set.h"
#include "foundation/snapshot_mailbox.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace lab {

VASK_COM_CLASS_BEGIN
class Processor final : public Steinberg::Vst::IComponent,
                        public Steinberg::Vst::IAudioProcessor,
                        public Steinberg::Vst::IConnectionPoint {
public:
    // All 64 bits set, the largest value a std::uint64_t can hold.
    static constexpr std::uint64_t kMaxCounter = ~std::uint64_t{0};
    static constexpr int kMaxQueues = 32;
    static constexpr std::size_t kMaxEvents = 256;

    Processor();
    // Copying and assignment are deleted: the object is shared only through interface pointers
    // that all rely on the one refCount_, and its atomic and mutex members could not be copied
    // anyway.
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // addRef and release both work on refCount_, which starts at one for the reference held by
    // whoever created the object.
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // For tests: the values the audio thread runs with.
    const vask::bronek060::Values& currentValues() const { return values_; }
    // Reads the meterSession field straight from the meter endpoint member.
    std::uint64_t meterSession() const { return meter_.meterSession; }

private:
    // With the destructor private, outside code can neither delete an instance nor create one on
    // the stack, so ending the object has to go through its own members.
    ~Processor();

    // Each of the three base interfaces derives from FUnknown, so converting this to FUnknown*
    // directly would be ambiguous. Casting through IComponent picks one base and gives the object
    // a single identity pointer.
    Steinberg::FUnknown* unknown() { return static_cast<Steinberg::Vst::IComponent*>(this); }
    // The bodies of getState and setState (the entry points hold the
    // lease and keep exceptions in).
    Steinberg::tresult writeState(Steinberg::IBStream* stream);
    Steinberg::tresult readState(Steinberg::IBStream* stream);
    void resetMeterExchange();
    void takeOverParameters();
    void publishMeterReset();
    void processSegment(float* const* buffers, std::int32_t start, std::int32_t end);
    void passDry(Steinberg::Vst::ProcessData& data) const;

    // Starts at one, counting the creator's reference, so no separate addRef is needed after
    // construction.
    std::atomic<std::int32_t> refCount_{1};
    bool initialized_ = false;
    bool setUp_ = false;
    // These flags are atomics, unlike initialized_ and setUp_, so they can be read and written
    // from different threads without a data race.
    std::atomic<bool> active_{false};
    std::atomic<bool> processing_{false};
    std::atomic<bool> inputActive_{true};
    std::atomic<bool> outputActive_{true};
    // One buffer for each of at most two channels, matching channels_, which starts at two.
    std::vector<float> scratch_[2];
    // The host's parameter and event lists of the block behind guards (audio thread).
    vask::foundation::GuardedHostLists hostLists_;
    std::atomic<std::int32_t> channels_{2};
    std::atomic<std::int32_t> maxSamplesPerBlock_{0};
    // sampleRate_ and inverseSampleRate_ start as a matching pair, 48000 and 1/48000, and any
    // change to one must be made to the other as well.
    double sampleRate_ = 48000.0;
    vask::bronek060::ProcessorEngine engine_;
    float meterHold_[5] = {};
    double inverseSampleRate_ = 1.0 / 48000.0;
    vask::bronek060::MeterMailbox meterMailbox_;
    std::uint64_t meterBlocks_ = 0;
    vask::bronek060::meter::Endpoint meter_;
    std::atomic<bool> destroying_{false};
    bool terminating_ = false;
    std::uint64_t lifecycleGeneration_ = 0;
    vask::bronek060::Values values_;
    // Sized by kParameterCount, the same count that sizes outputMailbox_, so both carry one entry
    // per parameter.
    vask::core::SnapshotMailbox<vask::bronek060::kParameterCount> parameterMailbox_;
    // The values after each block, for a save: published whole into slots
    // a reader claims, so a save never fails because audio is playing.
    vask::core::PublishedValueSet<float, vask::bronek060::kParameterCount> outputMailbox_;
    std::mutex stateMutex_;
    std::uint64_t stateGeneration_ = 0;
    std::uint64_t appliedGeneration_ = 0;
    // Bytes of a whole state document, held as std::uint8_t to match the byte vectors that
    // legacy::encode fills and legacy::decode copies.
    std::vector<std::uint8_t> lastDocument_;
};
VASK_COM_CLASS_END

}  // namespace lab
