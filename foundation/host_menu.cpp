/*
 * Builds the host's context menu for one parameter, appends the caller's entries tied to one
 * reference-counted Target, runs the host's popup and returns the recorded choice. A Holds object
 * releases the handler interface, the menu and the target on every return path, so no early
 * refusal leaks a reference. The Target records a tag only while armed around the popup call, and
 * popup then drops it unless the menu was shown, the stability check still holds and the entry is
 * enabled.
 */
#include "foundation/host_menu.h"

#include <cstring>
#include <new>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace vask::foundation::hostmenu {

tresult PLUGIN_API Target::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (FUnknownPrivate::iidEqual(iid, IContextMenuTarget::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *obj = static_cast<IContextMenuTarget*>(this);
        return kResultOk;
    }
    return kNoInterface;
}

uint32 PLUGIN_API Target::addRef() { return static_cast<uint32>(++refCount_); }

uint32 PLUGIN_API Target::release() {
    // At count 1 the object deletes itself rather than decrementing; the count starts at 1 from
    // construction, and that reference is the one Holds gives back.
    if (refCount_ == 1) {
        delete this;
        return 0;
    }
    return static_cast<uint32>(--refCount_);
}

tresult PLUGIN_API Target::executeMenuItem(int32 tag) {
    // Only the first in-range tag received while armed is kept; later calls, out-of-range tags and
    // calls outside the popup return kResultFalse.
    if (!armed_ || chosen_ != -1 || tag < 0 || tag >= count_) return kResultFalse;
    chosen_ = tag;
    return kResultOk;
}

namespace {

// Releases what a request took from the host on every way out.
struct Holds {
    IComponentHandler3* handler3 = nullptr;
    IContextMenu* menu = nullptr;
    Target* target = nullptr;
    ~Holds() {
        if (target) target->release();
        if (menu) menu->release();
        if (handler3) handler3->release();
    }
};

void fillItem(IContextMenuItem& item, const char* title, std::int32_t tag, bool enabled) noexcept {
    std::memset(static_cast<void*>(&item), 0, sizeof(item));
    item.tag = tag;
    item.flags = enabled ? 0 : IContextMenuItem::kIsDisabled;
    // Each byte is widened to one char16 and the title is cut at kMaxTitleUnits; the memset leaves
    // the remaining units zero, so the 128-unit name stays terminated.
    for (std::int32_t i = 0; i < kMaxTitleUnits && title[i] != '\0'; ++i)
        item.name[i] = static_cast<char16>(static_cast<unsigned char>(title[i]));
}

}  // namespace

Result popup(IComponentHandler* handler, IPlugView* view, ParamID paramId, std::int32_t x, std::int32_t y,
             const Entry* entries, std::int32_t count, const StabilityCheck& stable) noexcept {
    constexpr Result refused{false, -1};
    if (!handler || !view || count < 1 || count > kMaxEntries || !entries) return refused;
    if (!stable()) return refused;

    Holds holds;
    try {
        void* found = nullptr;
        const tresult queried = handler->queryInterface(IComponentHandler3::iid, &found);
        holds.handler3 = static_cast<IComponentHandler3*>(found);
        if (queried != kResultOk || !holds.handler3) return refused;
        if (!stable()) return refused;

        ParamID id = paramId;
        holds.menu = holds.handler3->createContextMenu(view, &id);
        if (!holds.menu) return refused;
        if (!stable()) return refused;
        if (holds.menu->getItemCount() <= 0) return refused;
        if (!stable()) return refused;

        holds.target = new (std::nothrow) Target(count);
        if (!holds.target) return refused;
        for (std::int32_t i = 0; i < count; ++i) {
            if (!entries[i].title) return refused;
            IContextMenuItem item;
            fillItem(item, entries[i].title, i, entries[i].enabled);
            if (holds.menu->addItem(item, holds.target) != kResultOk) return refused;
            if (!stable()) return refused;
        }
    } catch (...) {
        return refused;
    }

    holds.target->arm(true);
    bool shown = false;
    try {
        shown = holds.menu->popup(static_cast<UCoord>(x), static_cast<UCoord>(y)) == kResultOk;
    } catch (...) {
        shown = false;
    }
    holds.target->arm(false);

    std::int32_t c = holds.target->chosen();
    // c indexes entries only after the negative check, and Target already kept it below count.
    if (!shown || c < 0 || !stable() || !entries[c].enabled) c = -1;
    return {true, c};
}

}  // namespace vask::foundation::hostmenu
