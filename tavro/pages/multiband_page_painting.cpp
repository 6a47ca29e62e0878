// The Multiband page: processing state, band box, the selected band's
// Below and Above detector lanes on a -80..0 dBFS axis, and their scale.
#include <cmath>
#include <string>

#include "tavro/editor/layout.h"
#include "tavro/pages/multiband_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {
namespace {

constexpr std::uint32_t kMbAmount = 865;
constexpr std::uint32_t kMbMaxLift = 868;
constexpr std::uint32_t kMbMaxCut = 869;
constexpr std::uint32_t kMbNoParameter = 0xFFFFFFFFu;
constexpr const char16_t* kMbBandNames[] = {u"Low", u"Mid", u"High"};

// Reads the normalized value from the control model and converts it to the parameter's plain units
// through params::toPlain.
double mbPlain(const ControlModel& m, std::uint32_t id) { return params::toPlain(id, m.normalizedValue(id)); }

// Only bands 0..2 index kMbBandNames and get parameter ids; any other selection yields
// kMbNoParameter and an empty band name.
bool mbBandValid(std::int32_t band) noexcept { return band >= 0 && band <= 2; }

std::int32_t mbSelectedBand(const DynamicsPageContext& context) { return context.state->selectedMultibandBand; }

// A drawn track: rounded well with the eighths ticked.
void paintMultibandTrack(const Canvas& page, const RectF& track) {
    // The gradient well is drawn first, so the tick lines land on top of it.
    page.fillGradientRoundRect(track, 2, 0xFF111213, 0xFF1F2021, palette::separator, 1);
    // Draws seven ticks at i/8 of the width and leaves out both ends, which the well's border
    // already marks. For example, width 517 puts the first tick at x + 64.6.
    for (int i = 1; i <= 7; ++i) {
        const float x = track.x + track.width * static_cast<float>(i) / 8.0f;
        page.drawLine({x, track.y + 1}, {x, track.y + track.height - 1}, palette::gridLine, 1);
    }
}

void paintMultibandLane(const Canvas& page, const MultibandLane& l) {
    const RectF& lane = l.lane;
    page.drawText({lane.x, lane.y - 23, 208, 23}, l.stateWord, 17, l.colour, kAlignLeft, kFontBold, u"Segoe UI");
    // The caption is chosen by comparing the lane's y with the Below lane's layout y. Any lane at
    // that y is labelled Below; every other lane is labelled Above.
    page.drawText({lane.x + 330, lane.y - 23, 187, 23}, lane.y == layout::multibandBelowLane.y ? u"Below threshold"
                                                                                                : u"Above threshold",
                  13, palette::textSecondary, kAlignRight, kFontRegular, u"Segoe UI");
    // The 12 px track starts 15 px below the lane top. The threshold handle at lane.y + 4
    // therefore sits above the track, and its stem reaches 3 px past the track's bottom.
    const RectF track{lane.x, lane.y + 15, lane.width, 12};
    paintMultibandTrack(page, track);
    // An inapplicable lane keeps only its state word, caption and empty track: no span, no end
    // marker and no threshold handle.
    if (!l.applicable) return;
    const float width = l.spanEnd - l.spanStart;
    // A zero or negative span width draws no fill.
    if (width > 0)
        page.fillGradientRoundRect({l.spanStart, track.y + 1, width, 10}, 0, dynamicsAlpha(l.colour, 0x52),
                                   dynamicsAlpha(l.colour, 0x17), palette::none, 0);
    // A second vertical marker appears only when the span ends somewhere other than the threshold.
    // multibandLane produces that case only for a Below lane that follows Above.
    if (l.spanEndX != l.thresholdX)
        page.drawLine({l.spanEndX, track.y}, {l.spanEndX, track.y + track.height}, l.colour, 2);
    const float h = l.thresholdX;
    page.drawLine({h, lane.y + 4}, {h, track.y + track.height + 3}, l.colour, 1.5f);
    page.drawCircle({h, lane.y + 4}, 4.75f, palette::well, l.colour, 1.4f);
    page.drawCircle({h, lane.y + 4}, 1.7f, l.colour, palette::none, 0);
}

}  // namespace

std::uint32_t multibandParameterId(std::int32_t band, std::uint32_t offset) noexcept {
    // Each band occupies 8 consecutive ids starting at 880. For example, band 1 with offset 4
    // gives 880 + 8 + 4 = 892, while band 3 gives kMbNoParameter.
    return mbBandValid(band) ? 880 + 8 * static_cast<std::uint32_t>(band) + offset : kMbNoParameter;
}

