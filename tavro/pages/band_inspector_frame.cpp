// The band inspector's frame and dynamics rows (see band_inspector_painting.h).
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavro/pages/band_inspector_painting.h"
#include "tavro/pages/palette.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

namespace frameslot {
// Slots within a band's parameter block. The dynamics enable slot depends on whether the shape is
// a shelf.
constexpr std::uint32_t kDynamicEnable = 6, kThreshold = 7, kDynamicKey = 14, kAutoThreshold = 15,
                        kShelfDynamicEnable = 16, kKeyFilter = 17;
}

constexpr float kFrameTiny = 1.1920929e-7f;  // 2^-23
constexpr float kFrameHandleGap = 14.0f;
constexpr float kFrameClampInset = 9.0f;
// The connector's vertical run sits 47% of the way from its start to the panel edge.
constexpr float kFrameElbow = 0.47f;
constexpr float kFrameMeterLeft = 78.0f, kFrameMeterWidth = 156.0f;
constexpr Argb kFrameBodyTop = 0xff252528u, kFrameBodyBottom = 0xff191a1bu, kFrameShadow = 0x8c000000u;
constexpr Argb kFrameLevelLine = 0x809cc1d9u;

constexpr Argb frameAlpha(Argb c, std::uint32_t alpha) noexcept { return (c & 0x00FFFFFFu) | (alpha << 24); }

bool frameShelf(std::int32_t shape) { return shape == kEqShapeLowShelf || shape == kEqShapeHighShelf; }

double frameValue(const EqPageModel& eq, std::int32_t band, std::uint32_t slot) {
    return eq.normalizedValue(EqPageModel::bandId(band, slot));
}

bool frameHas(const EqPageModel& eq, std::int32_t band, std::uint32_t slot) {
    return eq.hasParameter(EqPageModel::bandId(band, slot));
}

// Shelves keep their dynamics switch in a different slot from the other shapes.
bool frameDynamicsOn(const EqPageModel& eq, std::int32_t band) {
    const bool shelf = frameShelf(eq.bandShape(band));
    return frameValue(eq, band, shelf ? frameslot::kShelfDynamicEnable : frameslot::kDynamicEnable) >= 0.5;
}

// When there is no EQ stage parameter, only the chain bypass can turn the EQ off.
bool frameEqOff(const EqPageModel& eq) {
    return eq.normalizedValue(params::ids::kChainBypass) >= 0.5 ||
           (eq.hasParameter(params::ids::kEqStage) && eq.normalizedValue(params::ids::kEqStage) < 0.5);
}

float frameTelemetry(const std::array<float, kSnapshotBands>& values, std::int32_t band) {
    // An out-of-range band reads NaN, which every caller here treats as no reading.
    if (band < 0 || band >= static_cast<std::int32_t>(values.size())) return std::numeric_limits<float>::quiet_NaN();
    return values[static_cast<std::size_t>(band)];
}

// A level with "+" in front of a finite positive number.
std::u16string frameSignedLevel(float value, std::u16string_view unit) {
    std::u16string text = formatLevelText(value, unit);
    if (std::isfinite(value) && value > 0) text.insert(text.begin(), u'+');
    return text;
}

// Draws a line d units below the panel top, inset 1 unit from each side.
void frameSeparator(const Canvas& c, const RectF& r, float d) {
    c.drawLine({r.x + r.width - 1, r.y + d}, {r.x + 1, r.y + d}, palette::separator, 1);
}

}  // namespace

// The connector goes from 14 units beside the handle to the panel's near edge, with the vertical
// run at 47% of that distance. For example, with a panel at x 300, y 100, height 200 and a handle
// at (200, 50), xs is 214, xe is 300, yc is 109 and xm is 254.42.
InspectorConnector inspectorConnector(const RectF& panel, PointF handle) noexcept {
    const bool right = panel.x > handle.x;
    const float xs = right ? handle.x + kFrameHandleGap : handle.x - kFrameHandleGap;
    const float xe = right ? panel.x : panel.x + panel.width;
    const float yc = std::clamp(handle.y, panel.y + kFrameClampInset, panel.y + panel.height - kFrameClampInset);
    const float xm = xs + (xe - xs) * kFrameElbow;
    return {{xs, handle.y}, {xm, handle.y}, {xm, yc}, {xe, yc}};
}

InspectorDynamicsStatus inspectorDynamicsStatus(const EqPageModel& eq, const TelemetrySnapshot& t,
                                                std::int32_t band) {
    // In windowed mode the status text starts at 218 instead of 122 and reads "Window" instead of
    // "Applied".
    const bool windowed = t.phaseEffective == 1 && t.linearDynamicsEffective == 1;
    InspectorDynamicsStatus out;
    out.offset = windowed ? 218.0f : 122.0f;
    const std::u16string_view reason = eq.dynamicsUnavailableReason(band);
    // An unavailable reason comes first. With no reason and the dynamics off, the text stays empty
    // and nothing is drawn.
    if (!reason.empty()) {
        out.text = reason;
    } else if (frameDynamicsOn(eq, band)) {
        const float gain = frameTelemetry(t.bandGainDb, band);
        if (frameEqOff(eq)) out.text = u"EQ bypassed";
        else if (!std::isfinite(gain))
            out.text = frameValue(eq, band, frameslot::kDynamicKey) >= 0.5 ? u"Awaiting key or audio" : u"Awaiting audio";
        else out.text = (windowed ? u"Window " : u"Applied ") + frameSignedLevel(gain, u"dB");
    }
    return out;
}

