/*
 * Paints the backdrop the dynamics stage pages share: the page-space gradient, a darker control
 * band from y 404 down, and a faint rule above it.
 */
#include "tavro/editor/layout.h"
#include "tavro/pages/dynamics_page_painting.h"

namespace tavro::ui {

void paintDynamicsPageBackground(const Canvas& page) {
    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF1F1E1D, 0xFF171718, palette::none, 0);
    page.fillGradientRoundRect({1, 404, 1118, 104}, 0, 0xFF1A1A1A, 0xFF151617, palette::none, 0);
    page.drawLine({67, 406}, {1095, 406}, 0x1CDFDACF, 1);
}

}  // namespace tavro::ui