MultibandStatus multibandStatus(const DynamicsPageContext& context) {
    const ControlModel m = context.model();
    const TelemetrySnapshot& t = *context.telemetry;
    const bool present = context.exists(params::ids::kMultibandEnable);
    const bool requestedOn = m.normalizedValue(params::ids::kMultibandEnable) >= 0.5;
    // A negative multibandEffective takes the Awaiting host branch. The value 1 reads as Active,
    // and any other non-negative value reads as Inactive.
    const std::int32_t s = t.multibandEffective;
    MultibandStatus out;
    // Pending requires the enable parameter to exist and the state to be known, with the request
    // disagreeing with it. For example, requestedOn with s == 0 yields "Enable pending ·
    // Inactive".
    out.pending = present && s >= 0 && requestedOn != (s == 1);
    if (s < 0) {
        out.text = !present ? u"Awaiting host" : requestedOn ? u"On requested \u00B7 Awaiting host"
                                                             : u"Off requested \u00B7 Awaiting host";
    } else {
        // A request mismatch outranks telemetry's own multibandPending flag; either one only adds
        // a prefix before the state word.
        if (out.pending) out.text = requestedOn ? u"Enable pending \u00B7 " : u"Disable pending \u00B7 ";
        else if (t.multibandPending) out.text = u"Waiting for host \u00B7 ";
        out.text += s == 1 ? u"Active \u00B7 2,176 samples" : u"Inactive";
    }
    // The bypass suffix is appended on every branch, including Awaiting host.
    if (m.normalizedValue(params::ids::kChainBypass) >= 0.5) out.text += u" \u00B7 Chain bypassed";
    out.colour = out.pending || t.multibandPending ? palette::accent : palette::textSecondary;
    return out;
}

bool multibandBelowFollowsAbove(const DynamicsPageContext& context) {
    const std::int32_t b = mbSelectedBand(context);
    // Offsets 1 and 4 are the Below and Above thresholds. If either id is missing, for instance
    // with an invalid band, the result is false.
    const std::uint32_t below = multibandParameterId(b, 1), above = multibandParameterId(b, 4);
    if (!context.exists(below) || !context.exists(above)) return false;
    const ControlModel m = context.model();
    // The comparison is on plain values and is strict, so equal thresholds do not count as
    // following.
    return mbPlain(m, below) > mbPlain(m, above);
}

MultibandLane multibandLane(const DynamicsPageContext& context, std::int32_t side) {
    const ControlModel m = context.model();
    const std::int32_t b = mbSelectedBand(context);
    const bool below = side == 0;
    // Base 0 selects offsets 0..2 (mode, threshold, ratio) and base 3 selects offsets 3..5.
    const std::uint32_t base = below ? 0 : 3;
    const std::uint32_t modeId = multibandParameterId(b, base);
    const std::uint32_t thresholdId = multibandParameterId(b, base + 1);
    const std::uint32_t ratioId = multibandParameterId(b, base + 2);

    MultibandLane l;
    l.lane = below ? layout::multibandBelowLane : layout::multibandAboveLane;
    const bool modeExists = context.exists(modeId);
    // Truncation toward zero turns a plain mode of 1.7 into 1, so only the integer part chooses
    // the regime.
    l.mode = static_cast<std::int32_t>(std::trunc(mbPlain(m, modeId)));
    l.applicable = mbBandValid(b) && m.isParameterApplicable(thresholdId);
    l.available = modeExists && context.exists(ratioId);
    // The same mode number means opposite regimes on the two sides: mode 1 lifts on Below, but any
    // mode other than 1 lifts on Above. Mode 0 is overridden by the Off word below.
    l.lift = below ? l.mode == 1 : l.mode != 1;
    const double ratio = m.normalizedValue(ratioId);
    // toPlain is called only for a normalized ratio within 0..1. Amount at plain 0, or the Max
    // Lift / Max Cut matching this side at normalized 0, also counts as unity.
    l.unity = (ratio >= 0 && ratio <= 1 && params::toPlain(ratioId, ratio) == 1.0) || mbPlain(m, kMbAmount) == 0 ||
              m.normalizedValue(l.lift ? kMbMaxLift : kMbMaxCut) == 0;
    l.colour = l.applicable && l.available && !l.unity ? (l.lift ? palette::accentSmooth : palette::accentGlue)
                                                       : palette::textMuted;
    const RectF& lane = l.lane;
    // Threshold x is linear in the normalized value. For example, lane.x 72, width 517 and value
    // 0.5 give 330.5.
    l.thresholdX = lane.x + static_cast<float>(m.normalizedValue(thresholdId)) * lane.width;
    l.followsAbove = below && multibandBelowFollowsAbove(context);
    // When Below follows Above, the span and the L marker run from the lane's start to the Above
    // threshold's x, while H stays at Below's own threshold.
    if (l.followsAbove) {
        l.spanEndX = lane.x + static_cast<float>(m.normalizedValue(multibandParameterId(b, 4))) * lane.width;
        l.spanStart = lane.x;
        l.spanEnd = l.spanEndX;
    } else {
        l.spanEndX = l.thresholdX;
        // Otherwise Below spans from the left edge up to its threshold, and Above spans from its
        // threshold to the right edge.
        l.spanStart = below ? lane.x : l.thresholdX;
        l.spanEnd = below ? l.thresholdX : lane.x + lane.width;
    }
    // Off is tested first, so an existing mode at 0 reads Off even when the lane is unavailable. A
    // missing mode parameter skips straight to Unavailable.
    if (modeExists && l.mode == 0) l.stateWord = u"Off";
    else if (!l.applicable || !l.available) l.stateWord = u"Unavailable";
    else if (l.unity) l.stateWord = u"Unity";
    else l.stateWord = l.lift ? u"Lift" : u"Cut";
    return l;
}

