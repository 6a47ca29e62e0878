// Frame composition: the editor's state turned into the render snapshot
// (curves, knobs, rail, texts, theme, display data), then drawn by the
// history renderer. Also the knob list of the rail, the value text of a
// knob, the value mapping of a knob gesture and the rail controls' state.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "lattis/controller/factory_presets.h"
#include "lattis/editor/control_rail.h"
#include "lattis/editor/editor_model.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "lattis/processor/parameters.h"
#include "lattis/render/history_frame.h"

namespace vask::lattisrender {

using lattiseditor::EditorModel;
namespace model = vask::lattislab::model;

std::string mismatchNotice(const std::string& read, const std::string& request, const std::string& desired) {
    std::string text = "Read: " + read + " | Request: " + request + " | SYNC edits unavailable";
    if (!desired.empty()) text += " | " + desired;
    return text;
}

namespace {

float graphX(double phase) noexcept { return static_cast<float>(6.0 + 1108.0 * phase); }
float graphY(double amount, double scale) noexcept { return static_cast<float>(138.0 + 478.0 * amount * scale); }

void traceCurve(std::vector<Point>& out, const DuckingEngine::SyncTiming& timing, double scale) {
    out.clear();
    out.reserve(curvePointCount);
    for (int i = 0; i < curvePointCount; ++i) {
        const double p = static_cast<double>(i) / (curvePointCount - 1);
        out.push_back({graphX(p), graphY(DuckingEngine::syncCurve(timing, p), scale)});
    }
}

}  // namespace

void setEditableState(Snapshot& s, const lattiseditor::ParameterValues& values, int selectedNode) {
    const EditorModel::Engine engine = EditorModel::engine(values);
    if (engine == EditorModel::live) {
        s.curveVisible = false;
        return;
    }
    s.curveVisible = engine == EditorModel::sync || lattiseditor::on(values[model::kKickBehavior]);
    if (!s.curveVisible) return;
    s.patternCurve = lattiseditor::on(values[model::kPatternEnabled]);
    s.curvePoints.clear();
    s.curveNodes.clear();
    const DuckingEngine::SyncTiming timing = EditorModel::timing(values);
    const double scale = s.patternCurve ? 1.0 : EditorModel::plain(values, model::kDepth) / 36.0;
    traceCurve(s.curvePoints, timing, scale);
    if (timing.pattern.enabled) {
        for (int k = 0; k < timing.pattern.count; ++k) {
            const auto& point = timing.pattern.points[static_cast<std::size_t>(k)];
            s.curveNodes.push_back({graphX(point.time), graphY(point.cut, scale), k == selectedNode});
        }
    } else {
        const bool inv = timing.invert;
        s.curveNodes.push_back({graphX(timing.hold), graphY(inv ? 0.0 : 1.0, scale), selectedNode == 0});
        s.curveNodes.push_back({graphX(timing.returnAt), graphY(inv ? 1.0 : 0.0, scale), selectedNode == 1});
        if (timing.nodeEnabled) {
            const double depth = inv ? 1.0 - timing.nodeDepth : timing.nodeDepth;
            s.curveNodes.push_back({graphX(timing.nodePosition), graphY(depth, scale), selectedNode == 2});
        }
    }
}

}  // namespace vask::lattisrender

