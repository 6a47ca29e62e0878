// The SYNC band editor's state and its exchange with the controller: the
// band view toggle and the request that goes with it, the reconciliation
// step run once per refresh tick (bands observation, exchange or
// verification, the legacy-command block), the drafts shown before a
// confirmed read, the band notice, and the two editability tests. Nothing
// here assumes a request took effect: what was asked and what was last
// read are shown apart until a read confirms it.
#include <algorithm>
#include <cmath>

#include "lattis/editor/delegate_lease.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using View = BandStatusView;

bool RackWindowsView::privateBandEligible() const noexcept {
    return panels_.open == PanelKind::none && !menuOpen_ && !materials_.preview.open;
}

bool RackWindowsView::syncBandMode() const {
    if (!delegate_) return false;
    try {
        const ParameterValues v = delegate_->parameters();
        return v[model::kMode] < 0.5f && v[model::kLiveDucking] < 0.5f;
    } catch (...) {
        return false;
    }
}

bool RackWindowsView::bandGraphEditable() const {
    const PrivateBandReadout& r = readout_;
    if (!band_.bandView || !syncBandMode() || !privateBandEligible() || r.resultUnknown || !r.exchangeActive ||
        View::state(r.status) != 5)
        return false;
    if (r.status.curveEditable && r.status.snapshot.state == 2 && View::mode(r.status) == 1) return true;
    return r.status.stagedEditable;
}

int RackWindowsView::bandGraphNodeCount() const {
    const PrivateBandReadout& r = readout_;
    if (!band_.bandView || !syncBandMode() || !privateBandEligible() || r.resultUnknown || !r.exchangeActive ||
        View::state(r.status) != 5 || !(r.pausedEditable() || r.status.stagedEditable))
        return 0;
    if (r.selectedBand < 0 || r.selectedBand > 2) return 0;
    const auto p = bandlayout::pattern(View::settings(r.status).sync.curve[static_cast<std::size_t>(r.selectedBand)]);
    return p ? p->count : 0;
}

void RackWindowsView::setBandDrafts() {
    const lattis_private::BandCurve fallback = lattis_private::defaultBandCurve();
    const bool confirmed = View::state(readout_.status) == 5;
    for (std::size_t k = 0; k < 3; ++k) {
        const lattis_private::OptionalCurve& held = View::settings(readout_.status).sync.curve[k];
        if (confirmed && held.engaged) {
            band_.curves[k] = held;
            band_.drafts[k] = false;
        } else {
            band_.curves[k] = {true, fallback};
            band_.drafts[k] = true;
        }
    }
}

void RackWindowsView::updateBandNotice(const BandEditStatus& s) {
    const std::int32_t state = View::state(s);
    std::string& notice = band_.bandNotice;
    if (state == 0) {
        notice = "Unknown | Audio state unverified; toggle to reread";
        return;
    }
    if (s.status == 1) {
        notice = "Request pending | Audio activation unverified";
        return;
    }
    if (state != 5) {
        notice = s.status == 2   ? "Desired change staged | Rereading activation"
                 : s.status == 3 ? "Request rejected | Rereading processor"
                                 : "Reading processor | Audio activation unverified";
        return;
    }
    if (s.snapshot.state != 2 && s.snapshot.state != 3) {
        notice = "Settings unavailable | Audio activation unverified";
        return;
    }
    const lattis_snapshot::Header& h = s.snapshot.header;
    std::string desired = View::mode(s) != 0 ? "Desired multiband" : "Desired FullBand";
    if (h.canCancelFullBand) desired = "FullBand next activation (toggle cancels)";
    else if (h.canUnstage) desired = "SYNC next activation (toggle cancels)";
    if (h.pendingBands != 0) {
        desired = "Desired ";
        static const char* const names[3] = {"Low", "Mid", "High"};
        for (int k = 0; k < 3; ++k)
            if (h.pendingBands & (1u << k)) desired += std::string(names[k]) + " ";
        desired += "curve(s): next activation";
    }
    std::string read;
    if (!h.active) read = "last read: audio inactive";
    else if (h.runtimeMode == 0) read = "last read: FullBand active";
    else if (h.runtimeMode == 1) read = "last read: SYNC active";
    else if (h.runtimeMode == 2) read = "last read: KICK active";
    else read = "last read: LIVE active";
    notice = desired + " | " + read;
}

void RackWindowsView::decideLegacyBlock(const BandEditStatus& s) {
    const lattis_snapshot::Header& h = s.snapshot.header;
    band_.legacyBlockDelegate = delegate_;
    if (View::mode(s) != 0 || h.canUnstage || h.canCancelFullBand) band_.legacyBlock = true;
    else if (h.active) band_.legacyBlock = h.runtimeMode != 0;
    else band_.legacyBlock = false;
    if (!band_.legacyBlock) band_.blockedNotice = false;
}

