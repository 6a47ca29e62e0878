/*
 * Recursive searches over a menu tree: find descends into every submenu whatever its enabled
 * state, while choosableIds skips disabled items together with their submenus.
 */
#include "platform/menu.h"

namespace vask::platform {

const MenuItem* Menu::find(int id) const {
    for (const MenuItem& item : items) {
        if (item.separator) continue;
        if (item.submenu) {
            if (const MenuItem* found = item.submenu->find(id)) return found;
        } else if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

std::vector<int> Menu::choosableIds() const {
    std::vector<int> ids;
    for (const MenuItem& item : items) {
        // A disabled submenu item hides every id beneath it, even enabled ones.
        if (item.separator || !item.enabled) continue;
        if (item.submenu) {
            const std::vector<int> inner = item.submenu->choosableIds();
            ids.insert(ids.end(), inner.begin(), inner.end());
        } else if (item.id != 0) {
            ids.push_back(item.id);
        }
    }
    return ids;
}

}  // namespace vask::platform
