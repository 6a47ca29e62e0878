// The KICK MIDI source section on the view's side: the exchange with the
// controller stepped on every refresh tick, the three actions (read, audio
// key, MIDI for the Curve behaviour), and the keys and presses of the
// section while it shows over the routing guide's first tab.
#include <algorithm>

#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/editor/virtual_keys.h"
#include "lattis/processor/engine/processor_engine.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;

// Shown only outside the band view and the Time workspace, with a delegate present, kLiveDucking
// off and kMode on.
bool RackWindowsView::midiKickVisible() const {
    if (band_.bandView || timeState_.open || !delegate_) return false;
    const ParameterValues v = delegate_->parameters();
    return !on(v[model::kLiveDucking]) && on(v[model::kMode]);
}

bool RackWindowsView::midiPanel() const {
    return panels_.open == PanelKind::routing && !themeDialogOpen() && !materialPreviewOpen() && midiKickVisible();
}

// Returns false only when the view ended during a delegate call. The lease and retain keep both
// objects alive through the calls, and Relinquish releases the delegate on every return path.
bool RackWindowsView::refreshMidiKick() {
    if (!hwnd_ || !delegate_) return true;
    SelfLease lease(*this);
    Delegate* const d = delegate_;
    d->retain();
    struct Relinquish {
        Delegate* d;
        ~Relinquish() { d->relinquish(); }
    } relinquish{d};
    // A different delegate, window or window generation discards the exchange, so a packet from an
    // earlier pairing is never shown.
    if (midiOwner_.delegate != delegate_ || midiOwner_.window != hwnd_ || midiOwner_.generation != windowGeneration_) {
        midi_ = {};
        keys_.midiPanel = 0;
        midiOwner_ = ticket();
        paint_.frameValid = false;
    }
    const Ticket t = ticket();
    midi_.curveMode = on(d->parameters()[model::kKickBehavior]);
    // Each delegate call may end the view, so the ticket is checked after each one.
    if (!alive(t)) return false;
    // With no exchange pending, the controller is not stepped.
    if (!midi_.pending) return true;
    const bool advanced = d->advancePrivateMidiKick();
    if (!alive(t)) return false;
    if (advanced) {
        const lattis_midi_control::Packet packet = d->observePrivateMidiKick();
        if (!alive(t)) return false;
        // A status of 0 brings no news and leaves the previous packet showing. The exchange stays
        // pending while the status is kInFlight.
        if (packet.status != 0) {
            midi_.packet = packet;
            midi_.pending = packet.status == lattis_midi_control::kInFlight;
            paint_.frameValid = false;
        }
    } else {
        midi_.packet = {};
        midi_.lost = true;
        midi_.pending = false;
        paint_.frameValid = false;
    }
    return true;
}

void RackWindowsView::midiAction(int action) {
    if (!delegate_) return;
    midi_.curveMode = on(delegate_->parameters()[model::kKickBehavior]);
    if (!midiPanel() || panels_.routingTab != 0) return;
    // Action 4 is always allowed; 5 needs enabled(1) and 6 needs enabled(2). Actions run only on
    // the first routing tab.
    if (action != 4 && !(action >= 5 && action <= 6 && midi_.enabled(action - 4))) return;
    if (!hwnd_ || closing_) return;
    SelfLease lease(*this);
    Delegate* const d = delegate_;
    d->retain();
    const Ticket t = ticket();
    const bool sent = action == 4 ? d->refreshPrivateMidiKick()
                                  : d->configurePrivateMidiKick(midi_.packet, action == 6, midi_.packet.requestedChannel);
    // The outcome is stored only if the view survived the call. The delegate is released here by
    // hand, and invalidate follows only for a view that is still alive.
    if (alive(t)) {
        midi_.packet = {};
        midi_.pending = sent;
        midi_.lost = !sent;
        paint_.frameValid = false;
    }
    d->relinquish();
    if (alive(t)) invalidate();
}

bool RackWindowsView::midiKey(int key, bool shift) {
    if (!midiPanel()) return false;
    // A repeat of the Enter or Space that last acted here is consumed without acting again.
    if (key != 0 && key == keys_.midiPanel) return true;
    std::int32_t& focus = panels_.focus;
    // The first tab has seven focus positions; the other tabs have four.
    const int positions = panels_.routingTab == 0 ? 7 : 4;
    if (key == vk::escape) {
        closePanels();
    } else if (key == vk::tab || key == vk::left || key == vk::right) {
        const bool back = key == vk::left || (key == vk::tab && shift);
        // The modulo wraps in both directions. With 7 positions, going back from 0 gives (−1 % 7 +
        // 7) % 7 = 6, and going forward from 6 gives 0. An out-of-range focus is clamped first.
        focus = ((std::clamp(focus, 0, positions - 1) + (back ? -1 : 1)) % positions + positions) % positions;
    } else if (key == vk::enter || key == vk::space) {
        keys_.midiPanel = key;
        // Focus 4–6 runs the matching action, and 0–2 selects that tab.
        if (focus == inputpanel::closeIndex) closePanels();
        else if (focus >= 4 && focus <= 6) midiAction(focus);
        else if (focus >= 0 && focus <= 2) panels_.routingTab = focus;
    }
    paint_.frameValid = false;
    invalidate();
    return true;
}

bool RackWindowsView::midiDown(float x, float y, bool right, bool dbl) {
    if (!midiPanel()) return false;
    // Right and double presses are consumed without acting.
    if (right || dbl) return true;
    if (!delegate_) return true;
    SelfLease lease(*this);
    Delegate* const d = delegate_;
    d->retain();
    struct Relinquish {
        Delegate* d;
        ~Relinquish() { d->relinquish(); }
    } relinquish{d};
    // The packet and tab are noted before setFocus, because that call can run other handlers.
    // Afterwards the press is dropped if the view ended, the band view opened, the panel closed or
    // the tab changed.
    const Ticket t = ticket();
    const lattis_midi_control::Packet noted = midi_.packet;
    const std::int32_t tab = panels_.routingTab;
    if (hwnd_) hwnd_->setFocus();
    if (!alive(t) || band_.bandView || !midiPanel() || panels_.routingTab != tab) return true;
    if (tab == 0) {
        for (int k = 0; k < 3; ++k) {
            if (!lattispanels::contains(midikickui::button(k), x, y)) continue;
            const auto& p = midi_.packet;
            // A button acts only if every field of the packet is unchanged since the press began
            // and the action is enabled.
            if (p.session == noted.session && p.tokenA == noted.tokenA && p.tokenB == noted.tokenB &&
                p.request == noted.request && p.revision == noted.revision && p.status == noted.status &&
                midi_.enabled(k)) {
                panels_.focus = 4 + k;
                midiAction(4 + k);
            }
            // A press on any button is consumed, even when it does not act.
            return true;
        }
    }
    const int hit = inputpanel::target(x, y);
    // The close target or a press outside the panel closes it; any other hit selects that tab and
    // moves focus to it.
    if (hit == inputpanel::closeIndex || !lattispanels::contains(inputpanel::panel, x, y)) closePanels();
    else if (hit >= 0) panels_.routingTab = panels_.focus = hit;
    panels_.hover = -1;
    paint_.frameValid = false;
    invalidate();
    return true;
}

}  // namespace vask::lattiseditor