bool RackWindowsView::legacyBandBlocked() const {
    if (band_.bandView || band_.toggleReread) return true;
    if (band_.legacyBlock && band_.legacyBlockDelegate == delegate_) return true;
    const BandEditStatus& s = readout_.status;
    if (!band_.restoredMultiband && View::state(s) == 5 && (s.snapshot.state == 2 || s.snapshot.state == 3)) {
        const lattis_snapshot::Header& h = s.snapshot.header;
        return View::mode(s) != 0 || h.canUnstage || h.canCancelFullBand || (h.active && h.runtimeMode != 0);
    }
    return bandsStateWord() == 2;
}

bool RackWindowsView::blockLegacyBandCommand() {
    if (!legacyBandBlocked()) return false;
    band_.blockedNotice = true;
    if (band_.keyInHand != 0) keys_.swallowed = band_.keyInHand;
    if (!band_.verifyInFlight) band_.reverifyWanted = true;
    paint_.frameValid = false;
    invalidate();
    return true;
}

void RackWindowsView::endBandDragQuietly() {
    if (band_.depth.active) endDepthDrag(false);
    if (band_.drag.active) endBandDrag(false);
}

void RackWindowsView::clearPrivateBands() {
    band_.press = {};
    band_.depth = {};
    band_.depthNotice.clear();
    band_.drag = {};
    readout_.clear();
    keys_.lastDepth = 0;
    keys_.swallowed = 0;
    band_.reverifyWanted = false;
    band_.bandView = false;
    band_.toggleReread = false;
    paint_.frameValid = false;
}

void RackWindowsView::toggleBandView() {
    if (!hwnd_ || !delegate_ || closing_) return;
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    const Ticket t = ticket();
    if (band_.depth.active) {
        endDepthDrag(false);
        if (!still(t)) return;
    }
    if (band_.drag.active) {
        endBandDrag(false);
        if (!still(t)) return;
    }
    band_.press = {};
    band_.bandView = !band_.bandView;
    readout_.bandFocus = true;
    band_.focusTarget = 0;
    paint_.frameValid = false;
    if (band_.bandView) {
        readout_.useDefaults = true;
        setBandDrafts();
    }
    band_.bandNotice = band_.bandView ? "Multiband view | Reading before setup/cancel request"
                                      : "FullBand view | Reading before return/cancel request";
    band_.toggleReread = true;
    readout_.exchangeActive = true;
    readout_.depthReadRequested = false;
    const bool sent = delegate_->refreshPrivateBandEdit();
    if (still(t)) {
        readout_.resultUnknown = !sent;
        if (!sent) {
            band_.toggleReread = false;
            band_.bandNotice = "Unknown | View changed only; toggle to reread";
        }
    }
    invalidate();
}

