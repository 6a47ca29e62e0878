#pragma once
// The KICK MIDI source section, drawn over the "Signal path" tab of the
// "Input & key" routing guide while KICK is in force: where KICK's key
// comes from (the audio key or MIDI notes, for the Curve behaviour only),
// three buttons ("Read", "Audio key", "MIDI Curve") and two lines saying
// what was last read. The State is the view's cache of the controller's
// MIDI-source record; renderers only draw.
#include <array>
#include <cstdint>
#include <string>

#include "lattis/editor/shared_canvas.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/render/palette.h"
#include "lattis/render/rect.h"

namespace vask::midikickui {

struct State {
    lattis_midi_control::Packet packet{};
    bool pending = false;  // a read or configure waits for its reply
    bool lost = false;     // the last exchange was dropped; only Read recovers
    int lastKey = 0;       // Enter or Space acted on, until its release
    bool curveMode = true; // kickBehavior is Curve

    // A status 1..3 with nothing pending or lost: the source was observed.
    bool observed() const noexcept {
        return !lost && !pending && packet.status >= 1 && packet.status <= 3;
    }
    // 1 available, 2 unavailable (multiband split), 3 unavailable (Time).
    int availability() const noexcept {
        return packet.appliedStatus == lattis_midi_control::kRuntimeMode ? 2
               : packet.appliedStatus == lattis_midi_control::kTimeReady ? 3
                                                                          : 1;
    }
    // Whether button k (0 Read, 1 Audio key, 2 MIDI Curve) can act.
    bool enabled(int k) const noexcept { return k == 0 || (observed() && (k == 1 || curveMode)); }
    // The line that tells the effective source.
    std::string effective() const;
    // The status line.
    std::string status() const;
};

// Button k (0 Read, 1 Audio key, 2 MIDI Curve) of tab 0.
inline constexpr lattisrender::Rect button(int k) noexcept {
    return {202 + 238.0f * static_cast<float>(k), 410, 230, 48};
}
inline constexpr std::array<const char*, 3> buttonNames{"Read", "Audio key", "MIDI Curve"};

// Focus 0..2 the guide's tabs, 3 its close box, 4..6 the buttons.
void panelPaint(lattiseditor::SharedGdiCanvas& canvas, const State& state, int focus, int tab,
                const appearance::Palette& palette);

}  // namespace vask::midikickui
