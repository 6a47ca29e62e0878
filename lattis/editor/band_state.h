#pragma once
// The records of the SYNC band editor the view holds: the readout of what
// the controller last reported about the bands (with the point preview and
// the two editability tests), and the gesture records of a band-curve
// double click, a point drag and a depth drag. Plain values; the view's
// band_editor.cpp and band_gestures.cpp act on them.
#include <array>
#include <cstdint>
#include <string>

#include "lattis/controller/delegate.h"
#include "lattis/render/band_layout.h"

namespace vask::lattiseditor {

// What the exchange status of the controller says, in the editor's terms.
struct BandStatusView {
    // 0 nothing read, 5 a confirmed snapshot, 6 a submission in flight,
    // other values a read in progress.
    static std::int32_t state(const BandEditStatus& s) noexcept { return s.stage; }
    // 2 the processor was paused (desired settings edited directly), 3 it
    // was running (curve edits staged); 0 without a confirmed snapshot.
    static std::int32_t kind(const BandEditStatus& s) noexcept {
        return s.stage == 5 && (s.snapshot.state == 2 || s.snapshot.state == 3) ? s.snapshot.state : 0;
    }
    // 1 pending, 2 staged, 3 rejected, 4 abandoned.
    static std::uint64_t submit(const BandEditStatus& s) noexcept { return s.status; }
    static std::int32_t mode(const BandEditStatus& s) noexcept { return s.snapshot.settings.mode; }
    static const lattis_snapshot::Header& header(const BandEditStatus& s) noexcept { return s.snapshot.header; }
    static const lattis_private::Settings& settings(const BandEditStatus& s) noexcept { return s.snapshot.settings; }
};

struct PrivateBandReadout {
    struct Preview {
        bool active = false;
        std::int32_t band = 0;
        std::int32_t point = 0;
        float time = 0;  // percent
        float cut = 0;
    } preview;
    lattis_active_depth::Packet depthPacket{};
    bool depthPresent = false;
    bool depthReadRequested = false;
    bool depthReadFailed = false;
    std::int32_t depthReadBand = 0;
    bool useDefaults = false;
    std::int32_t selectedNode = 0;
    std::int32_t lastRequestBand = -1;
    std::int32_t lastRequestNode = -1;
    bool resultUnknown = false;
    BandEditStatus status{};
    bool exchangeActive = false;
    RestoredBands bands{};
    std::int32_t selectedBand = 0;
    bool bandFocus = false;

    void clear() noexcept { *this = PrivateBandReadout{}; }
    // Direct edits of the desired settings are allowed (a paused processor
    // with three SYNC bands desired).
    bool pausedEditable() const noexcept {
        return !resultUnknown && exchangeActive && status.curveEditable && BandStatusView::state(status) == 5 &&
               BandStatusView::kind(status) == 2 && BandStatusView::mode(status) == 1;
    }
    // The running engine's depth of the selected band may be set.
    bool activeEditable() const noexcept {
        return !resultUnknown && exchangeActive && depthReadRequested && !depthReadFailed && depthPresent &&
               depthPacket.status == lattis_active_depth::kRead && depthPacket.editable &&
               depthPacket.band == static_cast<std::uint64_t>(selectedBand);
    }
};

// The arming of a double click on a band curve.
struct BandPress {
    bool armed = false;
    std::int32_t band = 0;
    void* window = nullptr;
    std::uint64_t generation = 0;
    Delegate* delegate = nullptr;
    lattis_snapshot::Header header{};
};

struct BandDrag {
    bool active = false;
    std::int32_t band = 0;
    std::int32_t point = 0;
    void* window = nullptr;
    std::uint64_t generation = 0;
    Delegate* delegate = nullptr;
    lattis_snapshot::Header header{};
    lattis_private::OptionalCurve record{};
    float time = 0;  // percent
    float cut = 0;
    float startTime = 0;
    float startCut = 0;
    bool staged = false;  // the move goes out as a staged edit
};

struct DepthDrag {
    bool active = false;
    bool activeEngine = false;  // the running engine's depth, else a desired depth
    std::int32_t band = 0;
    void* window = nullptr;
    std::uint64_t generation = 0;
    Delegate* delegate = nullptr;
    lattis_snapshot::Header header{};
    lattis_active_depth::Packet packet{};
    float startY = 0;
    float startDepth = 0;  // dB
    float depth = 0;
};

// Everything else the band editor keeps in the view.
struct BandEditorState {
    bool bandView = false;
    bool toggleReread = false;
    std::int32_t focusTarget = 0;  // 0 toggle, 1 band selector, 2 depth control
    std::string bandNotice;
    std::string depthNotice;
    bandlayout::Curves curves{};
    std::array<bool, 3> drafts{};
    bool legacyBlock = false;
    Delegate* legacyBlockDelegate = nullptr;
    bool restoredMultiband = false;
    bool blockedNotice = false;
    bool reverifyWanted = false;
    bool verifyInFlight = false;
    bool verifyStarted = false;
    std::uint64_t verifyGeneration = 0;
    Delegate* verifyDelegate = nullptr;
    std::int32_t keyInHand = 0;
    BandPress press;
    BandDrag drag;
    DepthDrag depth;
};

}  // namespace vask::lattiseditor
