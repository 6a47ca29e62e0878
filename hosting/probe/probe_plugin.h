#pragma once
// The probe: a tiny deterministic VST3 plug-in used to test our hosts and
// tools (never shipped). Its output shows exactly what the host delivered:
//
//   Pass      out = in * (2 * Gain) + side-chain * Side Mix, per sample, with
//             each parameter point applied from its own sample offset on
//   Mute      out = 0
//   Transport out[0] = quarter-note position of the sample,
//             out[1] = the block's bar start (quarter notes), or -1 when the
//             block carried no process context / stopped transport
//   Bypass    out = in
// Every note-on of the event bus adds its velocity to both outputs at its
// sample offset. A ping message from the controller is answered at once
// with a pong carrying value + 1.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace vask::hosting::probe {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

inline constexpr Steinberg::Vst::ParamID kGain = 1;
inline constexpr Steinberg::Vst::ParamID kSideMix = 2;
inline constexpr Steinberg::Vst::ParamID kMode = 3;
inline constexpr Steinberg::Vst::ParamID kBypass = 4;
inline constexpr int kParameterCount = 4;
enum Mode { kPass = 0, kMute = 1, kTransport = 2 };

// Normalized defaults in ParamID order (Gain 1.0x, no side-chain, Pass).
inline constexpr std::array<double, kParameterCount> kDefaults{0.5, 0.0, 0.0, 0.0};
inline int indexOf(Steinberg::Vst::ParamID id) { return id >= 1 && id <= 4 ? static_cast<int>(id) - 1 : -1; }
inline int modeOf(double normalized) { return normalized < 0.25 ? kPass : (normalized < 0.75 ? kMute : kTransport); }

const Steinberg::TUID& processorCid();
const Steinberg::TUID& controllerCid();

// The component state: "HPRB", version 1, count 4, four float64 values in
// 0..1, little-endian (44 bytes). Nothing is applied unless all is valid.
std::vector<std::uint8_t> writeState(const std::array<double, kParameterCount>& values);
std::optional<std::array<double, kParameterCount>> readState(Steinberg::IBStream* stream);

class Processor : public Steinberg::Vst::IComponent,
                  public Steinberg::Vst::IAudioProcessor,
                  public Steinberg::Vst::IConnectionPoint {
public:
    static IPtr<Processor> create() { return owned(new Processor()); }
    virtual ~Processor();

    // IPluginBase
    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    // IComponent
    tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode) override { return Steinberg::kResultOk; }
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                  Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo&, Steinberg::Vst::RoutingInfo&) override {
        return Steinberg::kNotImplemented;
    }
    tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                   Steinberg::int32 index, Steinberg::TBool state) override;
    tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                          Steinberg::Vst::SpeakerArrangement* outputs,
                                          Steinberg::int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                         Steinberg::Vst::SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override { return 0; }
    // IConnectionPoint
    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IComponent, Steinberg::Vst::IAudioProcessor,
                               Steinberg::Vst::IConnectionPoint, Steinberg::IPluginBase>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    // Observations for tests.
    int processCalls() const { return processCalls_; }
    int pings() const { return pings_; }
    bool active() const { return active_; }
    bool keyBusActive() const { return sideActive_; }
    bool eventBusActive() const { return notesActive_; }
    const std::array<double, kParameterCount>& values() const { return values_; }
    static int liveInstances();

private:
    Processor();

    std::array<double, kParameterCount> values_ = kDefaults;
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    bool sideActive_ = true;
    bool notesActive_ = false;
    Steinberg::int32 mainChannels_ = 2;
    Steinberg::int32 sideChannels_ = 2;
    double sampleRate_ = 48000;
    Steinberg::int32 maxBlock_ = 0;
    int processCalls_ = 0;
    int pings_ = 0;
    RefCount refs_;
};

class Controller : public Steinberg::Vst::IEditController, public Steinberg::Vst::IConnectionPoint {
public:
    static IPtr<Controller> create() { return owned(new Controller()); }
    virtual ~Controller();

    tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override { return kParameterCount; }
    tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized,
                                             Steinberg::Vst::String128 string) override;
    tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                             Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    // "editor": the probe's X11 view (probe_view.h).
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IEditController, Steinberg::Vst::IConnectionPoint,
                               Steinberg::IPluginBase>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    // A user gesture from an editor: begin, perform(s), end through the
    // component handler. Returns false when there is no handler.
    bool userEdit(Steinberg::Vst::ParamID id, std::initializer_list<double> values);
    // One step of a gesture from the editor, through the component handler.
    enum class Gesture { Begin, Perform, End };
    void gesture(Gesture phase, Steinberg::Vst::ParamID id, double value);
    // Sends a ping through the connection; returns the send result. The
    // pong (value + 1) lands in lastPong().
    tresult ping(std::int64_t value);
    std::optional<std::int64_t> lastPong() const { return lastPong_; }
    int componentStatesRead() const { return componentStates_; }
    static int liveInstances();

private:
    Controller();

    std::array<double, kParameterCount> values_ = kDefaults;
    std::int64_t editorZoom_ = 100;  // the controller's own state
    Steinberg::FUnknown* hostContext_ = nullptr;
    Steinberg::Vst::IComponentHandler* handler_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::optional<std::int64_t> lastPong_;
    int componentStates_ = 0;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting::probe
