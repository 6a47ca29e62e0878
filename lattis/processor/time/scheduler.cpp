/*
 * Turns a host clock into a landing sample at the next beat or bar line and then watches each
 * block until that sample arrives. arm checks the clock and finds the next grid boundary: every
 * quarter note for a beat, or every bar counted from the host's bar start. It converts the
 * distance into whole frames. begin must then announce each block exactly where the last one
 * ended, on the tempo line that arm accepted. landingAt classifies single frames inside that
 * block. advanceClock produces the Clock a steady transport would report next.
 */
#include "lattis/processor/time/scheduler.h"

#include <cmath>
#include <limits>

namespace lattis_music {

namespace {

constexpr std::int64_t kMaxSample = std::numeric_limits<std::int64_t>::max();
constexpr double kMusicLimit = 1e9;
// Example at 120 quarter notes per minute and 48000 Hz: 0.25 quarter notes is 0.25*60*48000/120 =
// 6000 frames; 6000.3 would become 6001.
constexpr double kTolerance = 1e-7;      // quarter notes, and frames for the rounding rule
constexpr double kBarSlack = 1e-9;
constexpr double kMaxLandingFrames = 100000000.0;
constexpr std::int32_t kMaxBlock = 32768;

bool finiteWithin(double v, double limit) noexcept { return std::isfinite(v) && std::fabs(v) < limit; }

bool validDenominator(std::int32_t d) noexcept { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16; }

// Frames from the position to the boundary: the nearest whole number when
// within 1e-7 of it, else rounded up; NaN when not finite.
double framesTo(double quarterNotes, double sampleRate, double tempo) noexcept {
    const double frames = quarterNotes * 60.0 * sampleRate / tempo;
    if (!std::isfinite(frames)) return std::numeric_limits<double>::quiet_NaN();
    const double nearest = std::round(frames);
    return std::fabs(frames - nearest) <= kTolerance ? nearest : std::ceil(frames);
}

}  // namespace

bool Scheduler::usableClock(const Clock& c) noexcept {
    return c.valid && c.playing && std::isfinite(c.sampleRate) && c.sampleRate >= 8000.0 && c.sampleRate <= 384000.0 &&
           std::isfinite(c.tempo) && c.tempo >= 30.0 && c.tempo <= 300.0 &&
           finiteWithin(c.projectTimeMusic, kMusicLimit) && finiteWithin(c.barPositionMusic, kMusicLimit) &&
           c.projectTimeSamples >= 0 && c.numerator >= 1 && c.numerator <= 32 && validDenominator(c.denominator);
}

bool Scheduler::arm(const Clock& c, Request r, bool extra) noexcept {
    // A pending landing is never replaced. A landed, lost or rejected Scheduler may be armed
    // again.
    if (state == kArmed) return false;
    const auto reject = [this] {
        state = kRejected;
        return false;
    };
    if (!usableClock(c) || r.offset > 63 || extra || (r.landing != kBeat && r.landing != kBar)) return reject();

    double origin = 0.0;
    double unit = 1.0;
    if (r.landing == kBar) {
        // The bar start may not lie ahead of the position, beyond the slack, and the position must
        // lie inside that bar.
        if (c.barPositionMusic > c.projectTimeMusic + kBarSlack) return reject();
        // Bar length in quarter notes; a 6/8 meter gives 6*4/8 = 3.
        unit = static_cast<double>(c.numerator) * 4.0 / static_cast<double>(c.denominator);
        if (c.projectTimeMusic - c.barPositionMusic >= unit + kBarSlack) return reject();
        origin = c.barPositionMusic;
    }
    // The boundary always lies strictly after the position. Example: bar 4/4, bar start 8,
    // position 9.5 gives k = 0 and boundary 12. At 120 and 48000 Hz that is 2.5 quarter notes, or
    // 60000 frames.
    const double k = std::floor((c.projectTimeMusic - origin) / unit);
    const double boundary = (k + 1.0) * unit + origin;
    const double frames = framesTo(boundary - c.projectTimeMusic, c.sampleRate, c.tempo);
    // frames is below 1 only when the boundary is within the rounding tolerance of the position.
    if (!std::isfinite(frames) || frames < 1.0 || frames > kMaxLandingFrames) return reject();
    const auto distance = static_cast<std::int64_t>(frames);
    if (c.projectTimeSamples > kMaxSample - distance) return reject();

    clock = c;
    request = r;
    landingSample = c.projectTimeSamples + distance;
    landingMusic = boundary;
    landingOffset = r.offset;
    landingReverse = r.reverse;
    // The first begin must therefore start at the armed clock's own sample.
    nextSample = blockStart = blockEnd = c.projectTimeSamples;
    state = kArmed;
    return true;
}

bool Scheduler::begin(const Clock& c, std::int32_t frames, bool extra) noexcept {
    if (frames == 0) return state == kArmed;
    if (state != kArmed) return false;
    const auto lose = [this] {
        state = kLost;
        return false;
    };
    if (frames < 1 || frames > kMaxBlock || !usableClock(c) || extra) return lose();
    if (c.projectTimeSamples != nextSample) return lose();
    if (c.sampleRate != clock.sampleRate || c.tempo != clock.tempo || c.numerator != clock.numerator ||
        c.denominator != clock.denominator)
        return lose();
    // The position expected from the armed clock's tempo line. Writing the test as !(<=) also
    // loses on NaN.
    const double expected =
        clock.projectTimeMusic + static_cast<double>(c.projectTimeSamples - clock.projectTimeSamples) * clock.tempo /
                                     (clock.sampleRate * 60.0);
    if (!(std::fabs(c.projectTimeMusic - expected) <= kTolerance)) return lose();
    if (c.projectTimeSamples > kMaxSample - frames) return lose();
    // A block may start on the landing sample itself, but not after it.
    if (c.projectTimeSamples > landingSample) return lose();
    blockStart = c.projectTimeSamples;
    nextSample = blockEnd = c.projectTimeSamples + frames;
    return true;
}

Scheduler::Frame Scheduler::landingAt(std::int64_t t) noexcept {
    if (state == kLost) return Frame::Lost;
    if (state != kArmed) return Frame::Nothing;
    // A frame outside the announced block, or past an unlanded landing, means the landing was
    // missed.
    if (t < blockStart || t >= blockEnd || t > landingSample) {
        state = kLost;
        return Frame::Lost;
    }
    if (t == landingSample) {
        state = kLanded;
        return Frame::Land;
    }
    return Frame::Nothing;
}

// Performs no validation of its own. The bar start moves only once at least one whole bar has
// passed: bar 4/4, start 8, new position 13 gives whole = 1 and a bar start of 12.
Clock advanceClock(const Clock& c, std::int32_t frames, std::int32_t landing) noexcept {
    Clock out = c;
    out.projectTimeSamples = c.projectTimeSamples + frames;
    out.projectTimeMusic = c.projectTimeMusic + static_cast<double>(frames) * c.tempo / (c.sampleRate * 60.0);
    if (landing == kBar && c.denominator != 0) {
        const double bar = static_cast<double>(c.numerator) * 4.0 / static_cast<double>(c.denominator);
        if (std::isfinite(bar) && bar > 0.0 && std::isfinite(out.projectTimeMusic) && std::isfinite(c.barPositionMusic)) {
            const double whole = std::floor((out.projectTimeMusic - c.barPositionMusic) / bar);
            if (whole > 0.0 && whole < 1e12) out.barPositionMusic = c.barPositionMusic + whole * bar;
        }
    }
    return out;
}

}  // namespace lattis_music
