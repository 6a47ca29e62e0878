#pragma once
// The choice panels as the view keeps them: which one is open (at most one),
// its keyboard focus and pointer hover rows, and the context captured when
// it opened (a later choice applies only while that context still holds).
#include <cstdint>

#include "lattis/controller/delegate.h"

namespace vask::lattiseditor {

enum class PanelKind : std::int32_t {
    none,
    settings,
    waveSource,
    presets,
    division,
    resize,
    segment,
    envelope,
    grid,
    detector,
    history,
    routing,
};

struct PanelContext {
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::uint8_t slot = 0;
    ParameterValues values{};
    std::int32_t selectedPoint = -1;
    // History panel: how it was opened and what it showed.
    std::int32_t engine = 0;
    bool editable = false;
    bool kickFollow = false;
    bool savedSpan = false;
    std::int32_t span = 0;
    bool frozen = false;
    // Grid panel.
    bool multiPoint = false;
    std::int32_t grid = 0;
    // Window size panel.
    void* frame = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PanelState {
    PanelKind open = PanelKind::none;
    std::int32_t focus = 0;
    std::int32_t hover = -1;
    PanelContext context{};
    std::int32_t routingTab = 0;
};

}  // namespace vask::lattiseditor
