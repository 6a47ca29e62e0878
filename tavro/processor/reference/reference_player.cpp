#include "tavro/processor/reference/reference_player.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavro::vst3 {

namespace {

constexpr int kCommandsPerBlock = 32;

double finiteOrZero(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

}  // namespace

ReferencePlayer::ReferencePlayer() noexcept = default;

bool ReferencePlayer::activate(double sampleRate, int channels) noexcept {
    if (!section_.activate(sampleRate, channels)) return false;
    inputAnalyzer_.reset();
    referenceAnalyzer_.reset();
    levelMatchValid_ = false;
    section_.active = false;
    monitorRan_ = false;
    activeThisBlock_ = false;
    if (section_.referenceLoaded) releaseTrack(true);
    publishStatus();
    return true;
}

void ReferencePlayer::deactivate() noexcept {
    if (section_.activated) resetMonitor();
    section_.activated = false;
}

void ReferencePlayer::resetMonitor() noexcept {
    section_.resetSection();
    inputAnalyzer_.reset();
    referenceAnalyzer_.reset();
    levelMatchValid_ = false;
    section_.active = false;
}

void ReferencePlayer::setMonitorSettings(std::uint32_t word) noexcept {
    section_.requestedSettings.store(word & 15u, std::memory_order_release);
}

std::uint32_t ReferencePlayer::monitorSettings() const noexcept {
    return section_.requestedSettings.load(std::memory_order_acquire);
}

bool ReferencePlayer::queueCommand(std::int32_t action, double seconds, std::uint64_t generation) noexcept {
    if (action < kTransportPlay || action > kTransportLoopOff) return false;
    return section_.pushCommand(static_cast<std::uint32_t>(action), 0, action == kTransportSeek ? seconds : 0.0,
                                generation);
}

bool ReferencePlayer::commandQueued() const noexcept {
    const std::uint64_t written = section_.commandsQueued();
    return section_.commandsTaken() < written && section_.discardMark() < written;
}

bool ReferencePlayer::readStatus(PlayerStatus& out) const noexcept {
    dsp::MonitorStatus raw;
    const bool stable = section_.readStableStatus(raw);
    out.flags = raw.flags;
    out.positionSeconds = std::bit_cast<double>(raw.words[0]);
    out.durationSeconds = std::bit_cast<double>(raw.words[1]);
    out.commandsConsumed = raw.words[2];
    out.generation = raw.words[3];
    return stable;
}

void ReferencePlayer::applySettings(std::uint32_t word) noexcept {
    section_.request = dsp::MonitorSection::requestFromSettings(word);
    section_.appliedSettings = word;
}

void ReferencePlayer::beginBlock(const SlotTake& take) noexcept {
    if (!section_.activated) return;
    activeThisBlock_ = true;
    const std::uint32_t word = section_.requestedSettings.load(std::memory_order_acquire);
    if (word != section_.appliedSettings && section_.fadeLength != 0) applySettings(word);
    if (releaseRequested_.exchange(false, std::memory_order_acq_rel)) {
        releaseTrack(false);
        looping_ = false;
    }
    if (take.usable) {
        attachTrack(take.slot);
        runCommands();
    } else if (section_.referenceLoaded) {
        const bool wasPlaying = section_.playing;
        releaseTrack(true);
        wasPlaying_ = wasPlaying;
    }
}

void ReferencePlayer::attachTrack(const ReferenceSlot* slot) noexcept {
    const ReferenceTrack* track = slot ? slot->track.get() : nullptr;
    if (!track || track->sampleRate != section_.sampleRate) {
        if (section_.referenceLoaded) releaseTrack(false);
        remembered_ = {};
        return;
    }
    if (section_.referenceLoaded && generation_ == slot->generation) return;
    const bool continuePlaying = wasPlaying_ || (section_.referenceLoaded && section_.playing);
    const std::uint64_t frames = track->frameCount();
    section_.referenceFrames = track->frames.data();
    section_.referenceLength = frames;
    section_.referenceStereo = track->sourceChannels == 2;
    generation_ = slot->generation;
    section_.playPosition = 0;
    section_.loopStart = section_.loopEnd = 0;
    section_.playing = false;
    section_.referenceLoaded = true;
    if (looping_ && frames > 0) section_.loopEnd = frames;
    if (remembered_.generation == generation_ && remembered_.sampleRate == section_.sampleRate &&
        remembered_.frames == frames) {
        std::uint64_t position = remembered_.position;
        if (looping_ && frames > 0) position = std::min(position, frames - 1);
        if (section_.loopEnd == 0 || (position >= section_.loopStart && position < section_.loopEnd))
            section_.playPosition = position;
    }
    section_.playing = continuePlaying && section_.playPosition < frames;
    wasPlaying_ = false;
    ++positionRevision_;
}

void ReferencePlayer::releaseTrack(bool rememberPosition) noexcept {
    if (rememberPosition && section_.referenceLoaded)
        remembered_ = {generation_, section_.playPosition, section_.referenceLength, section_.sampleRate};
    else if (!rememberPosition)
        remembered_ = {};
    section_.referenceLoaded = false;
    section_.referenceFrames = nullptr;
    section_.referenceLength = 0;
    section_.referenceStereo = false;
    generation_ = 0;
    section_.playPosition = 0;
    section_.loopStart = section_.loopEnd = 0;
    section_.playing = false;
    if (!rememberPosition) wasPlaying_ = false;
    ++positionRevision_;
}

void ReferencePlayer::seek(std::uint64_t frame) noexcept {
    const std::uint64_t frames = section_.referenceLength;
    if (!section_.referenceLoaded || frames == 0) return;
    frame = std::min(frame, looping_ ? frames - 1 : frames);
    if (frame == section_.playPosition) return;
    if (section_.loopEnd != 0 && (frame < section_.loopStart || frame >= section_.loopEnd)) return;
    section_.playPosition = frame;
    if (frame == frames) section_.playing = false;
    ++positionRevision_;
}

void ReferencePlayer::runCommands() noexcept {
    for (int taken = 0; taken < kCommandsPerBlock; ++taken) {
        std::uint32_t action = 0;
        std::uint32_t argument = 0;
        double seconds = 0.0;
        std::uint64_t identity = 0;
        if (!section_.takeCommand(action, argument, seconds, identity)) return;
        const std::uint64_t frames = section_.referenceLength;
        switch (action) {
            case kTransportPlay:
                if (section_.referenceLoaded && section_.playPosition >= frames &&
                    (section_.loopEnd == 0 || section_.loopStart == 0)) {
                    section_.playPosition = 0;
                    ++positionRevision_;
                }
                section_.playing = section_.referenceLoaded && section_.playPosition < frames;
                break;
            case kTransportPause: section_.playing = false; break;
            case kTransportRewind: seek(0); break;
            case kTransportSeek:
                if (section_.referenceLoaded && identity == generation_) {
                    const double rate = section_.sampleRate;
                    const double limited = std::min(static_cast<double>(frames) / rate, seconds);
                    seek(static_cast<std::uint64_t>(std::llround(std::max(0.0, limited) * rate)));
                }
                break;
            case kTransportLoopOn:
                looping_ = true;
                if (section_.referenceLoaded && frames > 0) {
                    section_.loopStart = 0;
                    section_.loopEnd = frames;
                    if (section_.playPosition >= frames) {
                        section_.playPosition = 0;
                        ++positionRevision_;
                    }
                }
                break;
            case kTransportLoopOff:
                looping_ = false;
                section_.loopStart = section_.loopEnd = 0;
                break;
            default: break;
        }
    }
}

ReferenceFrame ReferencePlayer::nextReferenceFrame(MonitorMode mode) noexcept {
    ReferenceFrame frame;
    const dsp::MonitorRequest& r = section_.request;
    if (mode != MonitorMode::Normal || !r.engaged || r.route != 1 || !section_.referenceLoaded || !section_.playing ||
        section_.playPosition >= section_.referenceLength)
        return frame;
    const double* sample = section_.referenceFrames + 2 * section_.playPosition;
    double left = sample[0];
    double right = section_.referenceStereo ? sample[1] : sample[0];
    if (section_.monoBus && section_.referenceStereo) left = right = 0.5 * sample[0] + 0.5 * sample[1];
    frame = {true, left, right, generation_};
    ++section_.playPosition;
    if (section_.loopEnd != 0 && section_.playPosition >= section_.loopEnd) {
        section_.playPosition = section_.loopStart;
        ++positionRevision_;
    }
    if (section_.playPosition >= section_.referenceLength) section_.playing = false;
    return frame;
}

dsp::StereoFrame ReferencePlayer::mix(const dsp::StereoFrame& a, const dsp::StereoFrame& input,
                                      const ReferenceFrame& reference, MonitorMode mode) noexcept {
    if (mode != MonitorMode::Normal || section_.fadeLength == 0) {
        if (section_.active) resetMonitor();
        return mode == MonitorMode::ChainBypass ? input : a;
    }
    monitorRan_ = true;
    const dsp::MonitorRequest& r = section_.request;
    const bool compareOn = r.engaged;
    const bool listenB = r.option;
    const bool bIsReference = r.route == 1;
    if (!compareOn && !section_.active) return a;
    section_.active = true;

    // B from the reference: usable when finite; a new track crossfades from the last sample heard.
    const bool available =
        reference.present && std::isfinite(reference.left) && (!section_.stereo || std::isfinite(reference.right));
    section_.referenceAvailable = available;
    dsp::StereoFrame referenceSample;
    if (available) {
        if (reference.identity != section_.lastReferenceRevision) {
            referenceAnalyzer_.reset();
            if (section_.lastReferenceRevision != 0) {
                section_.seamStart[0] = section_.lastReference[0];
                section_.seamStart[1] = section_.lastReference[1];
                dsp::restartCrossfade(section_.seamRamp, static_cast<int>(section_.fadeLength));
                section_.seamArmed = true;
            }
            section_.lastReferenceRevision = reference.identity;
        }
        const double s = dsp::smoothstep(section_.seamRamp.advance());
        const double right = section_.stereo ? reference.right : reference.left;
        referenceSample = {dsp::lerpExact(section_.seamStart[0], reference.left, s),
                           dsp::lerpExact(section_.seamStart[1], right, s)};
        if (!section_.seamRamp.moving()) section_.seamArmed = false;
        section_.lastReference[0] = referenceSample.left;
        section_.lastReference[1] = referenceSample.right;
    }

    inputAnalyzer_.configure(compareOn, false, r.match);
    referenceAnalyzer_.configure(compareOn && available, false, r.match);
    inputAnalyzer_.process(input, a);
    referenceAnalyzer_.process(referenceSample, a);

    // How much B, and which B.
    section_.listenRamp.setTarget(compareOn && listenB && (!bIsReference || available) ? 1.0f : 0.0f,
                                  section_.fadeLength);
    const double v = dsp::smoothstep(section_.listenRamp.advance());
    if (available)
        section_.sourceRamp.setTarget(bIsReference ? 1.0f : 0.0f, section_.fadeLength);
    else if (!bIsReference)
        section_.sourceRamp.setTarget(0.0f, section_.fadeLength);
    else if (v != 0.0)
        section_.sourceRamp.snap(section_.sourceRamp.current);  // hold what is heard while B fades
    else
        section_.sourceRamp.setTarget(1.0f, section_.fadeLength);
    const double c = dsp::smoothstep(section_.sourceRamp.advance());
    section_.sourceRampValue = section_.sourceRamp.current;

    const double aGain = dsp::lerpExact(inputAnalyzer_.aGain(), referenceAnalyzer_.aGain(), c);
    const double inputGain = inputAnalyzer_.firstGain();
    const double referenceGain = referenceAnalyzer_.firstGain();
    section_.inputWeight = (1.0 - c) * v;
    section_.referenceWeight = c * v;
    section_.blendedGain = dsp::lerpExact(inputGain, referenceGain, c);
    levelMatchValid_ = compareOn && (bIsReference ? referenceAnalyzer_ : inputAnalyzer_).matched();

    if (v == 0.0 && aGain == 1.0) {
        if (!compareOn && inputAnalyzer_.aGain() == 1.0 && referenceAnalyzer_.aGain() == 1.0) resetMonitor();
        return a;
    }
    auto channel = [&](double aSample, double inputSample, double referenceValue) {
        const double processed = finiteOrZero(aSample) * aGain;
        const double b = dsp::lerpExact(finiteOrZero(inputSample) * inputGain, referenceValue * referenceGain, c);
        return dsp::lerpExact(processed, b, v);
    };
    dsp::StereoFrame out;
    out.left = channel(a.left, input.left, referenceSample.left);
    out.right = section_.stereo ? channel(a.right, input.right, referenceSample.right) : a.right;
    return out;
}

void ReferencePlayer::endBlock() noexcept {
    if (!activeThisBlock_) return;
    activeThisBlock_ = false;
    publishStatus();
}

void ReferencePlayer::skipBlock() noexcept {
    if (!monitorRan_) return;
    resetMonitor();
    monitorRan_ = false;
    publishStatus();
}

void ReferencePlayer::publishStatus() noexcept {
    const bool attached = section_.referenceLoaded;
    const double rate = section_.sampleRate;
    const std::uint64_t frames = attached ? section_.referenceLength : remembered_.frames;
    const std::uint64_t position = attached ? section_.playPosition : remembered_.position;
    std::uint32_t flags = section_.appliedSettings & 15u;
    if (frames != 0) flags |= kPlayerHasTrack;
    if (section_.playing || wasPlaying_) flags |= kPlayerPlaying;
    if (looping_) flags |= kPlayerLooping;
    if (attached && section_.referenceAvailable) flags |= kPlayerBAvailable;
    if (levelMatchValid_) flags |= kPlayerMatchValid;
    if (section_.inputWeight > 0.0) flags |= kPlayerDryAudible;
    if (section_.referenceWeight > 0.0) flags |= kPlayerReferenceAudible;
    dsp::MonitorStatus status;
    status.flags = flags;
    status.words[0] = std::bit_cast<std::uint64_t>(rate > 0.0 ? static_cast<double>(position) / rate : 0.0);
    status.words[1] = std::bit_cast<std::uint64_t>(rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
    status.words[2] = section_.commandsTaken();
    status.words[3] = attached ? generation_ : remembered_.generation;
    section_.publishStatus(status);
}

}  // namespace tavro::vst3
