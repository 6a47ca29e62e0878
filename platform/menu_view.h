#pragma once
// The popup menu itself: one undecorated window per open level (the menu
// and its open submenus), drawn with the Canvas and driven by pointer and
// keys while WindowSystem::showMenu runs its loop. Items are chosen on
// release; a press outside every level, Esc on the top level, or a lost
// capture dismiss the menu.
#include "platform/menu.h"
#include "platform/window.h"

#include <memory>
#include <optional>
#include <vector>

namespace vask::platform {

class WindowSystem;

class MenuSession final : public WindowListener {
public:
    MenuSession(WindowSystem& system, Window& owner, const Menu& menu, IPoint screenAnchor, MenuAnchor anchor);
    ~MenuSession() override;
    MenuSession(const MenuSession&) = delete;
    MenuSession& operator=(const MenuSession&) = delete;

    // Shows the menu and runs the loop; the chosen id or 0.
    int run();

    // For tests driving the menu with events: the window of a level and the
    // client rectangle of the item with this id on the deepest level that has it.
    Window* levelWindow(std::size_t level) const;
    std::size_t levelCount() const noexcept { return levels_.size(); }
    std::optional<IRect> itemBounds(std::size_t level, int index) const;
    int hoveredIndex(std::size_t level) const;

    // Layout metrics at a content scale.
    static ISize measure(const Menu& menu, double scale);

    void paint(Window&, Canvas&, const IRect&) override;
    void pointerDown(Window&, const PointerEvent&) override;
    void pointerUp(Window&, const PointerEvent&) override;
    void pointerMove(Window&, const PointerEvent&) override;
    bool keyDown(Window&, const KeyEvent&) override;
    void captureLost(Window&) override;
    void destroyed(Window&) override;

private:
    struct Level {
        const Menu* menu = nullptr;
        std::unique_ptr<Window> window;
        std::vector<IRect> items;  // client rectangles, separators included
        int hover = -1;
    };

    bool openLevel(const Menu& menu, IPoint screenAt, bool flipLeftAt, int flipX);
    void closeLevelsAfter(std::size_t level);
    // Level and item under a screen point; level -1 when outside every level.
    std::pair<int, int> hit(IPoint screen) const;
    void hoverItem(std::size_t level, int index, bool openSubmenu);
    void choose(std::size_t level, int index);
    void dismiss();
    int levelOf(const Window& w) const;
    void moveHover(int direction);

    WindowSystem& system_;
    Window& owner_;
    const Menu& menu_;
    IPoint anchor_;
    MenuAnchor anchorKind_;
    std::vector<std::unique_ptr<Level>> levels_;
    bool done_ = false;
    bool armed_ = false;  // a release may choose (a press inside, or the pointer moved)
    IPoint openedAt_;
    int result_ = 0;
    double scale_ = 1.0;
};

}  // namespace vask::platform
