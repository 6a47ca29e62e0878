// The control painter's entry points: a list in list order, one control.
#include "tavro/pages/control_painting.h"

namespace tavro::ui {

void paintControl(const ControlPaintContext& context, const Canvas& canvas, const Control& control,
                  std::int32_t index) {
    (void)context;
    (void)canvas;
    (void)control;
    (void)index;
}

void paintControlList(const ControlPaintContext& context, const Canvas& canvas, std::span<const Control> controls,
                      ControlPass pass, bool interactive) {
    if (!context.host || !context.telemetry || !context.state || !canvas.graphics) return;
    const bool pageSpace = pass == ControlPass::pageSpace;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].pageSpace != pageSpace) continue;
        paintControl(context, canvas, controls[i], interactive ? static_cast<std::int32_t>(i) : -1);
    }
}

}  // namespace tavro::ui
