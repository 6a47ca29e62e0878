#pragma once
// The Output page's meter panel: one of four views chosen by the meter-view
// tabs. Peaks (chain input and delivered sample peaks with holds and OVER),
// Loudness (integrated loudness, max true peak, measured time and the
// momentary history of the last 15 s), Finish (limiter ceiling bar,
// production true peak, gain-reduction gauge, export dither) and Compare
// (the A and B tiles, which side is heard, gain match, and the WAV
// reference's name, transport state, position and waveform).
//
// Page canvas, page space; the caller has set the page transform. The
// painters only read: parameters through the control model, live values
// from the editor's telemetry copy, the tick's holds and history, and the
// few window members gathered in `OutputPageContext`. The rules (texts,
// colours, where values land) are functions of their own so they can be
// checked without drawing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/controller/telemetry_snapshot.h"
#include "tavro/editor/control_model.h"
#include "tavro/editor/tick_state.h"
#include "tavro/pages/canvas.h"

namespace tavro::ui {

// The Peaks view's bars kept as device pixels. A bar's gradient runs down
// its fixed height, so left of its moving end a bar shows the pixels of the
// whole bar (to 0 dBFS) drawn over what lay under it. Each bar keeps what
// lay under it (`under`) and the whole bar drawn over that (`drawn`); where
// the frame still shows `under`, those columns are copied and only the
// bar's end is drawn. Used on a raster canvas with a whole-pixel clip over
// all of the bar's rows, under an axis-aligned transform.
struct PeakBarPicture {
    std::unique_ptr<vask::platform::Image> under, drawn;
    vask::platform::IRect device{};
    vask::platform::Matrix transform{};
    vask::platform::IPoint origin{};  // the canvas's first device pixel
    float y = 0;
    Argb colour = 0;
};
struct PeakBarPictures {
    PeakBarPicture bars[4];  // chain input L/mono, R; delivered L/mono, R
    int builds = 0;          // whole bars drawn into the pictures (tests)
};

// What the Output page reads of the editor.
struct OutputPageContext {
    Host* host = nullptr;
    const TelemetrySnapshot* telemetry = nullptr;
    const ControlState* state = nullptr;  // meter view, requested monitoring and its pending flag
    const OutputMeterHolds* holds = nullptr;  // the four peak holds and the momentary history
    bool loudnessResetFailed = false;     // the last "Reset" was refused
    bool ceilingDragging = false;         // a pointer gesture on "Output Ceiling" runs
    bool loadWaitRunning = false;         // the wait after an accepted WAV load
    bool transportWaitRunning = false;    // the wait after an accepted WAV command
    std::u16string_view wavMessage;       // the last refusal text (empty none)
    bool scrubActive = false;             // the reference strip is dragged
    double scrubSeconds = 0.0;
    PeakBarPictures* peakBars = nullptr;  // kept bar pixels (none: drawn in place)

    ControlModel model() const noexcept { return ControlModel(*host, *telemetry, *state); }
    bool exists(std::uint32_t id) const { return host->hasParameter(id); }
};

// "m:ss" below an hour, "h:mm:ss" from one; whole seconds (truncated); the
// em dash for NaN, negative or unrepresentable seconds.
std::u16string formatDuration(double seconds);
// formatDuration of the whole seconds, "." and the tenth (cut, not rounded).
std::u16string formatPlaybackTime(double seconds);

// The view the panel shows: the selected one, or Peaks when its parameters are missing.
std::int32_t shownMeterView(const OutputPageContext& context);
// Draws the shown view.
void paintMeterPanel(const Canvas& page, const OutputPageContext& context);

// ---- Peaks -------------------------------------------------------------------------------------

// x of a level on the -60..+6 dBFS scale (clamped): 272 .. 928, 0 dBFS at 868.36.
float peakMeterX(double levelDb) noexcept;
// The caption under "Delivered": bypass, layout, which side is heard.
std::u16string_view peaksStateCaption(const OutputPageContext& context);
void paintPeaksView(const Canvas& page, const OutputPageContext& context);

// ---- Loudness ----------------------------------------------------------------------------------

struct LoudnessView {
    bool valid = false;  // meter on, active, not resetting
    float integrated = kUnavailable;
    float truePeak = kUnavailable;
    float shortTerm = kUnavailable;
    float momentary = kUnavailable;
    std::u16string_view status;
};
LoudnessView loudnessView(const OutputPageContext& context);
// y of a loudness on the history's -72..0 LUFS axis (clamped).
float loudnessHistoryY(double lufs) noexcept;
void paintLoudnessView(const Canvas& page, const OutputPageContext& context);

// ---- Finish ------------------------------------------------------------------------------------

struct FinishView {
    bool bypassed = false;
    bool limiterOn = false;  // in effect and available
    bool pending = false;    // the state text is a pending one
    std::u16string stateText;
    float truePeak = kUnavailable;  // production true peak, NaN when not measured
    std::u16string_view truePeakCaption;
    Argb truePeakColour = 0;
    bool gaugeShown = false;
    float reductionDb = kUnavailable;  // NaN unless the gauge shows
    std::u16string_view ditherText;
};
FinishView finishView(const OutputPageContext& context);
// x of a level on the ceiling bar's -12..0 dB scale (not clamped).
float ceilingBarX(double levelDb) noexcept;
void paintFinishView(const Canvas& page, const OutputPageContext& context);

// ---- Compare -----------------------------------------------------------------------------------

struct CompareView {
    MonitorSettings shown{};     // requested while a change is pending, else in effect
    bool pending = false;
    bool wav = false;            // B is the WAV reference (the compact layout)
    bool bypassed = false;
    bool bHeard = false;
    bool sourceMatches = false;
    bool aListening = false;
    bool bListening = false;
    std::u16string_view gainMatchText;  // empty: not shown
    Argb gainMatchColour = 0;
    std::u16string_view statusText;     // empty: no status line
    Argb statusColour = 0;
    std::u16string_view caption;        // raw-input layout
    // WAV layout
    bool loaded = false;
    bool hasLength = false;
    std::u16string_view referenceText;
    std::u16string bTitle;
};
CompareView compareView(const OutputPageContext& context);
// One A or B tile; compact in the WAV layout.
void paintMonitorTile(const Canvas& page, bool compact, const RectF& r, std::u16string_view letter,
                      std::u16string_view title, std::u16string_view subtitle, bool selected, bool listening);
// A position marker over the waveform strip for `seconds` of `duration`; nothing for NaN, infinite or negative.
void paintPositionMarker(const Canvas& page, double seconds, double duration, Argb colour, float width);
void paintCompareView(const Canvas& page, const OutputPageContext& context);

}  // namespace tavro::ui
