// The Output page's Compare view: the A (processed) and B (raw input or WAV
// reference) tiles with which side is selected and which is heard, the gain
// match state, whether the processor has taken over the requested source,
// and for the WAV reference its name, transport state, position and
// 128-column waveform overview.
#include <algorithm>
#include <cmath>
#include <string>

#include "tavro/editor/layout.h"
#include "tavro/pages/output_page_painting.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

// Waveform columns extend up to 56 px above and below this line.
constexpr float kCompareCentreY = 355.0f;  // the waveform's centre line

// Keeps the RGB bits and sets the top byte; the unplayed waveform columns use alpha 0x99.
constexpr Argb compareAlpha(Argb colour, std::uint32_t alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

void compareWell(const Canvas& page, const RectF& r) {
    page.fillGradientRoundRect(r, 4, 0xFF0F1012, 0xFF17181A, 0xFF111213, 1);
}

std::u16string_view referenceNameOf(const PlaybackStatusRecord& p) {
    // Views 128 code units and cuts at the first NUL. If there is no NUL, find returns npos and
    // min keeps all 128.
    const std::u16string_view all(p.name.data(), 128);
    return all.substr(0, std::min<std::size_t>(all.find(u'\0'), 128));
}

std::u16string_view referenceStatusText(const OutputPageContext& context, const CompareView& v) {
    const PlaybackStatusRecord& p = context.telemetry->playback;
    // A load counts as running from either the telemetry status 1 or a local wait, and describes
    // itself as a replacement when a WAV is already loaded.
    const bool loadRunning = p.referenceStatus == 1 || context.loadWaitRunning;
    if (loadRunning) return v.loaded ? u"Replacing WAV" : u"Loading WAV";
    // Status 3 keeps the previous WAV if one was loaded; otherwise it reports the WAV as
    // unavailable.
    if (p.referenceStatus == 3) return v.loaded ? u"Replacement failed \u00B7 Previous WAV kept" : u"WAV unavailable";
    if (!v.loaded) return u"No reference loaded";
    if (context.transportWaitRunning || p.flags[0]) return u"Waiting for host";
    // With flags[1] set, the text is "WAV playing" only when the chain is not bypassed and both
    // monitor[0] and monitor[2] are set; each failed check has its own message.
    if (p.flags[1]) {
        if (v.bypassed) return u"WAV held during bypass";
        if (!p.monitor[0]) return u"WAV held while Compare is off";
        if (!p.monitor[2]) return u"Waiting for WAV source";
        return u"WAV playing";
    }
    // At end needs a known length; without one, any positive position reads as Paused.
    if (v.hasLength && p.seconds >= p.duration) return u"At end";
    if (p.seconds > 0) return u"Paused";
    return u"Ready to play";
}

void paintRawInputLayout(const Canvas& page, const OutputPageContext& context, const CompareView& v,
                         const RectF& a, const RectF& b) {
    // Only the B tile is painted here; paintCompareView paints the A tile before calling this.
    paintMonitorTile(page, false, b, u"B", u"Raw input", u"Latency-aligned input", v.shown.listenB != 0, v.bListening);
    const Argb aPath = v.aListening ? palette::accentSmooth : palette::gridLineMajor;
    const Argb bPath = v.bListening ? palette::accentSmooth : palette::gridLineMajor;
    // The A path runs from the tile's bottom down to y 415 and then to the junction at 560; the B
    // path runs from 640 to the same junction. Each segment lights when its own side is heard.
    page.drawLine({a.x + 79, a.y + a.height}, {a.x + 79, 415}, aPath, 1.6f);
    page.drawLine({640, 382}, {640, 415}, bPath, 1.6f);
    page.drawLine({115, 415}, {560, 415}, aPath, 1.6f);
    page.drawLine({640, 415}, {560, 415}, bPath, 1.6f);
    const bool either = v.aListening || v.bListening;
    page.drawCircle({560, 415}, 4.1f, either ? palette::accentSmooth : palette::textSecondary, palette::none, 0);
    page.drawText({38, 427, 1044, 33}, v.caption, 16, either ? palette::text : palette::textSecondary, kAlignCentre,
                  kFontRegular, u"Segoe UI");
    if (!context.wavMessage.empty())
        page.drawText({38, 462, 1044, 26}, context.wavMessage, 14, palette::accentGlue, kAlignCentre, kFontRegular,
                      u"Segoe UI");
}

void paintWavLayout(const Canvas& page, const OutputPageContext& context, const CompareView& v, const RectF& b) {
    const PlaybackStatusRecord& p = context.telemetry->playback;
    const double position = p.seconds, duration = p.duration;
    paintMonitorTile(page, true, b, u"B", v.bTitle, u"", v.shown.listenB != 0, v.bListening);
    compareWell(page, {36, 286, 1048, 136});
    compareWell(page, {36, 439, 249, 41});
    page.drawRoundRect(layout::positionBox, 4, palette::well, palette::separator, 1);
    if (!context.wavMessage.empty())
        page.drawText({577, 439, 509, 40}, context.wavMessage, 14, palette::accentGlue, kAlignRight, kFontRegular,
                      u"Segoe UI");
    else
        page.drawText({577, 439, 509, 40}, v.referenceText, 14, palette::textSecondary, kAlignRight, kFontRegular,
                      u"Segoe UI");

    // A scrub counts only while active with a finite time; otherwise the playback position is
    // shown.
    const bool scrubbing = context.scrubActive && std::isfinite(context.scrubSeconds);
    const double shownPosition = scrubbing ? context.scrubSeconds : position;
    const Argb positionColour = scrubbing ? palette::accent : v.hasLength ? palette::text : palette::textMuted;
    // Without a known length the position box shows an em dash, and no duration is drawn.
    page.drawText(layout::positionBox, v.hasLength ? formatPlaybackTime(shownPosition) : std::u16string(u"\u2014"), 22,
                  positionColour, kAlignCentre, kFontRegular, u"Bahnschrift");
    if (v.hasLength)
        page.drawText({434, 439, 133, 41}, u"/  " + formatPlaybackTime(duration), 19, palette::textSecondary,
                      kAlignLeft, kFontRegular, u"Bahnschrift");

    const RectF& strip = layout::referenceWaveform;
    // The early return also skips the grid and both position markers.
    if (!v.hasLength) {
        page.drawText(strip, v.loaded ? u"Waiting for the WAV duration" : u"Load a WAV to compare", 15,
                      palette::textSecondary, kAlignCentre, kFontRegular, u"Segoe UI");
        return;
    }
    for (int j = 0; j <= 4; ++j) {
        const float x = strip.x + 256.0f * static_cast<float>(j);
        page.drawLine({x, strip.y + 4}, {x, strip.y + strip.height - 4}, palette::gridLine, 1);
    }
    page.drawLine({strip.x, kCompareCentreY}, {strip.x + strip.width, kCompareCentreY}, palette::gridLineMajor, 1);
    const Argb column = v.bListening ? palette::accentSmooth : palette::signalOut;
    // Played converts the position to pixels in 0..1024, or -1 when the position is not finite.
    // For example, 30 s of 120 s gives 256. hasLength guarantees a positive duration here.
    const double played = std::isfinite(position) ? 1024.0 * std::min(std::max(position / duration, 0.0), 1.0) : -1.0;
    bool any = false;
    for (std::size_t j = 0; j < p.waveform.size(); ++j) {
        const float value = p.waveform[j];
        // Negative and non-finite columns are skipped; if every column is skipped, the unavailable
        // text is drawn instead.
        if (!std::isfinite(value) || value < 0) continue;
        any = true;
        const float a = std::min(value, 1.0f);
        // Each column is 8 px wide and centred in its slot, so j = 0 sits at strip.x + 4 and 128
        // columns span 1024 px.
        const float x = strip.x + 8.0f * (static_cast<float>(j) + 0.5f);
        // A column is drawn at full alpha once played reaches its offset. With played at 256,
        // column 31 (offset 252) is full and column 32 (offset 260) is dimmed.
        const bool full = played >= 0 && played >= x - strip.x;
        page.drawLine({x, kCompareCentreY - 56 * a}, {x, kCompareCentreY + 56 * a},
                      full ? column : compareAlpha(column, 0x99), 5);
    }
    if (!any)
        page.drawText(strip, u"Waveform unavailable", 14, palette::textSecondary, kAlignCentre, kFontRegular,
                      u"Segoe UI");
    // While scrubbing, the playback marker is dimmed and thin, and the scrub marker is drawn over
    // it at 2.2 px.
    paintPositionMarker(page, position, duration, scrubbing ? palette::textSecondary : palette::accent, 1.4f);
    if (scrubbing) paintPositionMarker(page, context.scrubSeconds, duration, palette::accent, 2.2f);
}

}  // namespace

