#pragma once
// The host's IComponentHandler (with IComponentHandler2 and
// IComponentHandler3): records every call a controller makes (edit
// gestures, restart flags, dirty marks, group edits, editor requests,
// context menus), checks the gesture protocol, and can be scripted:
//  - echo: answer performEdit with setParamNormalized on the controller, as
//    hosts that write automation back do: the exact echo before the script
//    runs, the float echo (JUCE's, rounded through float) after it and only
//    when the script accepted the edit;
//  - edits to hand on: every accepted performEdit value is kept until
//    takeEdits(), so a host loop can pass it to the processor with its next
//    block;
//  - script: a function run on every call after it was recorded; it may
//    re-enter the controller, return a result or throw (to test that the
//    plug-in survives a misbehaving host).
// A host's handler is called on the host's threads only: the thread that
// made the handler and the HostThreads. A call from any other thread (a
// plug-in's own) is counted and refused without touching anything else.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hosting/com.h"
#include "hosting/context_menu.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ComponentHandler : public Steinberg::Vst::IComponentHandler,
                         public Steinberg::Vst::IComponentHandler2,
                         public Steinberg::Vst::IComponentHandler3 {
public:
    enum class Kind {
        BeginEdit,
        PerformEdit,
        EndEdit,
        RestartComponent,
        SetDirty,
        RequestOpenEditor,
        StartGroupEdit,
        FinishGroupEdit,
        CreateContextMenu,
    };
    struct Call {
        Kind kind = Kind::BeginEdit;
        Steinberg::Vst::ParamID id = 0;           // edits, context menu (when given)
        Steinberg::Vst::ParamValue value = 0;     // performEdit
        Steinberg::int32 flags = 0;               // restartComponent flags, setDirty state
        std::string text;                         // requestOpenEditor name
        bool gestureOpen = false;                 // performEdit inside begin/end of its ID
    };

    static IPtr<ComponentHandler> create() { return owned(new ComponentHandler()); }
    virtual ~ComponentHandler() = default;

    // IComponentHandler
    tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    // IComponentHandler2
    tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    tresult PLUGIN_API startGroupEdit() override;
    tresult PLUGIN_API finishGroupEdit() override;
    // IComponentHandler3: a new ContextMenu (caller owns the reference),
    // pre-filled with the host items set below; null when refused.
    Steinberg::Vst::IContextMenu* PLUGIN_API createContextMenu(Steinberg::IPlugView* plugView,
                                                               const Steinberg::Vst::ParamID* paramID) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    VASK_HOSTING_REFCOUNT_WITH_RELEASE_HOOK

    // Scripting.
    // Runs once, on the next dropped reference that leaves the handler alive
    // (a controller letting go of it, also from its own destruction).
    std::function<void()> onRelease;
    // `asFloat`: the echo carries (float) value, as JUCE's hosting does, and
    // follows the script's acceptance.
    void setEcho(Steinberg::Vst::IEditController* controller, bool asFloat = false) {
        echo_ = controller;
        echoFloat_ = asFloat;
    }
    std::function<tresult(const Call&)> script;
    // Offer only IComponentHandler (an older host) when false.
    void setOfferVersion2(bool offer) { offer2_ = offer; }
    void setOfferVersion3(bool offer) { offer3_ = offer; }
    void setRefuseContextMenus(bool refuse) { refuseMenus_ = refuse; }
    struct HostItem {
        std::string name;
        Steinberg::int32 tag;
        Steinberg::int32 flags;
    };
    std::vector<HostItem> hostMenuItems;
    // Choice applied to each new menu's popup (see ContextMenu::choose).
    std::optional<Steinberg::int32> menuChoice;

    // Inspection.
    const std::vector<Call>& calls() const { return calls_; }
    std::size_t count(Kind kind) const;
    std::size_t count(Kind kind, Steinberg::Vst::ParamID id) const;
    std::optional<Steinberg::Vst::ParamValue> lastPerformed(Steinberg::Vst::ParamID id) const;
    // Restart flags ORed over every restartComponent call.
    Steinberg::int32 restartFlags() const { return restartFlags_; }
    std::optional<bool> dirty() const { return dirty_; }
    // Gesture protocol errors: perform/end without begin, begin twice, group
    // finish without start. Empty when the plug-in behaved.
    const std::vector<std::string>& protocolErrors() const { return errors_; }
    bool gestureOpen(Steinberg::Vst::ParamID id) const;
    int openGroupEdits() const { return groupDepth_; }
    // Nesting depth of handler calls right now (re-entry shows as > 1).
    int depth() const { return depth_; }
    int maxDepth() const { return maxDepth_; }
    const std::vector<IPtr<ContextMenu>>& menus() const { return menus_; }
    // The performEdit values since the last call, in call order.
    struct Edit {
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0;
    };
    std::vector<Edit> takeEdits();
    Steinberg::uint32 referenceCount() const { return refs_.value(); }
    // Calls that came from a thread other than the host's (and were refused).
    int callsFromOtherThreads() const { return fromOtherThreads_.load(); }
    void clear();

private:
    ComponentHandler() = default;
    tresult finish(const Call& call);
    // False (and counted) for a call from a thread that is not the host's.
    bool onHostThread();

    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<int> fromOtherThreads_{0};

    std::vector<Call> calls_;
    std::map<Steinberg::Vst::ParamID, int> open_;
    std::vector<std::string> errors_;
    std::vector<IPtr<ContextMenu>> menus_;
    std::vector<Edit> edits_;
    Steinberg::Vst::IEditController* echo_ = nullptr;
    bool echoFloat_ = false;
    Steinberg::int32 restartFlags_ = 0;
    std::optional<bool> dirty_;
    int groupDepth_ = 0;
    int depth_ = 0;
    int maxDepth_ = 0;
    bool offer2_ = true;
    bool offer3_ = true;
    bool refuseMenus_ = false;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
