#pragma once
// An EQ page model over the control model's fake Host (every parameter at
// its default unless a test sets it), with effects that count what the
// model asked of the window.
#include <cmath>
#include <cstdint>

#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/pages/eq_page_model.h"

namespace tavro::ui::testing {

struct CountingEffects final : EqPageEffects {
    int repaints = 0, refreshes = 0, viewChanges = 0, responseDirty = 0, hoverClears = 0, auditionStops = 0,
        ticks = 0, grabCancels = 0, captures = 0, releases = 0;
    bool capture = true;
    bool isClosing = false;
    bool audition = false, bandDrag = false, pan = false;
    void repaint() override { ++repaints; }
    void requestEqRefresh() override { ++refreshes; }
    void frequencyViewChanged() override { ++viewChanges; }
    void markEqResponseDirty() override { ++responseDirty; }
    void clearHover() override { ++hoverClears; }
    void stopBandAudition() override { ++auditionStops; }
    void runTick() override { ++ticks; }
    void cancelSpectrumGrab() override { ++grabCancels; }
    bool captureMouse() override {
        ++captures;
        return capture;
    }
    void releaseCapture() override { ++releases; }
    bool closing() const override { return isClosing; }
    bool auditionRunning() const override { return audition; }
    bool bandDragRunning() const override { return bandDrag; }
    bool panRunning() const override { return pan; }
};

inline std::uint32_t eqBandParam(std::int32_t band, std::uint32_t slot) { return EqPageModel::bandId(band, slot); }

// Window point of a page point (the inverse of eqWindowToPage).
inline PointF pageToWindow(PointF p) {
    return {1.0f + (p.x - 1.0f) * layout::pageScaleX, 62.0f + (p.y - 96.0f) * layout::pageScaleY};
}

template <class HostType>
struct BasicEqFixture {
    HostType host;
    TelemetrySnapshot telemetry;
    ControlState context;
    EqPageState state;
    CountingEffects effects;
    EqPageModel model() { return EqPageModel(host, telemetry, context, state, effects); }
};

// Band b switched on with the given plain values.
inline void putBand(FakeHost& host, std::int32_t band, double hz, double db, std::int32_t shape = kEqShapeBell,
                    double q = kEqDefaultQ) {
    host.setPlain(eqBandParam(band, 0), 1.0);
    host.setPlain(eqBandParam(band, 1), shape);
    host.setPlain(eqBandParam(band, 3), hz);
    host.setPlain(eqBandParam(band, 4), db);
    host.setPlain(eqBandParam(band, 5), q);
}

using EqFixture = BasicEqFixture<FakeHost>;

}  // namespace tavro::ui::testing