void paintBandInspectorFrame(const Canvas& c, const EqPageModel& eq, const EqPageState& state,
                             const TelemetrySnapshot& t) {
    const RectF r = eq.placeBandInspector();
    // The negated comparisons also return for NaN sizes.
    if (!(r.width > kFrameTiny) || !(r.height > kFrameTiny)) return;
    const std::int32_t band = state.selectedBand;
    const Argb colour = bandColour(band);
    const bool dynamics = state.inspectorExpanded;
    const float content = dynamics ? eq.bandInspectorHeight() : 66.0f;

    // Connector, shadow, body, highlight.
    const InspectorConnector k = inspectorConnector(r, eq.bandHandlePosition(band));
    const Argb wire = frameAlpha(colour, 0x9a);
    c.drawLine(k.start, k.elbowTop, wire, 1.1f);
    c.drawLine(k.elbowTop, k.elbowBottom, wire, 1.1f);
    c.drawLine(k.elbowBottom, k.end, wire, 1.1f);
    c.drawRoundRect({r.x, r.y + 4, r.width, r.height}, 6, kFrameShadow, palette::none, 0);
    c.fillGradientRoundRect(r, 6, kFrameBodyTop, kFrameBodyBottom, frameAlpha(colour, 0x71), 1.2f);
    c.drawLine({r.x + r.width - 8, r.y + 1}, {r.x + 8, r.y + 1}, frameAlpha(colour, 0x6a), 1);

    // Separators: under the first row, above a footer row, between the dynamics rows.
    frameSeparator(c, r, 36);
    // The footer separator appears only when the panel is taller than its content height: 66
    // collapsed, or the model's height when expanded.
    if (r.height > content) frameSeparator(c, r, r.height - 34);
    if (!dynamics) return;
    for (float d : {66.0f, 104.0f, 128.0f}) frameSeparator(c, r, d);
    // The key and key-filter rows get separators only when those parameters exist.
    if (frameHas(eq, band, frameslot::kDynamicKey)) frameSeparator(c, r, 154);
    if (frameHas(eq, band, frameslot::kKeyFilter)) frameSeparator(c, r, 184);

    // Status line.
    const InspectorDynamicsStatus status = inspectorDynamicsStatus(eq, t, band);
    if (!status.text.empty())
        c.drawText({r.x + status.offset, r.y + 104, r.width - status.offset - 10, 24}, status.text, 12,
                   palette::textSecondary, kAlignLeft, kFontRegular, u"Segoe UI");

    // Detector row: the key detector's level against the threshold, -60..0 dBFS.
    const float mx = r.x + kFrameMeterLeft, my = r.y + 140;
    auto at = [&](double level) {
        // Maps -60..0 dBFS linearly onto the 156-unit meter, clamped. For example, -30 lands at mx
        // + 78.
        return mx + kFrameMeterWidth * static_cast<float>(std::clamp((level + 60.0) / 60.0, 0.0, 1.0));
    };
    c.drawText({r.x + 8, r.y + 128, 67, 26}, u"Detector", 12, palette::textSecondary, kAlignLeft, kFontRegular,
               u"Segoe UI");
    c.fillRect({mx, my, kFrameMeterWidth, 2}, palette::tick);
    for (double level : {-60.0, -48.0, -36.0, -24.0, -12.0, 0.0})
        c.drawLine({at(level), my - 2}, {at(level), my + 4}, palette::boxBorder, 1);
    const bool reasonEmpty = eq.dynamicsUnavailableReason(band).empty();
    // The threshold marker is drawn only for a manual threshold with no unavailable reason, at the
    // threshold's plain value.
    if (reasonEmpty && frameValue(eq, band, frameslot::kAutoThreshold) < 0.5) {
        const std::uint32_t thresholdId = EqPageModel::bandId(band, frameslot::kThreshold);
        const float tx = at(params::toPlain(thresholdId, eq.normalizedValue(thresholdId)));
        c.drawLine({tx, my + 7}, {tx, my - 7}, colour, 1.35f);
        c.drawLine({tx + 4, my - 7}, {tx - 4, my - 7}, colour, 1.35f);
    }
    // Outside these cases d is NaN, so no dot is drawn. The read-out below is drawn in every case.
    const float d = reasonEmpty && frameDynamicsOn(eq, band) && !frameEqOff(eq)
                        ? frameTelemetry(t.bandDetectorDb, band)
                        : std::numeric_limits<float>::quiet_NaN();
    if (std::isfinite(d)) {
        c.drawLine({mx, my + 1}, {at(d), my + 1}, kFrameLevelLine, 1.3f);
        c.drawCircle({at(d), my + 1}, 3.5f, palette::signalIn, palette::well, 1);
    }
    c.drawText({r.x + 242, r.y + 128, 85, 26}, frameSignedLevel(d, u"dBFS"), 13, palette::text, kAlignRight,
               kFontRegular, u"Bahnschrift");
}

}  // namespace tavro::ui