CompareView compareView(const OutputPageContext& context) {
    const TelemetrySnapshot& t = *context.telemetry;
    const PlaybackStatusRecord& p = t.playback;
    CompareView v;
    // While a change is pending the requested switches are shown instead of the processor's, so
    // toggles appear at once.
    v.pending = context.state->monitoringChangePending;
    if (v.pending) {
        v.shown = context.state->requestedMonitoring;
    } else {
        v.shown.comparison = p.monitor[0] ? 1 : 0;
        v.shown.listenB = p.monitor[1] ? 1 : 0;
        v.shown.bSource = p.monitor[2] ? 1 : 0;
        v.shown.fourthSwitch = p.monitor[3] ? 1 : 0;
    }
    v.wav = v.shown.bSource == 1;
    v.bypassed = context.model().normalizedValue(params::ids::kChainBypass) >= 0.5;
    v.bHeard = !v.bypassed && p.flags[5];
    // effectiveAlternate must equal 1 for WAV and 0 for raw input; any other value matches neither
    // source.
    v.sourceMatches = p.effectiveAlternate == (v.wav ? 1 : 0);
    const bool layoutKnown = t.channels == 1 || t.channels == 2;
    // A is heard only without bypass while B is not heard, with a mono or stereo layout and a
    // non-NaN scalars[2], or on stereo a non-NaN scalars[3].
    v.aListening = !v.bypassed && !v.bHeard && layoutKnown &&
                   (!std::isnan(t.scalars[2]) || (t.channels == 2 && !std::isnan(t.scalars[3])));
    // B counts as listening only when its delivered source matches the shown one and, for WAV,
    // flags[0] is clear.
    v.bListening = v.bHeard && v.sourceMatches && !(v.wav && p.flags[0]);

    // Gain-match text is set only while comparison and fourthSwitch are both on; otherwise it
    // stays empty and is not drawn.
    if (v.shown.comparison && v.shown.fourthSwitch) {
        v.gainMatchColour = palette::textSecondary;
        if (v.bypassed) v.gainMatchText = u"Held during bypass";
        else if (v.pending) v.gainMatchText = u"Waiting for host";
        else if (p.flags[4]) v.gainMatchText = u"Ready", v.gainMatchColour = palette::accentSmooth;
        else v.gainMatchText = u"Waiting for signal";
    }

    // Bypass outranks the mismatch message, which outranks the waiting message; when none apply,
    // the status text stays empty.
    if (v.bypassed) {
        v.statusText = u"Listening to latency-aligned raw during chain bypass";
        v.statusColour = palette::accentGlue;
    } else if (v.bHeard && !v.sourceMatches) {
        // Names the source actually delivered rather than the requested one; an alternate other
        // than 0 or 1 reads as switching.
        v.statusText = p.effectiveAlternate == 0   ? u"Listening to B \u00B7 Raw input"
                       : p.effectiveAlternate == 1 ? u"Listening to B \u00B7 WAV reference"
                                                   : u"Switching B sources";
        v.statusColour = palette::accentSmooth;
    } else if (v.shown.comparison && v.shown.listenB && !v.bListening && (v.pending || !v.sourceMatches)) {
        v.statusText = u"Waiting for the requested source";
        v.statusColour = palette::accent;
    }

    // The caption is drawn only by the raw input layout, so "Raw input" is the only B source it
    // names.
    v.caption = !v.shown.comparison ? u"Turn on Compare to listen to B"
                : v.bListening      ? u"Delivered \u00B7 Raw input"
                : v.aListening      ? u"Delivered \u00B7 Processed"
                                    : u"";

    v.loaded = p.flags[3];
    // A finite positive duration is required, which keeps the divisions by duration in the WAV
    // layout well defined.
    v.hasLength = v.loaded && std::isfinite(p.duration) && p.duration > 0;
    v.referenceText = referenceStatusText(context, v);
    const std::u16string_view name = referenceNameOf(p);
    // An unloaded WAV or an empty name falls back to the generic title.
    v.bTitle = v.loaded && !name.empty() ? std::u16string(name) : std::u16string(u"WAV reference");
    return v;
}

