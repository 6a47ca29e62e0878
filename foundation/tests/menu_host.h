#pragma once
// A host component handler for context-menu tests: every menu it creates
// holds one host item and runs `popupScript` when popped up (choose an
// item, re-enter the plug-in, throw...). Edits are accepted and ignored.
#include <functional>

#include "hosting/com.h"
#include "hosting/context_menu.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MenuHost : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler3 {
public:
    // The private constructor forces creation through here, so each instance starts out owned by
    // an IPtr.
    static Steinberg::IPtr<MenuHost> create() { return Steinberg::owned(new MenuHost()); }
    virtual ~MenuHost() = default;

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    Steinberg::Vst::IContextMenu* PLUGIN_API createContextMenu(Steinberg::IPlugView*,
                                                               const Steinberg::Vst::ParamID* id) override {
        // This counts before the refusal check, so refused requests are counted too.
        ++created;
        if (refuse) return nullptr;
        // A null `id` means the menu is for no particular parameter.
        auto menu = vask::hosting::ContextMenu::create(id ? std::optional<Steinberg::Vst::ParamID>(*id) : std::nullopt);
        if (!empty) menu->addHostItem("Automate", 1000);
        // The lambda captures `this`, so the host must outlive every menu it made. With no script
        // set, a popup simply succeeds.
        menu->onPopup = [this](vask::hosting::ContextMenu& m) {
            return popupScript ? popupScript(m) : Steinberg::kResultOk;
        };
        // `last` takes its own reference, so the test can still inspect the menu after the
        // caller's reference is released.
        last = menu;
        menu->addRef();  // the caller's reference
        return menu.get();
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        // Listing only IComponentHandler lets a test present a host on which IComponentHandler3,
        // and with it createContextMenu, cannot be found.
        if (!offerVersion3)
            return vask::hosting::queryInterfaces<Steinberg::Vst::IComponentHandler>(this, iid, obj);
        return vask::hosting::queryInterfaces<Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler3>(
            this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    bool offerVersion3 = true;
    bool refuse = false;  // createContextMenu gives null
    bool empty = false;   // the menu has no host item
    std::function<Steinberg::tresult(vask::hosting::ContextMenu&)> popupScript;
    Steinberg::IPtr<vask::hosting::ContextMenu> last;
    // Counts every createContextMenu call, including refused ones.
    int created = 0;

private:
    MenuHost() = default;
    vask::hosting::RefCount refs_;
};
#pragma GCC diagnostic pop

}  // namespace vask::testing
