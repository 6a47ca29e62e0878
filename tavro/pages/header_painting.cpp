// The header strip and the MIDI-learn status box.
#include "tavro/pages/header_painting.h"

#include <string>

#include "platform/path.h"
#include "tavro/editor/layout.h"

namespace tavro::ui {

namespace vp = vask::platform;

namespace {

// Plain decimal, a leading "-" when negative.
std::u16string midiDecimalText(std::int64_t value) {
    // std::to_string gives only ASCII digits and '-', so widening each char to a char16_t is
    // exact.
    const std::string ascii = std::to_string(value);
    return std::u16string(ascii.begin(), ascii.end());
}

// The product's mark: a rounded badge holding a bell curve over a short
// rack of three bars, then the name. Drawn, not loaded: it scales with the
// view like everything else in the header.
void paintProductMark(const Canvas& c, const RectF& r) {
    // The badge is a square of the rect's height less 4, inset by 2; for kProductMarkRect (34
    // tall) it is 30x30 at (22, 12).
    const RectF badge{r.x + 2, r.y + 2, r.height - 4, r.height - 4};
    c.fillGradientRoundRect(badge, 7, 0xFF3A3128, 0xFF221E1A, palette::accentDim, 1.2f);
    const float cx = badge.x + badge.width / 2;
    // The bell is 22 wide, running from 11 left of centre up to its peak at top + 1 and down to 11
    // right, with both ends at top + 12.
    const float top = badge.y + 6;
    vp::Path bell;
    bell.startFigure();
    bell.moveTo(cx - 11, top + 12);
    bell.bezierTo(cx - 5, top + 12, cx - 5, top + 1, cx, top + 1);
    bell.bezierTo(cx + 5, top + 1, cx + 5, top + 12, cx + 11, top + 12);
    vp::Pen pen(palette::accent, 2.0f, vp::LineCap::Round);
    pen.join = vp::LineJoin::Round;
    // Stroking a path needs the raw graphics object; without one the bell is skipped, but the bars
    // and the name still draw through Canvas.
    if (c.graphics) c.graphics->drawPath(bell, pen);
    for (int i = 0; i < 3; ++i) {
        // Three bars sit under the bell, each 3.5 lower and 5 shorter than the one above
        // (half-widths 9, 6.5 and 4); only the first is in full accent.
        const float y = top + 16.5f + 3.5f * static_cast<float>(i);
        const float half = 9.0f - 2.5f * static_cast<float>(i);
        c.drawLine({cx - half, y}, {cx + half, y}, i == 0 ? palette::accent : palette::accentDim, 1.6f);
    }
    // The name starts 9 pixels right of the badge and fills the rest of the rect.
    const float textX = badge.x + badge.width + 9;
    c.drawText({textX, r.y, r.x + r.width - textX, r.height}, u"TAVRO", 25, palette::text, kAlignLeft, kFontBold,
               u"Segoe UI Semibold");
}

// The maker's mark: a small chevron and the maker's name.
void paintMakerMark(const Canvas& c, const RectF& r) {
    const float cy = r.y + r.height / 2;
    // The chevron also needs the raw graphics object; the name is drawn either way.
    if (c.graphics) {
        const PointF chevron[] = {{r.x + 1, cy - 5}, {r.x + 6, cy + 5}, {r.x + 11, cy - 5}};
        vp::Pen pen(palette::textSecondary, 1.6f, vp::LineCap::Round);
        pen.join = vp::LineJoin::Round;
        c.graphics->drawPolyline(chevron, pen);
    }
    c.drawText({r.x + 15, r.y, r.width - 15, r.height}, u"vaskaudio", 11, palette::textSecondary, kAlignLeft,
               kFontRegular, u"Segoe UI");
}

}  // namespace

void paintHeader(const Canvas& c, std::u16string_view version) {
    const RectF& h = layout::header;
    // A radius of 0 and no border give a plain rectangle with a vertical gradient.
    c.fillGradientRoundRect(h, 0, palette::panelTop, palette::panelBottom, palette::none, 0);
    // A faint one-pixel highlight runs just below the top edge across the header's width.
    c.drawLine({2, 2}, {1118, 2}, 0x0BF8F5ED, 1);
    paintProductMark(c, kProductMarkRect);
    paintMakerMark(c, kMakerMarkRect);
    c.drawText({23, 43, 173, 14}, version, 11, palette::textSecondary, kAlignLeft, kFontRegular, u"Bahnschrift");
    c.drawLine({200, 12}, {200, 48}, palette::separator, 1);
    c.drawLine({1, 61}, {1119, 61}, palette::rule, 1);
}

std::optional<std::u16string> midiLearnStatusText(const MidiLearnStatus& s, std::uint64_t expiryMs) {
    // Learning shows whatever the expiry; every other state needs a non-zero expiry.
    if (s.state == MidiLearnStatus::kLearning) return std::u16string(u"Move a MIDI control \u00B7 Esc to cancel");
    if (expiryMs == 0) return std::nullopt;
    switch (s.state) {
        case MidiLearnStatus::kLearned:
            // The channel is shown 1-based, and the sum is done in 64 bits; channel 0 with
            // controller 7 reads "MIDI Ch 1 · CC 7 assigned".
            return u"MIDI Ch " + midiDecimalText(static_cast<std::int64_t>(s.channel) + 1) + u" \u00B7 CC " +
                   midiDecimalText(s.controller) + u" assigned";
        case MidiLearnStatus::kTimedOut: return std::u16string(u"No MIDI CC received \u00B7 Check host MIDI routing");
        case MidiLearnStatus::kHostRefused: return std::u16string(u"Host declined the MIDI assignment change");
        case MidiLearnStatus::kCleared: return std::u16string(u"MIDI assignment cleared");
        // Any other state shows nothing.
        default: return std::nullopt;
    }
}

void paintMidiLearnStatus(const Canvas& c, const MidiLearnStatus& status, std::uint64_t expiryMs) {
    const std::optional<std::u16string> text = midiLearnStatusText(status, expiryMs);
    if (!text) return;
    c.drawRoundRect(kMidiLearnBox, 4, palette::boxFill, palette::boxBorder, 1);
    // The text rect is the box inset by 7 on each side.
    c.drawText({399, 70, 322, 27}, *text, 13, palette::text, kAlignCentre, kFontRegular, u"Segoe UI");
}

}  // namespace tavro::ui
