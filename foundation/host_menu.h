#pragma once
// The host's own context menu for one parameter (IComponentHandler3::
// createContextMenu) with a few entries of the editor's own appended, and
// which of those entries the user chose.
//
// The host's popup call lasts as long as the menu is open and other host
// callbacks may run meanwhile, so the caller's stability check is asked
// again after every host call; the request gives up at the first failed
// check, and a choice made during a popup that was followed by a change is
// dropped. UI thread only.
#include <cstdint>

#include "foundation/com_class.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcontextmenu.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::foundation::hostmenu {

// One appended entry; its position in the caller's array is its tag.
struct Entry {
    const char* title = nullptr;  // zero-terminated 8-bit text
    bool enabled = true;
};

struct Result {
    bool handled = false;       // the host's menu was created, filled and popped up
    std::int32_t chosen = -1;   // position of the chosen entry, or -1
};

inline constexpr std::int32_t kMaxEntries = 24;
inline constexpr std::int32_t kMaxTitleUnits = 127;

// The callable asked before and after every host call: a plain function of
// a context pointer, so a request allocates nothing for it.
struct StabilityCheck {
    bool (*check)(const void* context) noexcept = nullptr;
    const void* context = nullptr;
    bool operator()() const noexcept { return check && check(context); }

    // Wraps a callable object that outlives the check.
    template <class F>
    static StabilityCheck of(const F& f) noexcept {
        return {[](const void* c) noexcept -> bool {
                    try {
                        return static_cast<bool>((*static_cast<const F*>(c))());
                    } catch (...) {
                        return false;
                    }
                },
                &f};
    }
};

// The object handed to the host with every appended item. Accepts one
// choice, and only while the host's popup call runs (armed).
VASK_COM_CLASS_BEGIN
class Target final : public Steinberg::Vst::IContextMenuTarget {
public:
    explicit Target(std::int32_t count) noexcept : count_(count) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;
    Steinberg::tresult PLUGIN_API executeMenuItem(Steinberg::int32 tag) override;

    void arm(bool on) noexcept { armed_ = on; }
    std::int32_t chosen() const noexcept { return chosen_; }

private:
    ~Target() = default;

    std::int32_t refCount_ = 1;  // UI thread only, like the menu itself
    std::int32_t count_;
    bool armed_ = false;
    std::int32_t chosen_ = -1;
};
VASK_COM_CLASS_END

// Creates the host's menu for `paramId` in `view`, appends the entries,
// pops it up at (x, y) and reports the choice. {false, -1} for every
// refusal or host failure; {true, -1} once the menu was popped up but no
// valid, enabled entry was chosen with the check still holding.
Result popup(Steinberg::Vst::IComponentHandler* handler, Steinberg::IPlugView* view, Steinberg::Vst::ParamID paramId,
             std::int32_t x, std::int32_t y, const Entry* entries, std::int32_t count,
             const StabilityCheck& stable) noexcept;

}  // namespace vask::foundation::hostmenu
