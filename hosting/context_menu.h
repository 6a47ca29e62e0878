#pragma once
// IContextMenu as a host creates it for IComponentHandler3: the host's own
// items (given by the handler), the items the plug-in adds with their
// targets, and a scripted popup that "chooses" one item by tag and runs its
// target, as a user click would.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class ContextMenu : public Steinberg::Vst::IContextMenu {
public:
    struct Entry {
        Steinberg::Vst::IContextMenuItem item;
        IPtr<Steinberg::Vst::IContextMenuTarget> target;  // null for host items
        bool fromHost = false;
        std::string name() const;
    };

    static IPtr<ContextMenu> create(std::optional<Steinberg::Vst::ParamID> param) {
        return owned(new ContextMenu(param));
    }
    virtual ~ContextMenu() = default;

    Steinberg::int32 PLUGIN_API getItemCount() override;
    tresult PLUGIN_API getItem(Steinberg::int32 index, Item& item, Steinberg::Vst::IContextMenuTarget** target) override;
    tresult PLUGIN_API addItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    tresult PLUGIN_API removeItem(const Item& item, Steinberg::Vst::IContextMenuTarget* target) override;
    // Records the call, then runs the scripted choice (if any): the target
    // of the chosen plug-in item gets executeMenuItem(tag).
    tresult PLUGIN_API popup(Steinberg::UCoord x, Steinberg::UCoord y) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IContextMenu>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    void addHostItem(const std::string& name, Steinberg::int32 tag, Steinberg::int32 flags = 0);
    // The tag to choose at the next popup (none: the user dismisses it).
    void choose(std::optional<Steinberg::int32> tag) { choice_ = tag; }
    // Called at popup instead of the plain choice when set; may do anything
    // (re-enter the plug-in, throw).
    std::function<tresult(ContextMenu&)> onPopup;

    const std::vector<Entry>& entries() const { return entries_; }
    std::optional<Steinberg::Vst::ParamID> parameter() const { return param_; }
    int popupCount() const { return popups_; }
    Steinberg::UCoord lastX() const { return lastX_; }
    Steinberg::UCoord lastY() const { return lastY_; }
    // Result of the last target call made by popup (kResultOk when none).
    tresult lastExecuteResult() const { return lastExecute_; }
    std::optional<Steinberg::int32> executedHostTag() const { return hostTag_; }
    // Runs the item with `tag` as a click would.
    tresult execute(Steinberg::int32 tag);

private:
    explicit ContextMenu(std::optional<Steinberg::Vst::ParamID> param) : param_(param) {}

    std::optional<Steinberg::Vst::ParamID> param_;
    std::vector<Entry> entries_;
    std::optional<Steinberg::int32> choice_;
    std::optional<Steinberg::int32> hostTag_;
    int popups_ = 0;
    Steinberg::UCoord lastX_ = 0, lastY_ = 0;
    tresult lastExecute_ = Steinberg::kResultOk;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
