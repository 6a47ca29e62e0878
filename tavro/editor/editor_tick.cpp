// The 33 ms tick: pulls the controller's telemetry and the parameter values
// the editor shows, keeps the time-dependent bookkeeping (holds, histories,
// expiries, request time-outs) and repaints only when something visible
// changed.
#include <algorithm>

#include "tavro/editor/editor_window.h"
#include "tavro/editor/tick_state.h"
#include "tavro/processor/params/parameter_model.h"

namespace tavro::ui {

namespace {

// The requested monitoring settings show in the reported playback bits.
bool monitoringShows(const std::array<bool, 4>& bits, const MonitorSettings& s) noexcept {
    return bits[0] == (s.comparison != 0) && bits[1] == (s.listenB != 0) && bits[2] == (s.bSource == 1) &&
           bits[3] == (s.fourthSwitch != 0);
}

bool sameSpectrum(const std::array<float, kSnapshotSpectrumBins>& a,
                  const std::array<float, kSnapshotSpectrumBins>& b) noexcept {
    return sameFloats(a, b);
}

}  // namespace

void EditorWindow::onTick() {
    if (closing_ || tickInHostCall_) return;
    Host& h = host();
    std::uint64_t now = nowMs();
    lastTickMs_ = now;

    // Band audition watchdog: a stop still pending is retried, an audition
    // that can no longer run is stopped.
    if (auditionStopPending_ || (auditionedBand_ >= 0 && !state_.canAuditionSelectedBand)) {
        stopBandAudition(false);
        if (closing_) return;
    }

    // The analyzer sources the EQ page wants (a running EQ match pass forces the ones it listens to);
    // the chain's input and output spectra only while the EQ or De-Hum page or a match pass shows them
    // (the processor spares the analysis of every block otherwise).
    const bool chainSpectraShown = state_.page == PageKind::Eq || state_.page == PageKind::DeHum ||
                                   analyzer_.matchState.phase != kMatchIdle;
    const std::uint32_t mask = analyzerSourceMask(analyzer_, state_.page == PageKind::Eq) |
                               (chainSpectraShown ? 0u : kAnalyzerWithoutChainSpectra);

    // The host writes the whole record (a blank one when it has nothing).
    TelemetrySnapshot& fresh = *incoming_;
    tickInHostCall_ = true;
    h.setAnalyzerSources(mask);
    if (!closing_) h.readTelemetry(fresh);
    tickInHostCall_ = false;
    if (closing_) return;
    validateTelemetry(fresh);
    now = nowMs();

    bool dirty = false;
    const TelemetrySnapshot& old = *telemetry_;

    // Noise-learn request bookkeeping.
    const NoiseStatusRecord& noise = fresh.noise;
    if (noise.profileState == 1 && (old.noise.profileState == 2 || old.noise.profileState == 3))
        state_.noiseLearnReplacesProfile = true;
    if (noise.profileState != 1 && !noise.actionPending) state_.noiseLearnReplacesProfile = false;
    if (!noise.actionPending) noiseLearn_.outstanding = false;
    if (noiseStatusChanged(noise, old.noise)) {
        noiseLearn_.refused = false;
        dirty = true;
    }

    // MIDI learn status: a result message stays up for 2.8 s.
    const MidiLearnStatus midi = h.midiLearnStatus();
    if (closing_) return;
    if (midi.state != midiLearnStatus_.state || midi.parameter != midiLearnStatus_.parameter ||
        midi.channel != midiLearnStatus_.channel || midi.controller != midiLearnStatus_.controller) {
        midiLearnStatus_ = midi;
        midiLearnExpiryMs_ = midi.state > MidiLearnStatus::kLearning ? now + kMidiStatusLifetimeMs : 0;
        dirty = true;
    } else if (midiLearnExpiryMs_ != 0 && now >= midiLearnExpiryMs_) {
        midiLearnExpiryMs_ = 0;
        dirty = true;
    }

    // Whether "Add band" can place one.
    if (state_.page == PageKind::Eq) {
        const bool free = eqBandAvailability().freeBandExists;
        if (closing_) return;
        if (free != state_.freeBandExists) {
            state_.freeBandExists = free;
            dirty = true;
        }
    }

    const ControlModel m = model();

    // Glue gain-reduction history.
    if (state_.page == PageKind::Glue &&
        glueHistory_.sample(now, fresh.scalars[4], m.normalizedValue(params::ids::kChainBypass) >= 0.5,
                            m.normalizedValue(768) >= 0.5))
        dirty = true;

    // Requests waiting for the telemetry to show them.
    if (state_.monitoringChangePending &&
        (monitoringShows(fresh.playback.monitor, state_.requestedMonitoring) ||
         now >= monitoringSentMs_ + kMonitoringWaitMs)) {
        state_.monitoringChangePending = false;
        dirty = true;
    }
    if (transportWaitUntilMs_ != 0 && (fresh.playback.flags[0] || now >= transportWaitUntilMs_)) {
        transportWaitUntilMs_ = 0;
        dirty = true;
    }
    if (loadWaitUntilMs_ != 0 && (fresh.playback.referenceStatus == 1 || now >= loadWaitUntilMs_)) {
        loadWaitUntilMs_ = 0;
        dirty = true;
    }
    syncRequestState();
    // A reference scrub goes on only while the same reference stays loaded,
    // idle, and heard as B.
    if (scrubActive_) {
        const PlaybackStatusRecord& p = fresh.playback;
        const bool bIsWav = state_.monitoringChangePending ? state_.requestedMonitoring.bSource == 1 : p.monitor[2];
        if (!p.flags[3] || p.duration != old.playback.duration ||
            p.referenceRevision != old.playback.referenceRevision || p.flags[0] || !bIsWav) {
            finishTransportScrub(false);
            if (closing_) return;
        }
    }
    const bool playbackDiffers = playbackChanged(fresh.playback, old.playback);

    // Spectral gain of the linear dynamics.
    const std::size_t gainCount = static_cast<std::size_t>(fresh.spectralGainCount);
    const bool spectralGainChanged =
        fresh.spectralGainCount != old.spectralGainCount ||
        !sameFloats(std::span<const float>(fresh.spectralGain).first(gainCount),
                    std::span<const float>(old.spectralGain).first(gainCount));

    const bool loudnessEnabled = m.normalizedValue(params::ids::kOutputLoudnessEnable) >= 0.5;
    if (!fresh.loudness.active || !loudnessEnabled) loudnessResetRefused_ = false;

    const bool holdsChanged = meterHolds_.update(fresh, old, now, loudnessEnabled);
    const bool statusExpired = statusLine_.expire(now);

    // What the shown page draws of the telemetry.
    if (!dirty) {
        if (state_.page == PageKind::Eq) dirty = statusExpired || spectralGainChanged;
        else if (state_.page == PageKind::Output) dirty = holdsChanged || playbackDiffers;
        else if (state_.page == PageKind::NoiseReduction)
            dirty = !sameFloats(fresh.noise.profileDb, old.noise.profileDb) ||
                    !sameValue(fresh.noise.appliedReductionDb, old.noise.appliedReductionDb);
        if (!dirty) dirty = telemetryChangeShows(old, fresh, state_.page, state_.meterView);
    }

    // The analyzer traces shown on the EQ page.
    const AnalyzerState& a = analyzer_;
    if (state_.page == PageKind::Eq && !a.spectrumFrozen) {
        bool differs = !sameValue(fresh.rate, old.rate) || fresh.spectrumFftSize != old.spectrumFftSize;
        if (!a.analyzerOnSelectedEq) {
            differs = differs || fresh.valid != old.valid ||
                      (a.showInputTrace && !sameSpectrum(fresh.pre, old.pre)) ||
                      (a.showOutputTrace && !sameSpectrum(fresh.post, old.post));
        } else {
            differs = differs || fresh.eqSpectraValid != old.eqSpectraValid ||
                      (a.showInputTrace && !sameSpectrum(fresh.eqPre, old.eqPre)) ||
                      (a.showOutputTrace && !sameSpectrum(fresh.eqPost, old.eqPost));
        }
        if (a.showKeyTrace)
            differs = differs || fresh.sidechainValid != old.sidechainValid ||
                      !sameSpectrum(fresh.eqSidechain, old.eqSidechain);
        if (differs) {
            spectrumPathsDirty_ = true;
            dirty = true;
        }
    }

    // The band inspector's dynamics readouts; the De-Hum page's spectrum.
    const std::int32_t band = state_.selectedBand;
    if (state_.page == PageKind::Eq && eqPage_.inspectorExpanded && band >= 0 &&
        band < static_cast<std::int32_t>(kSnapshotBands)) {
        const auto b = static_cast<std::size_t>(band);
        if (!sameValue(fresh.bandGainDb[b], old.bandGainDb[b]) ||
            !sameValue(fresh.bandDetectorDb[b], old.bandDetectorDb[b]))
            dirty = true;
    }
    if (state_.page == PageKind::DeHum &&
        (fresh.valid != old.valid ||
         (fresh.valid && (!sameValue(fresh.rate, old.rate) || fresh.spectrumFftSize != old.spectrumFftSize ||
                          !sameSpectrum(fresh.pre, old.pre)))))
        dirty = true;

    // The fresh record becomes the editor's copy and the old one takes the
    // next tick's read (the Host writes all of it): no 30 KB copy per tick.
    std::swap(telemetry_, incoming_);

    // A running EQ match pass takes this frame.
    if (tickMatch(analyzer_, *telemetry_, now)) dirty = true;

    // Parameters the editor shows, changed by the host or by the editor.
    const ControlModel current = model();
    const std::uint64_t revision = h.parameterRevision();  // before the values it guards
    if (parameterCaches_.refresh(current, state_.page, revision)) dirty = true;
    if (state_.page == PageKind::Eq) {
        const std::int32_t linearDynamics = telemetry_->phaseEffective == 1 ? telemetry_->linearDynamicsEffective
                                                                            : eqCurveInputs_.linearDynamics;
        if (!sameValue(telemetry_->rate, eqCurveInputs_.rate) || telemetry_->channels != eqCurveInputs_.channels ||
            telemetry_->phaseEffective != eqCurveInputs_.phase || linearDynamics != eqCurveInputs_.linearDynamics) {
            eqCurveInputs_ = {telemetry_->rate, telemetry_->channels, telemetry_->phaseEffective, linearDynamics};
            eqResponseDirty_ = true;
            eqResponseFailed_ = false;
        }
        if (parameterCaches_.refreshEqResponse(current, revision)) {
            eqResponseDirty_ = true;
            eqResponseFailed_ = false;
            dirty = true;
        }
        if (eqPage_.inspectorExpanded && parameterCaches_.refreshBandDynamics(current, band, revision)) dirty = true;
        // A response that failed with the same inputs is not worth a frame per
        // tick: it is tried again when they change or after the retry period.
        const bool retryDue = !eqResponseFailed_ || now - eqResponseFailedMs_ >= kEqResponseRetryMs;
        if (eqResponseDirty_ && telemetry_->rate > 0 && current.hasEqBands() && retryDue) dirty = true;
    }

    publishEqPage();
    if (dirty) repaint();
}

// Our window systems have no posted messages: the early refresh is a
// one-shot timer (killed when it fires), at most one outstanding.
void EditorWindow::requestEqRefresh() {
    if (state_.page != PageKind::Eq || !window_ || closing_ || eqRefreshPosted_) return;
    if (nowMs() < lastTickMs_ + kTickPeriodMs) return;
    eqRefreshPosted_ = window_->setTimer(kEqRefreshTimerId, 1);
}

void EditorWindow::onEqRefresh() {
    if (window_) window_->killTimer(kEqRefreshTimerId);
    eqRefreshPosted_ = false;
    if (closing_ || !window_ || state_.page != PageKind::Eq || !window_->visible()) return;
    if (nowMs() >= lastTickMs_ + kTickPeriodMs) onTick();
}

// (refreshEqResponse lives with the EQ graph, editor_eq_graph.cpp.)

// The model's view of the outstanding requests follows their deadlines.
void EditorWindow::syncRequestState() noexcept {
    state_.wavLoadOutstanding = loadWaitUntilMs_ != 0;
    state_.transportCommandOutstanding = transportWaitUntilMs_ != 0;
    state_.auditionStopOutstanding = auditionStopPending_;
}

bool EditorWindow::midiLearnMessageShown() const noexcept {
    return midiLearnStatus_.state == MidiLearnStatus::kLearning ||
           (midiLearnStatus_.state > MidiLearnStatus::kLearning && midiLearnExpiryMs_ != 0);
}

}  // namespace tavro::ui
