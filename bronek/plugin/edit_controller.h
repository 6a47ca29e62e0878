#pragma once
// BRONEK's edit controller, parameter and gesture side: the eleven host
// parameters, one normalized value and revision per row, value text in both
// directions, the processor's state document (setComponentState), and the
// edit gestures the editor opens through the host's component handler.
// UI thread only; revisions and generations never wrap.
#include <array>
#include <atomic>
#include <cstdint>

#include "bronek/messages/meter_wire.h"
#include "bronek/parameters/host_parameters.h"
#include "bronek/plugin/gesture_coordinator.h"
#include "bronek/plugin/model_controller.h"

namespace vask::bronek060::editor {

// Host index order of the parameters: the table rows, with the bypass row
// listed before Power Mode and Lift Contrast.
inline constexpr std::array<int, kParameterCount> hostOrder = {0, 1, 2, 3, 4, 5, 6, 7, 10, 8, 9};

VASK_COM_CLASS_BEGIN
class Controller : public ModelController<HostParameters> {
public:
    static constexpr std::uint64_t kMax = ~std::uint64_t{0};

    // IPluginBase and IEditController (queryInterface, addRef, release,
    // initialize and terminate come from the classes built on this one).
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;

    // Editor-facing operations (rows in table order 0..10).
    bool begin(int row);
    bool change(int row, float value);
    bool endOwned(int row, std::uint64_t ownerToken);
    virtual bool pollMeters(MeterValues& values, std::uint64_t& blockCounter);
    virtual MeterStatus meterStatus();

    // The normalized default of a row, and the same snap for a typed value.
    static float snapToNormalized(int row, float plain);

    // Read by the editor view.
    std::array<float, kParameterCount> values{};
    std::array<std::uint64_t, kParameterCount> revisions{};
    std::uint64_t stateRevision = 0;
    std::uint64_t modelRevision = 0;
    std::uint64_t lifecycleGeneration = 0;
    bool editorInitialized = false;
    bool terminating = false;
    bool closed = false;
    proposals::GestureCoordinator<kParameterCount> gestures;

protected:
    Controller();
    ~Controller() = default;

    Steinberg::FUnknown* owner() { return static_cast<Steinberg::Vst::IEditController*>(this); }
    // Editor part of initialize and terminate.
    Steinberg::tresult initializeEditor(Steinberg::FUnknown* context);
    Steinberg::tresult terminateEditor();
    // Destruction: every open gesture ended, the handler dropped.
    void closeEditor();
    // The body of setComponentState.
    Steinberg::tresult readComponentState(Steinberg::IBStream* stream);

    std::atomic<std::int32_t> refCount_{1};
    std::atomic<bool> destroying_{false};
};
VASK_COM_CLASS_END

}  // namespace vask::bronek060::editor
