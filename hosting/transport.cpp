#include "hosting/transport.h"

#include <chrono>
#include <cmath>

namespace vask::hosting {

using Steinberg::Vst::ProcessContext;

Transport::Transport(double sampleRate, double tempo) : sampleRate_(sampleRate), tempo_(tempo) {}

void Transport::setSampleRate(double sampleRate) {
    double q = quarterNotes();
    sampleRate_ = sampleRate;
    anchorSample_ = position_;
    anchorQuarterNotes_ = q;
}

void Transport::setTempo(double bpm) {
    double q = quarterNotes();
    anchorSample_ = position_;
    anchorQuarterNotes_ = q;
    tempo_ = bpm;
}

void Transport::setTimeSignature(std::int32_t numerator, std::int32_t denominator) {
    if (numerator <= 0 || denominator <= 0) return;
    barAnchor_ = quarterNotes();
    numerator_ = numerator;
    denominator_ = denominator;
}

void Transport::jumpToSample(std::int64_t sample) { position_ = sample; }

void Transport::jumpToQuarterNotes(double quarterNotes) { position_ = sampleAtQuarterNotes(quarterNotes); }

void Transport::setCycle(double startQuarterNotes, double endQuarterNotes) {
    if (endQuarterNotes > startQuarterNotes) cycle_ = Cycle{startQuarterNotes, endQuarterNotes};
}

void Transport::setTickGrid(std::int32_t ticksPerQuarterNote, TickRounding rounding) {
    ticksPerQuarterNote_ = ticksPerQuarterNote > 0 ? ticksPerQuarterNote : 0;
    tickRounding_ = rounding;
}

double Transport::reportedQuarterNotes() const {
    const double q = quarterNotes();
    if (ticksPerQuarterNote_ == 0) return q;
    const double ticks = q * ticksPerQuarterNote_;
    // A position a rounding error before a tick is on that tick.
    const double tick = tickRounding_ == TickRounding::Down ? std::floor(ticks + 1e-6) : std::round(ticks);
    return tick / ticksPerQuarterNote_;
}

std::int64_t Transport::reportedSamples() const {
    if (ticksPerQuarterNote_ == 0) return position_;
    return sampleAtQuarterNotes(reportedQuarterNotes());
}

double Transport::quarterNotesAt(std::int64_t sample) const {
    return anchorQuarterNotes_ + static_cast<double>(sample - anchorSample_) * tempo_ / (60.0 * sampleRate_);
}

std::int64_t Transport::sampleAtQuarterNotes(double quarterNotes) const {
    double samples = (quarterNotes - anchorQuarterNotes_) * 60.0 * sampleRate_ / tempo_;
    return anchorSample_ + static_cast<std::int64_t>(std::llround(samples));
}

double Transport::barStartAt(double quarterNotes) const {
    double length = barLength();
    // A position a rounding error before a bar line belongs to that bar.
    double bars = std::floor((quarterNotes - barAnchor_) / length + 1e-9);
    return barAnchor_ + bars * length;
}

void Transport::fill(ProcessContext& context) const {
    context = ProcessContext{};
    std::uint32_t state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                          ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
                          ProcessContext::kContTimeValid;
    if (playing_) state |= ProcessContext::kPlaying;
    if (cycle_) state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
    if (systemTime_) {
        state |= ProcessContext::kSystemTimeValid;
        context.systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    }
    context.state = state & ~omitted_;
    context.sampleRate = sampleRate_;
    context.projectTimeSamples = reportedSamples();
    context.continousTimeSamples = continuous_;
    double q = reportedQuarterNotes();
    context.projectTimeMusic = q;
    context.barPositionMusic = barStartAt(q);
    if (cycle_) {
        context.cycleStartMusic = cycle_->start;
        context.cycleEndMusic = cycle_->end;
    }
    context.tempo = tempo_;
    context.timeSigNumerator = numerator_;
    context.timeSigDenominator = denominator_;
}

void Transport::advance(std::int32_t numSamples) {
    if (numSamples <= 0) return;
    continuous_ += numSamples;
    if (!playing_) return;
    position_ += numSamples;
    if (cycle_ && quarterNotes() >= cycle_->end - 1e-9) jumpToQuarterNotes(cycle_->start);
}

}  // namespace vask::hosting