bool RackWindowsView::refreshPrivateBands() {
    if (!hwnd_ || closing_ || !delegate_) {
        clearPrivateBands();
        return false;
    }
    SelfLease lease(*this);
    DelegateLease retained(delegate_);
    Delegate& d = *delegate_;
    const Ticket t = ticket();
    auto lost = [&] {
        if (still(t)) return false;
        clearPrivateBands();
        return true;
    };

    // 2. The bands belong to SYNC.
    if (band_.bandView && !syncBandMode()) {
        endBandDragQuietly();
        if (!still(t)) return false;
    }

    // 3. The bands of the last restored state.
    const std::int32_t previousWord = readout_.bands.status;
    const std::uint64_t previousStamp = readout_.bands.restoreCount;
    const std::string previousNotice = band_.bandNotice;
    const RestoredBands bands = d.observePrivateBands();
    if (lost()) return false;
    if (bands.status != 0 && bands.restoreCount != 0) {
        readout_.bands = bands;
    } else if (readout_.useDefaults) {
        readout_.bands = RestoredBands{};
    } else {
        const std::int32_t selected = readout_.selectedBand;
        (void)selected;
        readout_.clear();
    }
    if (readout_.bands.status == 2 && (previousWord != 2 || readout_.bands.restoreCount != previousStamp)) {
        band_.legacyBlock = true;
        band_.legacyBlockDelegate = delegate_;
        band_.restoredMultiband = true;
        band_.reverifyWanted = true;
    }

    const bool exchange = (readout_.exchangeActive && !band_.reverifyWanted && !band_.verifyInFlight) ||
                          band_.toggleReread || !band_.legacyBlock || band_.legacyBlockDelegate != delegate_;
    if (exchange) {
        band_.verifyInFlight = false;
        if (readout_.exchangeActive && !readout_.resultUnknown) {
            // 4.1 Step the exchange and read it.
            d.advancePrivateBandEdit();
            if (lost()) return false;
            BandEditStatus s = d.observePrivateBandEdit();
            if (lost()) return false;
            const BandEditStatus& kept = readout_.status;
            if (s.stage != kept.stage || s.status != kept.status || !(s.snapshot.header == kept.snapshot.header))
                paint_.frameValid = false;
            readout_.status = s;
            if (View::state(s) == 5) {
                // 4.2 The legacy block from a confirmed read.
                if (!band_.restoredMultiband && (s.snapshot.state == 2 || s.snapshot.state == 3)) decideLegacyBlock(s);
                // 4.3 Drafts become confirmed curves.
                if (band_.bandView && View::mode(s) == 1) setBandDrafts();
                // 4.4 The request that goes with the toggle.
                if (band_.toggleReread) {
                    band_.toggleReread = false;
                    const lattis_snapshot::Header h = s.snapshot.header;
                    const bool sync = syncBandMode();
                    int request = 0;  // 1 cancel return, 2 setup, 3 clear activation, 4 return
                    if (band_.bandView && sync && h.canCancelFullBand) request = 1;
                    else if (band_.bandView && sync && h.canStage) request = 2;
                    else if (!band_.bandView && h.canUnstage) request = 3;
                    else if (!band_.bandView && h.canReturnFullBand) request = 4;
                    if (request != 0) {
                        band_.legacyBlock = true;
                        band_.legacyBlockDelegate = delegate_;
                        bool sent = false;
                        switch (request) {
                            case 1: sent = d.requestPrivateReturnFullBand(h, true); break;
                            case 2: sent = d.requestPrivateBandSetup(h); break;
                            case 3: sent = d.requestPrivateNextSyncActivation(h, false); break;
                            default: sent = d.requestPrivateReturnFullBand(h, false); break;
                        }
                        if (lost()) return false;
                        readout_.status = d.observePrivateBandEdit();
                        if (lost()) return false;
                        if (!sent) {
                            readout_.resultUnknown = true;
                            band_.bandNotice = "Request result unknown | Toggle to reread; not canceled";
                        }
                    } else if (lost()) {
                        return false;
                    }
                }
            }
            // 4.5 The notice of what was asked and what was read.
            if (!readout_.resultUnknown) updateBandNotice(readout_.status);
            // 4.6 The running engine's depth.
            if (readout_.depthReadRequested && !readout_.depthReadFailed) {
                const ActiveDepthState depth = d.observePrivateActiveDepth();
                if (lost()) return false;
                if (depth.replied != readout_.depthPresent || !(depth.packet == readout_.depthPacket))
                    paint_.frameValid = false;
                readout_.depthPresent = depth.replied;
                readout_.depthPacket = depth.packet;
            }
        }
    } else {
        // 5. Verification of a legacy block.
        BandEditStatus s = d.observePrivateBandEdit();
        if (!still(t)) return false;
        if (View::state(s) == 0 || (View::state(s) != 6 && s.status != 1)) {
            if (band_.reverifyWanted || !band_.verifyStarted || band_.verifyDelegate != delegate_ ||
                band_.verifyGeneration != windowGeneration_) {
                band_.reverifyWanted = false;
                band_.verifyStarted = true;
                band_.verifyDelegate = delegate_;
                band_.verifyGeneration = windowGeneration_;
                band_.verifyInFlight = d.refreshPrivateBandEdit();
                if (!still(t)) return false;
            }
            if (band_.verifyInFlight) {
                d.advancePrivateBandEdit();
                if (!still(t)) return false;
                s = d.observePrivateBandEdit();
                if (!still(t)) return false;
                if (View::state(s) == 0 || View::state(s) == 6) {
                    band_.verifyInFlight = false;
                } else if (View::state(s) == 5) {
                    band_.verifyInFlight = false;
                    if (s.snapshot.state == 2 || s.snapshot.state == 3) {
                        band_.restoredMultiband = false;
                        readout_.status = s;
                        decideLegacyBlock(s);
                        paint_.frameValid = false;
                    }
                }
            }
        } else {
            d.advancePrivateBandEdit();
            band_.verifyInFlight = false;
            if (!still(t)) return false;
        }
    }

    // 6. A changed notice or bands observation repaints.
    if (band_.bandNotice != previousNotice || readout_.bands.status != previousWord ||
        readout_.bands.restoreCount != previousStamp)
        paint_.frameValid = false;
    return true;
}

}  // namespace vask::lattiseditor
