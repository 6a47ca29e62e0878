/*
 * Keeps the menu as an ordered list of entries, each an SDK item with its target reference and a
 * flag for host items. The plug-in adds and removes its own items through the interface, while
 * host items come only from addHostItem. popup records its position, then either runs onPopup or
 * executes the chosen tag through execute. execute records a host item's tag or calls a plug-in
 * item's target.
 */
#include "hosting/context_menu.h"

#include "foundation/vst_strings.h"

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The length is bounded at 128 UTF-16 units, the same field size addHostItem writes into.
std::string ContextMenu::Entry::name() const {
    auto text = reinterpret_cast<const char16_t*>(item.name);
    return vask::core::toUtf8(std::u16string_view(text, vask::core::boundedLength(text, 128)));
}

int32 PLUGIN_API ContextMenu::getItemCount() { return static_cast<int32>(entries_.size()); }

tresult PLUGIN_API ContextMenu::getItem(int32 index, Item& item, IContextMenuTarget** target) {
    if (index < 0 || index >= static_cast<int32>(entries_.size())) return kInvalidArgument;
    const Entry& entry = entries_[static_cast<size_t>(index)];
    item = entry.item;
    if (target) {
        *target = entry.target.get();
        // The out pointer gets its own reference for the caller to release; host items hand back
        // null.
        if (*target) (*target)->addRef();
    }
    return kResultOk;
}

tresult PLUGIN_API ContextMenu::addItem(const Item& item, IContextMenuTarget* target) {
    try {
        Entry entry;
        entry.item = item;
        entry.target = target;  // IPtr adds a reference
        entries_.push_back(std::move(entry));
    } catch (...) {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API ContextMenu::removeItem(const Item& item, IContextMenuTarget* target) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Matches tag and target pointer, removes only the first match, and skips host items, so
        // the plug-in cannot remove the host's entries.
        if (it->item.tag == item.tag && it->target.get() == target && !it->fromHost) {
            entries_.erase(it);
            return kResultOk;
        }
    }
    return kResultFalse;
}

tresult ContextMenu::execute(int32 tag) {
    for (const Entry& entry : entries_) {
        // The first entry with the tag wins. A host item only records the tag, and a plug-in item
        // without a target gives kResultFalse.
        if (entry.item.tag != tag) continue;
        if (entry.fromHost) {
            hostTag_ = tag;
            return kResultOk;
        }
        if (!entry.target) return kResultFalse;
        // Hold the target: executing it may remove the item from this menu.
        IPtr<IContextMenuTarget> target = entry.target;
        lastExecute_ = target->executeMenuItem(tag);
        return lastExecute_;
    }
    return kResultFalse;
}

tresult PLUGIN_API ContextMenu::popup(UCoord x, UCoord y) {
    ++popups_;
    lastX_ = x;
    lastY_ = y;
    // Keep this menu alive while scripts run: the plug-in may release it.
    IPtr<ContextMenu> self(this);
    // onPopup replaces the choice entirely; with neither set, the popup acts as a dismissal and
    // still returns kResultOk.
    if (onPopup) return onPopup(*this);
    if (choice_) execute(*choice_);
    return kResultOk;
}

void ContextMenu::addHostItem(const std::string& name, int32 tag, int32 flags) {
    Entry entry;
    // Value-initialising zeroes every unused field before the name, tag and flags are set.
    entry.item = IContextMenuItem{};
    vask::core::copyToField(reinterpret_cast<char16_t*>(entry.item.name), 128, name);
    entry.item.tag = tag;
    entry.item.flags = flags;
    entry.fromHost = true;
    entries_.push_back(std::move(entry));
}

}  // namespace vask::hosting
