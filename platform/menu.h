#pragma once
// Popup menus, the stand-in for CreatePopupMenu / AppendMenu /
// TrackPopupMenu(TPM_RETURNCMD): a menu of items is shown by
// WindowSystem::showMenu, which returns the chosen item's id (0 when the
// menu was dismissed) once the menu has closed.
#include <memory>
#include <string>
#include <vector>

namespace vask::platform {

struct Menu;

struct MenuItem {
    int id = 0;           // returned when chosen (never 0 for a choosable item)
    std::string text;     // UTF-8; a tab separates the shortcut column ("Undo\tCtrl+Z")
    bool enabled = true;  // MF_GRAYED when false
    bool checked = false; // MF_CHECKED
    bool separator = false;
    std::shared_ptr<Menu> submenu;  // MF_POPUP
};

struct Menu {
    std::vector<MenuItem> items;

    Menu& add(int id, std::string text, bool enabled = true, bool checked = false) {
        MenuItem item;
        item.id = id;
        item.text = std::move(text);
        item.enabled = enabled;
        item.checked = checked;
        items.push_back(std::move(item));
        return *this;
    }
    Menu& addSeparator() {
        MenuItem item;
        item.separator = true;
        items.push_back(std::move(item));
        return *this;
    }
    Menu& addSubmenu(std::string text, Menu submenu, bool enabled = true) {
        MenuItem item;
        item.text = std::move(text);
        item.enabled = enabled;
        item.submenu = std::make_shared<Menu>(std::move(submenu));
        items.push_back(std::move(item));
        return *this;
    }
    // The item with this id, searched through submenus; null when none.
    const MenuItem* find(int id) const;
    // The ids a user could choose (enabled, not separators, in submenus too).
    std::vector<int> choosableIds() const;
};

// Where the anchor point lies on the menu (TPM_LEFTALIGN / TPM_RIGHTALIGN
// with TPM_TOPALIGN / TPM_BOTTOMALIGN).
enum class MenuAnchor { TopLeft, TopRight, BottomLeft, BottomRight };

}  // namespace vask::platform
