#pragma once
// Host transport: fills a ProcessContext for each block the way a DAW does
// (tempo, time signature, project time in samples and quarter notes, last
// bar start, playing flag, optional cycle) and advances by the block.
//
// Musical time stays continuous across tempo changes (each change anchors
// the quarter-note count at the current sample), and a time-signature change
// starts a new bar at the current position. While stopped, project time does
// not advance; the continuous time does.
//
// A tick grid makes it report positions as a DAW that keeps musical time in
// ticks does (Ardour: 1920 ticks per quarter note): the context's project
// time, in quarter notes and in samples, and its bar start are those of the
// grid tick at or before (or nearest to) the true play position. Playback
// itself stays exact, so the reported position jitters by up to a tick
// (12.5 samples at 48 kHz and 120 BPM) around where continuous play is.
#include <cstdint>
#include <optional>

#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Transport {
public:
    explicit Transport(double sampleRate = 48000.0, double tempo = 120.0);

    void setSampleRate(double sampleRate);
    void setTempo(double bpm);
    void setTimeSignature(std::int32_t numerator, std::int32_t denominator);
    void setPlaying(bool playing) { playing_ = playing; }
    // Moves the play head (a locate): quarter notes follow the current tempo.
    void jumpToSample(std::int64_t sample);
    void jumpToQuarterNotes(double quarterNotes);
    // A loop between two quarter-note positions: when playback passes the
    // end at a block boundary, the next block starts at the start.
    void setCycle(double startQuarterNotes, double endQuarterNotes);
    void clearCycle() { cycle_.reset(); }
    // Valid bits to leave out of the context's state (tests of a plug-in
    // without some transport information).
    void setOmittedFlags(std::uint32_t flags) { omitted_ = flags; }
    void setSystemTimeEnabled(bool enabled) { systemTime_ = enabled; }

    enum class TickRounding { Down, Nearest };
    // Positions reported on a grid of `ticksPerQuarterNote` (0: exact
    // positions, the default). Down is what Ardour measurably does.
    void setTickGrid(std::int32_t ticksPerQuarterNote, TickRounding rounding = TickRounding::Down);
    static constexpr std::int32_t kArdourTicksPerQuarterNote = 1920;
    std::int32_t tickGrid() const { return ticksPerQuarterNote_; }

    double sampleRate() const { return sampleRate_; }
    double tempo() const { return tempo_; }
    std::int32_t numerator() const { return numerator_; }
    std::int32_t denominator() const { return denominator_; }
    bool playing() const { return playing_; }
    std::int64_t positionSamples() const { return position_; }
    std::int64_t continuousSamples() const { return continuous_; }
    double quarterNotes() const { return quarterNotesAt(position_); }
    double quarterNotesAt(std::int64_t sample) const;
    std::int64_t sampleAtQuarterNotes(double quarterNotes) const;
    // Quarter notes per bar for the current signature.
    double barLength() const { return 4.0 * numerator_ / denominator_; }
    // The position as the next fill() reports it (on the tick grid if one is
    // set, else the exact position).
    double reportedQuarterNotes() const;
    std::int64_t reportedSamples() const;
    // Start of the bar containing `quarterNotes`.
    double barStartAt(double quarterNotes) const;

    void fill(Steinberg::Vst::ProcessContext& context) const;
    // After a block of `numSamples` was processed.
    void advance(std::int32_t numSamples);

private:
    double sampleRate_;
    double tempo_;
    std::int32_t numerator_ = 4;
    std::int32_t denominator_ = 4;
    bool playing_ = true;
    bool systemTime_ = false;
    std::uint32_t omitted_ = 0;
    std::int32_t ticksPerQuarterNote_ = 0;
    TickRounding tickRounding_ = TickRounding::Down;
    std::int64_t position_ = 0;
    std::int64_t continuous_ = 0;
    // Tempo anchor: quarter notes at sample anchorSample_.
    std::int64_t anchorSample_ = 0;
    double anchorQuarterNotes_ = 0.0;
    // First bar start of the current signature.
    double barAnchor_ = 0.0;
    struct Cycle {
        double start;
        double end;
    };
    std::optional<Cycle> cycle_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
