#pragma once
// One plug-in instance as a host sets it up: the processor component
// (IComponent + IAudioProcessor), its edit controller (a separate class
// from the factory, or the component itself for single-component plug-ins),
// both initialized with the host application, the component handler set,
// both sides connected through IConnectionPoint, and the component state
// handed to the controller. The destructor runs the shutdown backwards
// (processing off, inactive, disconnect, terminate controller, terminate
// component).
//
// Also: bus and parameter listings, parameter lookup by ID or title, text
// conversions, state save/load, and the set-up/activation calls.
//
// Options::habits makes the instance behave as a real host does (see
// host_habits.h): values rounded through float with the controller echo,
// lifecycle and state calls from a second thread, messages held until the
// host's loop runs (idle).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosting/com.h"
#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/host_habits.h"
#include "hosting/host_thread.h"
#include "hosting/memory_stream.h"
#include "hosting/parameter_changes.h"
#include "hosting/module.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct BusDescription {
    Steinberg::Vst::MediaType type = 0;
    Steinberg::Vst::BusDirection direction = 0;
    Steinberg::int32 index = 0;
    std::string name;
    Steinberg::Vst::BusType busType = 0;
    Steinberg::int32 channelCount = 0;     // from getBusInfo
    Steinberg::uint32 flags = 0;
    // From getBusArrangement (audio buses; 0 when refused).
    Steinberg::Vst::SpeakerArrangement arrangement = 0;
    bool arrangementKnown = false;
};

struct ParameterDescription {
    Steinberg::Vst::ParameterInfo info{};
    std::string title;
    std::string shortTitle;
    std::string units;
};

class PluginInstance {
public:
    struct Options {
        // (Queued whatever is asked when the habits deliver messages later.)
        Connection::Mode connection = Connection::Mode::Direct;
        // Hand the component state to the controller after connecting.
        bool transferState = true;
        // The handler to install (a new ComponentHandler when null).
        IPtr<ComponentHandler> handler;
        // The host this instance behaves like.
        HostHabits habits;
    };

    // Creates the first "Audio Module Class" of the module, or the class
    // with `cid` when given.
    static std::unique_ptr<PluginInstance> create(Module& module, HostApplication& host, const Options& options,
                                                  std::string* error = nullptr,
                                                  const ClassInfo* audioClass = nullptr);
    // Same set-up over objects made elsewhere (in-process test plug-ins).
    // Both must be fresh (not yet initialized); controller may be null for a
    // single-component plug-in (then the component is asked for it).
    static std::unique_ptr<PluginInstance> fromObjects(IPtr<Steinberg::Vst::IComponent> component,
                                                       IPtr<Steinberg::Vst::IEditController> controller,
                                                       HostApplication& host, const Options& options,
                                                       std::string* error = nullptr);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    Steinberg::Vst::IComponent* component() const { return component_.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return processor_.get(); }
    Steinberg::Vst::IEditController* controller() const { return controller_.get(); }
    ComponentHandler& handler() const { return *handler_; }
    Connection* connection() const { return connection_.get(); }
    HostApplication& host() const { return *host_; }
    bool singleComponent() const { return single_; }
    const HostHabits& habits() const { return habits_; }

    // Buses.
    std::vector<BusDescription> buses() const;
    // Channel counts of the audio buses of one direction (arrangement when
    // known, else the bus info's count).
    std::vector<Steinberg::int32> audioChannels(Steinberg::Vst::BusDirection direction) const;
    Steinberg::int32 busCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction) const;
    // Activates (or deactivates) every bus of every type and direction;
    // returns the first failing result.
    tresult activateAllBuses(bool state);
    tresult activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction, Steinberg::int32 index,
                        bool state);

    // Parameters (controller side).
    std::vector<ParameterDescription> parameters() const;
    // By decimal or 0x-hex ParamID, exact title, exact short title, or a
    // case-insensitive title; nothing when unknown or ambiguous.
    std::optional<Steinberg::Vst::ParamID> findParameter(const std::string& nameOrId) const;
    std::string valueText(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalized) const;
    std::optional<Steinberg::Vst::ParamValue> valueFromText(Steinberg::Vst::ParamID id, const std::string& text) const;

    // Lifecycle helpers (results are the plug-in's).
    tresult setupProcessing(double sampleRate, Steinberg::int32 maxSamplesPerBlock,
                            Steinberg::int32 processMode = Steinberg::Vst::kRealtime,
                            Steinberg::int32 sampleSize = Steinberg::Vst::kSample32);
    tresult setActive(bool state);
    tresult setProcessing(bool state);
    tresult setBusArrangements(std::vector<Steinberg::Vst::SpeakerArrangement> inputs,
                               std::vector<Steinberg::Vst::SpeakerArrangement> outputs);

    // Parameter values as the host moves them: setParameter is the host's
    // own change (automation, its generic editor): the controller hears of it
    // at once, the processor with the next block. handOnEdits adds to a
    // block's input changes (at sample 0) every value the processor has not
    // seen yet: the host's own changes and the controller's performEdits,
    // each as this host delivers it.
    void setParameter(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value);
    void handOnEdits(ParameterChanges& changes);
    bool active() const { return active_; }
    bool processing() const { return processing_; }

    // One pass of the host's loop (a test calls it where a host would
    // return to its loop, e.g. between two editor timer ticks). A host that
    // delivers messages later delivers the ones it held when the pass
    // began; what they send in turn waits for the next pass. Returns how
    // many were delivered (always 0 for a host that delivers at once).
    std::size_t idle();

    // State. Reads the component (or controller) state into bytes; nothing
    // when getState fails.
    std::optional<std::vector<std::uint8_t>> componentState() const;
    std::optional<std::vector<std::uint8_t>> controllerState() const;
    // setState on the component, then (when it succeeded, as hosts do)
    // setComponentState on the controller; returns the component's result.
    tresult loadComponentState(const std::vector<std::uint8_t>& bytes);
    tresult loadControllerState(const std::vector<std::uint8_t>& bytes);

    // Runs the shutdown now (the destructor does it otherwise).
    void shutdown();

private:
    PluginInstance() = default;
    bool setUp(const Options& options, std::string* error);
    // Runs a lifecycle or state call where this host makes it.
    template <typename Call>
    auto lifecycleCall(Call&& call) const {
        if (!lifecycleThread_) return call();
        decltype(call()) result{};
        lifecycleThread_->run([&] { result = call(); });
        return result;
    }
    void mirrorValuesAsFloat();
    // A stream over `bytes` for setState/setComponentState, read as this host reads.
    IPtr<MemoryStream> stateStream(const std::vector<std::uint8_t>& bytes) const;

    IPtr<HostApplication> host_;
    IPtr<Steinberg::Vst::IComponent> component_;
    IPtr<Steinberg::Vst::IAudioProcessor> processor_;
    IPtr<Steinberg::Vst::IEditController> controller_;
    IPtr<ComponentHandler> handler_;
    std::unique_ptr<Connection> connection_;
    HostHabits habits_;
    std::unique_ptr<HostThread> lifecycleThread_;
    std::vector<ComponentHandler::Edit> hostChanges_;
    bool single_ = false;
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    bool shutDown_ = false;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