void paintMultibandPage(const Canvas& page, const DynamicsPageContext& context) {
    const MultibandStatus status = multibandStatus(context);
    page.fillGradientRoundRect(layout::pageSpace, 0, 0xFF211F1E, 0xFF171819, palette::none, 0);
    page.drawText({43, 110, 364, 32}, u"Applied gain \u00B7 after Amount", 15, palette::textSecondary, kAlignLeft,
                  kFontRegular, u"Segoe UI Semibold");
    page.drawText({560, 109, 515, 34}, status.text, 14, status.colour, kAlignRight, kFontRegular, u"Segoe UI");

    // The band box: three tiles (the band cards draw over it).
    page.fillGradientRoundRect({42, 155, 1031, 133}, 5, 0xFF171717, 0xFF131415, palette::separator, 1);
    page.drawLine({383, 156}, {383, 287}, palette::separator, 1);
    page.drawLine({732, 156}, {732, 287}, palette::separator, 1);
    page.drawLine({606, 310}, {606, 481}, palette::separator, 1);

    const std::int32_t b = mbSelectedBand(context);
    // With an invalid band the label is just " detector · dBFS", with a leading space.
    std::u16string label = mbBandValid(b) ? kMbBandNames[b] : u"";
    label += u" detector \u00B7 dBFS";
    page.drawText({72, 299, 240, 25}, label, 15, palette::accent, kAlignLeft, kFontBold, u"Segoe UI");
    if (multibandBelowFollowsAbove(context))
        page.drawText({284, 300, 305, 24}, u"Below follows Above", 14, palette::accent, kAlignRight, kFontRegular,
                      u"Segoe UI");

    // Side 0 paints the Below lane and side 1 the Above lane; each lane is computed fresh from the
    // context.
    paintMultibandLane(page, multibandLane(context, 0));
    paintMultibandLane(page, multibandLane(context, 1));

    // The lanes' scale: -80..0 dBFS.
    for (int i = 0; i <= 4; ++i) {
        // Five ticks spaced 129.25 px apart, at x = 72, 201.25, 330.5, 459.75 and 589, labelled
        // -80, -60, -40, -20 and 0.
        const float x = 72 + static_cast<float>(i) * 517 / 4;
        page.drawLine({x, 454}, {x, 459}, palette::textSecondary, 1);
        const std::string s = std::to_string(i * 20 - 80);
        // std::to_string gives only ASCII digits and '-', so widening each char to char16_t is
        // exact.
        page.drawText({x - 24, 462, 48, 21}, std::u16string(s.begin(), s.end()), 13, palette::textSecondary,
                      kAlignCentre, kFontRegular, u"Consolas");
    }
}

}  // namespace tavro::ui
