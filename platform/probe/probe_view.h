#pragma once
// The probe's editor: a fixed 480 x 300 view drawn with the Canvas. A
// 33 ms timer moves a bar and a dial; every click (or Space) counts and
// switches the background between two colours, so a screenshot shows
// whether the click arrived.
#include "platform/plug_view.h"

#include <functional>

namespace vask::platform::probe {

class ProbeView final : public PlugViewBase {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 300;

    // `clicked` hears every counted click (the controller reports it to the host).
    explicit ProbeView(std::function<void(int clicks)> clicked = {});

    void paint(Window& window, Canvas& canvas, const IRect& dirty) override;
    void timer(Window& window, int id) override;
    void pointerDown(Window& window, const PointerEvent& e) override;
    void pointerMove(Window& window, const PointerEvent& e) override;
    void pointerLeave(Window& window) override;
    bool keyDown(Window& window, const KeyEvent& e) override;

    // Called when the view is destroyed (the controller drops its reference).
    std::function<void()> onDestroy;

    int clicks() const noexcept { return clicks_; }
    int ticks() const noexcept { return ticks_; }

protected:
    ~ProbeView() override;
    bool onAttached(Window& window) override;
    void constrainSize(Steinberg::ViewRect& rect) override;
    bool acceptSize(const Steinberg::ViewRect& rect) override;
    bool resizable() const override { return false; }

private:
    int clicks_ = 0;
    int ticks_ = 0;
    bool hoverButton_ = false;
    std::function<void(int)> clicked_;
};

}  // namespace vask::platform::probe