void paintMonitorTile(const Canvas& page, bool compact, const RectF& r, std::u16string_view letter,
                      std::u16string_view title, std::u16string_view subtitle, bool selected, bool listening) {
    const bool lit = selected || listening;
    // Listening outranks selected for the colour, and an unlit tile uses the secondary text
    // colour.
    const Argb c = listening ? palette::accentSmooth : selected ? palette::accent : palette::textSecondary;
    const float cy = r.y + r.height / 2;
    const float cx = compact ? r.x + 42 : r.x + 79;
    const float radius = compact ? 22.0f : 43.0f;
    // When lit, the compact title is 182 px narrower than the tile instead of 101, leaving room
    // for the right-aligned Listening or Selected word.
    const RectF titleRect = compact ? RectF{r.x + 81, cy - 23, r.width - (lit ? 182.0f : 101.0f), 46}
                                    : RectF{r.x + 149, cy - 36, r.width - 169, 63};
    if (lit)
        page.fillGradientRoundRect({r.x + 2, r.y + 2, r.width - 4, r.height - 4}, 0,
                                   listening ? 0xFF1F2824 : 0xFF27221C, 0xFF181818, palette::none, 0);
    page.drawCircle({cx, cy}, radius, 0xFF141515, lit ? c : palette::gridLineMajor, 1.4f);
    page.drawText({cx - radius, cy - 28, 2 * radius, 56}, letter, compact ? 24.0f : 48.0f, c, kAlignCentre,
                  kFontRegular, u"Bahnschrift");
    page.drawText(titleRect, title, compact ? 24.0f : 39.0f, palette::text, kAlignLeft, kFontRegular,
                  u"Segoe UI Semibold");
    if (!subtitle.empty())
        page.drawText({titleRect.x, cy + 27, titleRect.width, 29}, subtitle, 15, palette::textSecondary, kAlignLeft,
                      kFontRegular, u"Segoe UI");
    if (lit) {
        page.drawText({r.x + r.width - 95, compact ? r.y + 30 : r.y + 16, 77, 24},
                      listening ? u"Listening" : u"Selected", 13, c, kAlignRight, kFontRegular, u"Segoe UI");
        // The underline is 0.84 of the letter circle's radius wide, centred under the circle.
        page.drawLine({cx - 0.42f * radius, r.y + r.height - 1}, {cx + 0.42f * radius, r.y + r.height - 1}, c, 2);
    }
}

