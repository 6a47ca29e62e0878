#pragma once
// The editor's control model over its current state: which parameters are
// meaningful now, which controls are live, and the control lists of the
// page and of each overlay. It reads the Host's parameter presence and
// values, the editor's copy of the telemetry and the editor state in
// `ControlState`; nothing is cached, every call evaluates afresh. UI thread
// only; the window builds one per use.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/geometry.h"
#include "tavro/controller/host.h"
#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control.h"

namespace tavro::ui {

// The editor state the lists and rules read; the window keeps it current.
struct ControlState {
    PageKind page = PageKind::Eq;
    OverlayMode overlay = OverlayMode::None;
    bool canResize = false;              // the view gave a resize callback
    std::int32_t meterView = kMeterPeaks;  // selected Output meter view
    std::int32_t rackScrollOffset = 0;   // first visible rack entry

    // EQ page
    bool tracesShowEq = false;           // the traces show the selected EQ's input and output (published by the window)
    bool frequencyViewZoomed = false;    // the frequency view spans less than the whole axis
    std::int32_t selectedBand = -1;
    std::uint32_t bandDynamicsUnavailable = 0;  // bit b: band b's dynamics cannot run now
    bool canAuditionSelectedBand = false;
    bool auditionStopOutstanding = false;
    bool freeBandExists = false;
    std::span<const Control> inspectorControls;  // the floating band inspector's, page space

    std::int32_t selectedMultibandBand = 0;
    vask::platform::PointF clipOperatingPoint{};  // page space

    bool noiseLearnReplacesProfile = false;  // the learn under way retakes an existing profile

    // Output page, Compare view
    MonitorSettings requestedMonitoring{};
    bool monitoringChangePending = false;
    bool wavLoadOutstanding = false;
    bool transportCommandOutstanding = false;
};

// Band 0..23 when the id is a band's Spectral slot or one of its dynamics
// slots (6..10, 14..19), else -1.
std::int32_t dynamicsBandOfParameter(std::uint32_t id) noexcept;

class ControlModel {
public:
    ControlModel(Host& host, const TelemetrySnapshot& telemetry, const ControlState& state) noexcept
        : host_(host), telemetry_(telemetry), state_(state) {}

    // The Host's value clamped to 0..1; the default when absent or NaN.
    double normalizedValue(std::uint32_t id) const;
    // The shape 0..8 of band b (Bell when b is no band).
    std::int32_t bandShape(std::int32_t band) const;

    // ---- Applicability and enabling ---------------------------------------------
    bool isParameterApplicable(std::uint32_t id) const;
    bool isControlEnabled(const Control& control) const;
    bool isPageAvailable(std::int32_t page) const;
    bool hasAdvancedRow() const;
    bool isStageShownInRack(std::int32_t stageKind) const;
    bool isStageEnablePending(std::int32_t stageKind) const;
    bool noiseReductionEnablePending() const;
    std::int32_t effectiveMeterView() const;
    bool hasOutputLimiter() const;
    bool hasEqBands() const;
    bool hasOttParameters() const;
    bool hasMultibandBand(std::int32_t band) const;
    bool isTransportCommandEnabled(std::int32_t command) const;
    bool anyParameterExists(std::span<const std::uint32_t> ids) const;

    // ---- Control lists ------------------------------------------------------------
    // The list of the open overlay; empty for an unknown mode.
    std::vector<Control> currentControls() const;
    std::vector<Control> layoutPageControls() const;   // no overlay
    std::vector<Control> layoutStageControls() const;  // the advanced row
    std::vector<Control> layoutRackPanel() const;      // the rack strip, either mode
    std::vector<Control> layoutRackStrip(std::span<const RackEntry> entries) const;
    RectF addModulePopupBounds() const;                // window space
    std::vector<Control> layoutAddModulePopup(RectF bounds) const;
    RectF clipThresholdKnobRect() const;               // page space

    // The rack entries in rack-entries mode (at most 32); false: fixed-stage mode.
    bool readRackEntries(std::vector<RackEntry>& entries) const;

private:
    bool exists(std::uint32_t id) const { return host_.hasParameter(id); }
    bool on(std::uint32_t id) const { return normalizedValue(id) >= 0.5; }
    std::int32_t noiseCaptureState() const;
    bool referenceLoaded() const;
    bool bSourceIsWav() const;
    void appendBottomBar(std::vector<Control>& out, float barRight) const;
    void appendPageBody(std::vector<Control>& out) const;
    void appendOutputPage(std::vector<Control>& out) const;

    Host& host_;
    const TelemetrySnapshot& telemetry_;
    const ControlState& state_;
};

}  // namespace tavro::ui
