// The "Input & key" routing guide: the signal path with live levels of the
// program input and the key, and the routing steps of the hosts. It changes
// no audio setting.
#include <algorithm>
#include <cmath>

#include "lattis/render/panels.h"

namespace vask::inputpanel {

using lattispanels::Canvas;
using lattispanels::contains;
using lattisrender::Rect;

int target(float x, float y) noexcept {
    if (contains(closeHit, x, y)) return closeIndex;
    for (int k = 0; k < 3; ++k)
        if (contains(tabs[static_cast<std::size_t>(k)], x, y)) return k;
    return -1;
}

namespace {

void levelBar(Canvas& c, float x, float level, std::uint32_t colour, bool fresh, const appearance::Palette& p) {
    const float l = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
    c.fill({x, 347, 320, 12}, p.canvas, 3);
    c.fill({x, 347, l * 320, 12}, colour, 3);
    const char* state = !fresh ? "Waiting / last processed data" : l > 0.00001f ? "Signal detected" : "No signal detected";
    c.text({x, 370, 330, 22}, state, 14, p.muted, false, 0, false);
}

void lines(Canvas& c, const char* heading, std::initializer_list<const char*> steps, const appearance::Palette& p) {
    c.text({202, 286, 716, 30}, heading, 18, p.text, true, 0, false);
    float y = 330;
    for (const char* step : steps) {
        c.text({202, y, 716, 26}, step, 15, p.text, false, 0, false);
        y += 32;
    }
}

}  // namespace

void render(Canvas& c, const State& s, const appearance::Palette& p) {
    c.fill({0, 0, 1120, 776}, 0x80000000, 0);
    c.fill({182, 160, 764, 438}, 0x48000000, 10);
    c.fill(panel, p.surface, 10);
    c.stroke(panel, p.grid, 1, 10);
    c.text({202, 172, 660, 30}, "Input & key", 23, p.text, true, 0, false);
    c.text({202, 204, 660, 18}, "Observed signals and host routing. No audio settings change here.", 13, p.muted, false, 0,
           false);
    c.line(900, 182, 914, 196, p.text, 2);
    c.line(914, 182, 900, 196, p.text, 2);
    static const char* const names[3] = {"Signal path", "FL Studio routing", "Other host routing"};
    for (int k = 0; k < 3; ++k) {
        const Rect& r = tabs[static_cast<std::size_t>(k)];
        const bool selected = s.tab == k;
        c.fill(r, selected ? p.target : p.surface, 0);
        if (s.hover == k) c.stroke(r, p.focus, 1, 0);
        c.text(r, names[k], 15, selected ? p.selected_text : p.text, selected, 1, false);
    }
    c.line(202, 266, 918, 266, p.grid, 1);
    if (s.tab == 0) {
        c.text({202, 282, 322, 24}, "Program input", 18, p.text, true, 0, false);
        c.text({580, 282, 338, 24}, "External key: Kick Key", 18, p.text, true, 0, false);
        c.text({202, 310, 322, 23}, "The track containing LATTIS", 14, p.muted, false, 0, false);
        c.text({580, 310, 338, 23}, s.engine == 0 ? "Not required for SYNC timing" : "Assigned by your DAW sidechain routing", 14,
               p.muted, false, 0, false);
        levelBar(c, 202, s.programLevel, p.meter, s.fresh, p);
        levelBar(c, 580, s.keyLevel, p.key, s.fresh, p);
        const char* engine = s.engine == 0   ? "SYNC follows host time, not incoming key transients."
                             : s.engine == 1 ? "KICK uses the external key to trigger or follow its envelope."
                                             : "LIVE follows external key level with the selected detector.";
        c.text({202, 410, 716, 25}, engine, 15, p.text, false, 0, false);
        c.text({202, 450, 716, 22}, "Only the external key bus is available as a key source in this build.", 14, p.muted, false,
               0, false);
        c.text({202, 478, 716, 22}, "Track selection belongs to the host; use the routing tabs above.", 14, p.muted, false, 0,
               false);
    } else if (s.tab == 1) {
        lines(c, "Keep LATTIS on the track you want to duck.",
              {"1. Select the source Mixer track (for example, your kick).",
               "2. Send it as a sidechain to the Mixer track containing LATTIS.",
               "3. Open the plugin Wrapper > Processing > Connections.", "4. Assign that sidechain source to the Kick Key input.",
               "5. Play the source, then check Signal path for activity."},
              p);
    } else {
        lines(c, "Choose the source using your DAW's sidechain controls.",
              {"1. Insert LATTIS on the track that should be reduced.",
               "2. Enable its external sidechain input if your host requires it.",
               "3. Select the source track in the host's routing controls.", "4. Play both tracks and check the Signal path tab.",
               "Bus activation alone does not select or connect a source track."},
              p);
    }
    c.text({202, 546, 716, 22}, "Silence does not prove disconnection. Escape or the X closes this panel.", 13, p.muted, false,
           0, false);
    const Rect ring = s.focus == closeIndex ? closeHit : tabs[static_cast<std::size_t>(std::clamp(s.focus, 0, 2))];
    c.stroke(ring, p.focus, 1.5f, 0);
}

}  // namespace vask::inputpanel