namespace vask::lattiseditor {

namespace model = vask::lattislab::model;
using vask::lattislab::Parameters;

namespace {

std::string decimal(float value, int precision) {
    if (value == 0.0f) value = 0.0f;  // no "-0.0"
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return r.ec == std::errc{} ? std::string(buffer, r.ptr) : std::string("?");
}

const char* unitOf(int parameter) noexcept {
    switch (parameter) {
        case model::kDepth: return " dB";
        case model::kThreshold: return " dBFS";
        case model::kRecovery:
        case model::kLiveRelease: return " ms";
        default: return " %";
    }
}

}  // namespace

// ------------------------------------------------------------------ knobs

std::vector<RackWindowsView::Knob> RackWindowsView::legacyKnobs(const ParameterValues& values) const {
    std::vector<Knob> list;
    auto add = [&](int parameter, const char* label) { list.push_back({parameter, 0, 0, 0, {}, label}); };
    const EditorModel::Engine engine = EditorModel::engine(values);
    if (engine == EditorModel::live) {
        add(model::kLiveDepth, "Depth");
        return list;
    }
    add(model::kDepth, "Depth");
    const bool curve = on(values[model::kKickBehavior]);
    const bool pattern = on(values[model::kPatternEnabled]);
    if (engine == EditorModel::kick) {
        add(model::kThreshold, "Threshold");
        if (!curve) {
            add(model::kRecovery, "Recovery");
            return list;
        }
        if (!pattern) {
            add(model::kSyncHold, "Hold");
            add(model::kSyncReturn, "Return");
            return list;
        }
    }
    if (!pattern) return list;
    const int n = static_cast<int>(EditorModel::plain(values, model::kPatternCount));
    const int k = std::clamp(sessionState_.selectedPoint, 0, std::max(n - 1, 0));
    if (k > 0 && k < n - 1) add(17 + 3 * k, "Time");
    add(18 + 3 * k, "Cut");
    return list;
}

std::vector<RackWindowsView::Knob> RackWindowsView::knobs(const ParameterValues& values) const {
    std::vector<Knob> list = legacyKnobs(values);
    for (std::size_t i = 0; i < list.size(); ++i) {
        Knob& k = list[i];
        k.cx = concept04::knobCentreX(static_cast<int>(i));
        k.cy = concept04::knobRowY;
        k.radius = concept04::knobRadius;
        k.valueBox = {k.cx - 43, 721, 86, 21};
    }
    return list;
}

std::string RackWindowsView::formatted(const ParameterValues& values, int parameter) const {
    if (parameter < 0 || parameter >= model::kCount) return {};
    return decimal(EditorModel::plain(values, parameter), 1) + unitOf(parameter);
}

float RackWindowsView::knobValue(const ParameterValues& values, int parameter, float x) const {
    if (parameter < 0 || parameter >= model::kCount) return 0.0f;
    const int c = (parameter - model::kPatternFirstPoint) / 3;
    const bool timeKnob = parameter >= model::kPatternFirstPoint && parameter < model::kKeyDetector &&
                          (parameter - model::kPatternFirstPoint) % 3 == 0;
    if (timeKnob && on(values[model::kPatternEnabled]) && EditorModel::editableCurve(values)) {
        const int n = static_cast<int>(EditorModel::plain(values, model::kPatternCount));
        if (c < n) {
            if (c == 0) return 0.0f;
            if (c == n - 1) return 1.0f;
            const auto& points = EditorModel::timing(values).pattern.points;
            const float lo = static_cast<float>(100.0 * points[static_cast<std::size_t>(c - 1)].time + 0.11);
            const float hi = static_cast<float>(100.0 * points[static_cast<std::size_t>(c + 1)].time - 0.11);
            if (lo > hi) return values[static_cast<std::size_t>(parameter)];
            return Parameters::normalized(parameter, std::clamp(Parameters::plain(parameter, x), lo, hi));
        }
    }
    return Parameters::clean(parameter, x);
}

// ------------------------------------------------------------ rail controls

bool RackWindowsView::conceptEnabled(int action, const ParameterValues& values) const {
    const EditorModel::Engine engine = EditorModel::engine(values);
    switch (action) {
        case concept04::sync:
        case concept04::kick:
        case concept04::live:
        case concept04::actualGain: return true;
        case concept04::curve: return engine != EditorModel::sync;
        case concept04::follow: return engine == EditorModel::kick;
        case concept04::points: return engine == EditorModel::live ? session_ != nullptr : EditorModel::editableCurve(values);
        case concept04::grid: return session_ != nullptr && EditorModel::editableCurve(values);
        case concept04::segment: return EditorModel::multiPoint(values);
        case concept04::undo: return !undoList_.empty() && !legacyBandBlocked();
        case concept04::redo: return !redoList_.empty() && !legacyBandBlocked();
        default: return false;
    }
}

std::string RackWindowsView::conceptLabel(int control, const ParameterValues& values) const {
    if (control < 0 || control >= static_cast<int>(concept04::controls.size())) return {};
    const lattissession::Settings& s = sessionState_.settings;
    const bool multi = EditorModel::multiPoint(values);
    switch (control) {
        case concept04::points:
            if (EditorModel::engine(values) == EditorModel::live) {
                if (display_.historyFrozen) return "Frozen";
                return s.scopeMs == 500 ? "0.5 s" : s.scopeMs == 1000 ? "1 s" : "2 s";
            }
            if (multi) return "Points: " + std::to_string(static_cast<int>(EditorModel::plain(values, model::kPatternCount)));
            return "Single";
        case concept04::grid: {
            const int grid = multi ? s.patternSnap : s.snap;
            return grid > 0 ? "1/" + std::to_string(grid) : "Free";
        }
        case concept04::segment: {
            if (!multi) break;
            const int point = std::clamp(sessionState_.selectedPoint, 0, 11);
            const int kind = static_cast<int>(EditorModel::plain(values, 19 + 3 * point));
            return kind <= 0 ? "Step" : kind == 1 ? "Linear" : "Smooth";
        }
        case concept04::actualGain: {
            if (bandsStateWord() == 0 || bandsStateWord() == 2) return "No data";
            if (on(values[model::kLabBypass])) return "Bypassed";
            if (display_.scopeCached && display_.levelReadout && shownScope().count > 0) {
                const float gain = shownScope().points[shownScope().count - 1].gainMin;
                const float cut = std::clamp(-20.0f * std::log10(std::max(gain, 0.000001f)), 0.0f, 96.0f);
                return decimal(cut, 1) + " dB cut";
            }
            return "No data";
        }
        default: break;
    }
    return concept04::controls[static_cast<std::size_t>(control)].label;
}

// ------------------------------------------------------------ composition

void RackWindowsView::composeSnapshot(lattisrender::Snapshot& s, const ParameterValues& values) {
    const EditorModel::Engine engine = EditorModel::engine(values);
    const lattissession::Settings& settings = sessionState_.settings;

    // Appearance: the previews first (the theme tried on the settings
    // panel, the theme dialog's), then the user's applied theme.
    composeAppearance(s);

    // Simple fields.
    s.frozen = display_.historyFrozen;
    s.comparisonB = sessionState_.comparisonSlot == 1;
    s.hoverTarget = hoverTarget_;
    s.historySpanMs = settings.scopeMs;
    s.sampleRate = display_.scopeRate;
    s.mode = engine;
    if (display_.scopeCached) s.scope = shownScope();
    s.history = display_.historyCached ? shownHistory() : s.scope;
    s.syncWave = display_.sync;
    s.syncWaveValid = display_.syncCached;
    s.kickWave = shownKick();
    s.kickWaveValid = display_.kickCached;
    s.waveSource = static_cast<std::uint32_t>(std::max(settings.waveform, 0));

    // Display status.
    const std::uint64_t now = clock().tickMs();
    const BlockMeterDisplay& meter = display_.blockMeter;
    s.blockMeterMode = display_.blockMeterRoute;
    const bool meterRecent = meter.hasValue() && (meter.available(0) || meter.available(1)) && meter.tick() <= now &&
                             now - meter.tick() < freshnessMs;
    const bool fresh = s.blockMeterMode ? meterRecent : visualSourceFresh();
    if (s.frozen) s.displayStatus = "Frozen display; processing unchanged";
    else if (on(values[model::kLabBypass])) s.displayStatus = "Bypassed";
    else if (fresh) s.displayStatus = "Receiving display data";
    else if (display_.scopeCached) s.displayStatus = "No recent display update; showing last data";
    else s.displayStatus = "Waiting for processed display data";
    if (s.blockMeterMode) {
        if (!meter.hasValue()) s.displayStatus = "Multiband telemetry unavailable";
        else if (meterRecent) s.displayStatus = "Measured block peaks; wave/gain unavailable";
        else s.displayStatus = "Held block peaks; wave/gain unavailable";
        for (int side = 0; side < 2; ++side) {
            s.meterAvailable[static_cast<std::size_t>(side)] = meter.available(side);
            s.blockPeak[static_cast<std::size_t>(side)] = meter.peak(side);
        }
    }

    // Preset label: the first factory preset whose values, written over
    // the current ones, equal them exactly.
    const int preset = matchingFactoryPreset(values);
    s.presetLabel = preset < 0 ? "Modified" : vask::lattisFactoryPresets[static_cast<std::size_t>(preset)].name;
    // The SYNC band editor closes the header's global commands.
    s.globalCommandsEnabled = !legacyBandBlocked();
    if (!s.globalCommandsEnabled) s.presetLabel = "Global preset: " + s.presetLabel;

    // Mode strip and rail.
    for (int i = 0; i < lattisrender::railItemCount; ++i) {
        lattisrender::RailItem& item = s.rail[static_cast<std::size_t>(i)];
        item.enabled = conceptEnabled(i, values);
        item.label = i <= concept04::inputSetup ? concept04::controls[static_cast<std::size_t>(i)].label : conceptLabel(i, values);
        item.active = (i <= concept04::live && i == engine) ||
                      (engine == EditorModel::kick && i == concept04::curve && on(values[model::kKickBehavior])) ||
                      (engine == EditorModel::kick && i == concept04::follow && !on(values[model::kKickBehavior]));
    }
    if (engine == EditorModel::live) {
        static const char* const detectors[3] = {"PEAK", "ISP", "RMS"};
        const int d = std::clamp(static_cast<int>(EditorModel::plain(values, model::kKeyDetector)), 0, 2);
        s.rail[concept04::curve].label = detectors[d];
    }

    // Knobs.
    for (const Knob& k : knobs(values)) {
        s.knobs.push_back({k.cx, k.cy, k.radius, values[static_cast<std::size_t>(k.parameter)], k.valueBox, k.label,
                           formatted(values, k.parameter), k.parameter});
    }

    // The keyboard focus ring and the hint: the hovered control, or the
    // focused one when nothing is hovered, with its help text.
    // (No control has the id -1: with nothing hovered or focused there is
    // nothing to look up.)
    const std::int32_t hintId = hoverTarget_ != -1 ? hoverTarget_ : railFocus_;
    const std::vector<FocusTarget> targets =
        hintId != -1 || railFocus_ != -1 ? conceptTargets(values) : std::vector<FocusTarget>{};
    for (const FocusTarget& t : targets) {
        if (t.id == railFocus_) {
            s.focusVisible = true;
            s.focusRect = {t.box.x, t.box.y, t.box.width, t.box.height};
        }
        if (t.id == hintId && s.notice.empty()) s.notice = t.label + ": " + t.help;
    }
    // The rail explanation belongs to one control: pointing at another drops it.
    if (railExplanationId_ != -1 && hintId != -1 && hintId != railExplanationId_) {
        railExplanationId_ = -1;
        railExplanation_.clear();
    }
    // The status notice of a cancelled preset selection, else the rail explanation.
    if (!presetBrowser_.notice.empty()) s.notice = presetBrowser_.notice;
    else if (!railExplanation_.empty()) s.notice = railExplanation_;

    lattisrender::setEditableState(s, values, sessionState_.selectedPoint);

    composeBandView(s, values);

    // The detector panel's hovered row, else its focused row, explains itself.
    if (panels_.open == PanelKind::detector) {
        const int row = panels_.hover >= 0 && panels_.hover < 3 ? panels_.hover : panels_.focus;
        if (row >= 0 && row < 3) s.notice = detectorpanel::help[static_cast<std::size_t>(row)];
    }

    // A/B reference curve.
    if (s.curveVisible && settings.showReference != 0 && session_) {
        lattissession::Snapshot session{};
        if (session_->editorSession(&session) == Steinberg::kResultOk) {
            s.referenceCurve.clear();
            ParameterValues other = values;
            for (int i = 0; i < 57; ++i) other[static_cast<std::size_t>(i)] = session.data.comparison[static_cast<std::size_t>(i)];
            if (!on(other[model::kMode]) && !on(other[model::kLiveDucking])) {
                const double scale = s.patternCurve ? 1.0 : EditorModel::plain(other, model::kDepth) / 36.0;
                lattisrender::traceCurve(s.referenceCurve, EditorModel::timing(other), scale);
            }
        }
    }

    // Peak marks and history style.
    s.historyPeakMarks = s.meterPeakMarks = peakMarks_;
    s.historyStyle = (historyDisplay_ == 1 && !s.curveVisible) ? 0 : historyDisplay_;

    composeMeters(s);
}

void RackWindowsView::composeBandView(lattisrender::Snapshot& s, const ParameterValues& values) {
    const PrivateBandReadout& r = readout_;
    const BandEditStatus& status = r.status;
    const bool confirmed = BandStatusView::state(status) == 5;
    const bool known = confirmed && (status.snapshot.state == 2 || status.snapshot.state == 3);
    s.nextActivationBands = confirmed ? static_cast<std::uint32_t>(status.snapshot.header.pendingBands) : 0;
    const EditorModel::Engine engine = EditorModel::engine(values);
    if (!band_.bandView) {
        s.bandArea = engine == EditorModel::sync;
        s.multiband = false;
        if (!band_.bandNotice.empty()) s.notice = band_.bandNotice;
        if (!s.globalCommandsEnabled && band_.blockedNotice)
            s.notice = "Global-only command blocked. Click to recheck processor scope";
        return;
    }
    s.bandArea = true;
    s.multiband = true;
    s.selectedBand = r.selectedBand;
    for (auto& item : s.rail) item.enabled = false;
    s.knobs.clear();
    s.curvePoints.clear();
    s.referenceCurve.clear();
    s.curveNodes.clear();
    s.focusVisible = r.bandFocus;
    static constexpr lattisrender::Rect focusRects[3] = {{902, 70, 218, 62}, {328, 622, 108, 154}, {0, 622, 112, 154}};
    s.focusRect = focusRects[std::clamp(band_.focusTarget, 0, 2)];
    s.notice = band_.bandNotice;
    if (!band_.depthNotice.empty()) s.notice += " | " + band_.depthNotice;
    if (engine == EditorModel::sync) {
        s.curveVisible = s.patternCurve = true;
        s.bandCurves = band_.curves;
        s.localDraft = band_.drafts;
        if (r.preview.active && r.preview.band >= 0 && r.preview.band < 3) {
            auto& band = s.bandCurves[static_cast<std::size_t>(r.preview.band)];
            if (band.engaged) {
                band.values[static_cast<std::size_t>(lattis_private::curveTime(r.preview.point))] = r.preview.time;
                band.values[static_cast<std::size_t>(lattis_private::curveCut(r.preview.point))] = r.preview.cut;
                s.localDraft[static_cast<std::size_t>(r.preview.band)] = true;
            }
        }
        // The Depth knob of the selected band.
        float depth = 0;
        std::string unit = "Read";
        if (band_.depth.active) {
            depth = band_.depth.depth;
            unit = " dB*";
        } else if (!r.pausedEditable() && r.depthReadRequested && r.depthPresent && r.depthPacket.editable &&
                   r.depthPacket.band == static_cast<std::uint64_t>(r.selectedBand) &&
                   (r.depthPacket.status == 2 || r.depthPacket.status == 3)) {
            depth = r.depthPacket.depth;
            unit = " dB";
        } else if (known && BandStatusView::mode(status) == 1) {
            depth = BandStatusView::settings(status).sync.depth[static_cast<std::size_t>(std::clamp(r.selectedBand, 0, 2))];
            unit = " dB";
        }
        const std::string text = unit == "Read" ? unit : lattisrender::number(depth, 1) + unit;
        s.knobs.push_back({56, 688, 22, std::clamp(depth / 36.0f, 0.0f, 1.0f), {13, 721, 86, 21}, "Depth", text, -1});
    } else {
        s.bandsRetained = true;
        s.multiband = s.curveVisible = s.patternCurve = false;
        s.scope = {};
        s.history = {};
        s.syncWaveValid = s.kickWaveValid = false;
        s.rail[lattisrender::railItemCount - 1].label = "No data";
        s.focusVisible = r.bandFocus && band_.focusTarget == 0;
        s.focusRect = focusRects[0];
        const std::string request =
            engine == EditorModel::live ? "LIVE" : on(values[model::kKickBehavior]) ? "KICK Curve" : "KICK Follow";
        std::string read = "unknown", desired;
        if (known) {
            const lattis_snapshot::Header& h = status.snapshot.header;
            read = !h.active ? "audio inactive"
                   : h.runtimeMode == 0 ? "FullBand active"
                   : h.runtimeMode == 1 ? "SYNC active"
                   : h.runtimeMode == 2 ? "KICK active"
                                        : "LIVE active";
            desired = h.canCancelFullBand ? "Next activation: FullBand"
                      : h.canUnstage      ? "Next activation: SYNC"
                      : BandStatusView::mode(status) != 0 ? "Desired bands"
                                                          : "Desired FullBand";
        }
        s.notice = lattisrender::mismatchNotice(read, request, desired);
    }
    if (!s.globalCommandsEnabled && band_.blockedNotice) s.notice = "Global-only command blocked. Click to recheck processor scope";
}

void RackWindowsView::sharedHistoryFrame(platform::Canvas& graphics, const ParameterValues& values, float scale) {
    const auto snapshot = std::make_unique<lattisrender::Snapshot>();
    composeSnapshot(*snapshot, values);
    renderComposedFrame(graphics, *snapshot, values, scale);
}

void RackWindowsView::renderComposedFrame(platform::Canvas& graphics, const lattisrender::Snapshot& snapshot,
                                          const ParameterValues& values, float scale, lattisrender::PlotBase base) {
    SharedGdiCanvas canvas(graphics, resources_, {viewRect().getWidth(), viewRect().getHeight()},
                           diagnostics_.fontsCreated);
    canvas.usePhoto(photoForFrame());
    canvas.setMaterialWells(&materials_);
    // Over the history layer and the curve wave layer the plot's labels may
    // keep their pixels where the waves under them did not change; over the
    // meter cell's base, the meters' segments.
    canvas.keepDrawings(base == lattisrender::PlotBase::overHistoryWaves ||
                        base == lattisrender::PlotBase::overCurveWaves ||
                        base == lattisrender::PlotBase::meterReadings);
    lattisrender::renderHistoryFrame(canvas, snapshot, scale, meters_.frameGeometries, base);
    if (base == lattisrender::PlotBase::only || base == lattisrender::PlotBase::historyWaves ||
        base == lattisrender::PlotBase::meterReadings || base == lattisrender::PlotBase::curveWaves)
        return;
    renderOverlays(canvas, values);
}

void RackWindowsView::renderOverlays(SharedGdiCanvas& canvas, const ParameterValues& values) {
    renderTimeWorkspace(canvas);
    if (materials_.preview.open) materialtrial::PreviewSession::render(canvas, 0xFFF8F9FCu, 0xFF18252Bu, 0xFF009B86u);
    renderOpenPanel(canvas, values);
}

void RackWindowsView::renderOpenPanel(SharedGdiCanvas& canvas, const ParameterValues& values) {
    const appearance::Palette& palette = appliedPalette();
    const PanelContext& c = panels_.context;
    const std::int32_t focus = panels_.focus, hover = panels_.hover;
    switch (panels_.open) {
        case PanelKind::history: historypanel::render(canvas, historyPanelState(), palette); break;
        case PanelKind::segment: {
            segmentpanel::State s;
            s.point = c.selectedPoint;
            s.hasOutgoing = c.selectedPoint < static_cast<int>(EditorModel::plain(c.values, model::kPatternCount)) - 1;
            const float kind = s.hasOutgoing ? EditorModel::plain(values, model::kPatternFirstPoint + 2 + 3 * c.selectedPoint) : 0;
            s.kind = kind < 0 ? 0 : kind > 2 ? 2 : static_cast<int>(kind);
            s.focus = focus;
            s.hover = hover;
            segmentpanel::render(canvas, s, palette);
            break;
        }
        case PanelKind::detector:
            detectorpanel::render(canvas, {static_cast<std::int32_t>(EditorModel::plain(values, model::kKeyDetector)), focus, hover},
                                  palette);
            break;
        case PanelKind::division: {
            // The settings panel it came from shows around it.
            settingspanel::State parent = settingsPanelState();
            parent.focus = parent.hover = -1;
            canvas.save();
            const lattisrender::Rect clip = divisionpanel::parentClip();
            canvas.graphics().clipRect({clip.x, clip.y, clip.width, clip.height});
            settingspanel::render(canvas, parent, palette);
            canvas.restore();
            divisionpanel::render(canvas,
                                  {static_cast<std::int32_t>(EditorModel::plain(values, model::kDivision)), focus, hover,
                                   divisionPanelAvailable(values)},
                                  palette);
            break;
        }
        case PanelKind::settings: settingspanel::render(canvas, settingsPanelState(), palette); break;
        case PanelKind::waveSource:
            wavesourcepanel::render(canvas, {waveSourcePanel_.source, focus, hover}, palette);
            break;
        case PanelKind::presets: compactpresets::render(canvas, presetPanelState(values)); break;
        case PanelKind::envelope: {
            envelopepanel::State s = envelopepanel::fromValues(values, c.selectedPoint);
            s.focus = focus;
            s.hover = hover;
            envelopepanel::render(canvas, s, palette);
            break;
        }
        case PanelKind::grid:
            gridpanel::render(canvas,
                              {c.multiPoint ? sessionState_.settings.patternSnap : sessionState_.settings.snap, focus, hover,
                               c.multiPoint},
                              palette);
            break;
        case PanelKind::resize: resizepanel::render(canvas, {viewRect().getWidth(), focus, hover}, palette); break;
        case PanelKind::routing: {
            inputpanel::State s;
            s.tab = panels_.routingTab;
            s.engine = EditorModel::engine(values);
            s.focus = focus;
            s.hover = hover;
            s.fresh = visualSourceFresh();
            if (display_.scopeCached && shownScope().count > 0) {
                const foundation::ScopePoint& p = shownScope().points[shownScope().count - 1];
                s.programLevel = std::max(std::fabs(p.inputMin), std::fabs(p.inputMax));
                s.keyLevel = std::max(std::fabs(p.keyMin), std::fabs(p.keyMax));
            }
            inputpanel::render(canvas, s, palette);
            if (midiPanel()) {
                midikickui::State midi = midi_;
                midi.curveMode = on(values[model::kKickBehavior]);
                midikickui::panelPaint(canvas, midi, focus, panels_.routingTab, palette);
            }
            break;
        }
        default: break;
    }
}

}  // namespace vask::lattiseditor
