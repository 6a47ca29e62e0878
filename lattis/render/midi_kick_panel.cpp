// The KICK MIDI source section over the routing guide.
#include "lattis/render/midi_kick_panel.h"

namespace vask::midikickui {

std::string State::effective() const {
    if (!observed()) return "Effective source not observed";
    if (!packet.active) return "Inactive at read | Stop is not reload";
    if (availability() != 1) return "Unavailable | Existing processing retained";
    if (packet.appliedEnabled && !curveMode) return "Follow uses audio key | MIDI: Curve only";
    return std::string("Read: ") + (packet.appliedEnabled ? "MIDI (Curve only)" : "Audio key") + " | Bus " +
           (packet.notesBusActive ? "on" : "absent");
}

std::string State::status() const {
    if (lost) return "Unknown | Read to reconcile; not cancelled";
    if (pending || packet.status == lattis_midi_control::kInFlight) return "Pending reply | Read explicitly to reconcile";
    if (packet.status == lattis_midi_control::kRefused) return "Rejected | Read before choosing again";
    if (packet.status < 1 || packet.status > 3) return "Source unknown | Read explicitly";
    if (availability() == 2) return "MIDI unavailable: Multiband active";
    if (availability() == 3) return "MIDI unavailable: Time active";
    if (packet.requestedEnabled && !curveMode) return "MIDI is for KICK Curve, not Follow";
    if (packet.status == lattis_midi_control::kAcceptedActive || packet.revision != packet.appliedRevision)
        return "Waiting for reload / real host reactivation";
    if (packet.active) return "Historical source read | Not note activity";
    return "Configured | Inactive at last read";
}

void panelPaint(lattiseditor::SharedGdiCanvas& c, const State& s, int focus, int tab, const appearance::Palette& p) {
    c.fill({202, 202, 680, 22}, p.surface, 0);
    c.text({202, 202, 660, 22}, s.curveMode ? "MIDI notes: KICK Curve only" : "Follow: audio key; switch to Curve for MIDI", 24,
           p.muted, false, 0, false);
    if (tab != 0) return;
    c.fill({202, 400, 716, 132}, p.surface, 0);
    for (int k = 0; k < 3; ++k) {
        const lattisrender::Rect r = button(k);
        const bool lit = k > 0 && s.observed() && (k == 2) == s.packet.requestedEnabled;
        if (lit) {
            c.fill(r, p.target, 0);
            c.text(r, buttonNames[static_cast<std::size_t>(k)], 24, p.selected_text, true, 1, false);
        } else {
            c.fill(r, p.canvas, 0);
            c.text(r, buttonNames[static_cast<std::size_t>(k)], 24, s.enabled(k) ? p.text : p.muted, false, 1, false);
        }
        if (focus == 4 + k) c.stroke(r, p.focus, 2, 0);
        else c.stroke(r, p.grid, 1, 0);
    }
    c.text({202, 468, 716, 28}, s.status(), 24, p.text, true, 0, false);
    c.text({202, 500, 716, 28}, s.effective(), 24, p.muted, false, 0, false);
}

}  // namespace vask::midikickui