void paintPositionMarker(const Canvas& page, double seconds, double duration, Argb colour, float width) {
    // !(duration > 0) also rejects a NaN duration, and nothing is drawn for a negative or
    // non-finite time.
    if (!std::isfinite(seconds) || seconds < 0 || !(duration > 0)) return;
    const double f = std::min(std::max(seconds / duration, 0.0), 1.0);
    // Maps the fraction onto 48..1072. For example, f = 0.5 gives 560; the same 1024 px scale is
    // used for the waveform strip's columns.
    const float x = static_cast<float>(48.0 + 1024.0 * f);
    page.drawLine({x, 293}, {x, 415}, colour, width);
    page.drawCircle({x, 294}, 3.4f, colour, palette::none, 0);
}

void paintCompareView(const Canvas& page, const OutputPageContext& context) {
    const CompareView v = compareView(context);
    // In WAV mode both tiles take their alternate rectangles, and paintMonitorTile draws them in
    // compact form.
    const RectF a = v.wav ? layout::listenATileWav : layout::listenATile;
    const RectF b = v.wav ? layout::listenBTileWav : layout::listenBTile;

    page.drawPageWell(layout::pageSpace);
    compareWell(page, {36, 108, 305, 40});
    page.drawRoundRect(layout::bSourceButton, 4, palette::well, palette::separator, 1);
    if (!v.gainMatchText.empty())
        page.drawText({357, 108, 440, 40}, v.gainMatchText, 14, v.gainMatchColour, kAlignLeft, kFontRegular,
                      u"Segoe UI");
    if (!v.statusText.empty())
        page.drawText({36, 149, 780, 23}, v.statusText, 14, v.statusColour, kAlignLeft, kFontRegular, u"Segoe UI");

    // A single well spans both tiles, and a separator is drawn one pixel left of B.
    compareWell(page, {a.x, a.y, b.x + b.width - a.x, a.height});
    page.drawLine({b.x - 1, a.y + 1}, {b.x - 1, a.y + a.height - 1}, palette::separator, 1);
    // A is shown as selected exactly when listenB is 0, so exactly one tile carries the selected
    // state.
    paintMonitorTile(page, v.wav, a, u"A", u"Processed", v.wav ? u"" : u"TAVRO chain", v.shown.listenB == 0,
                     v.aListening);
    if (v.wav)
        paintWavLayout(page, context, v, b);
    else
        paintRawInputLayout(page, context, v, a, b);
}

}  // namespace tavro::ui
