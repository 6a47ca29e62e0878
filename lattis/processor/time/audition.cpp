#include "lattis/processor/time/audition.h"

#include <cmath>
#include <limits>
#include <new>

namespace lattis_new_time {

namespace {

using lattis_music::Clock;
using lattis_music::Scheduler;

constexpr std::int64_t kSampleLimit = std::int64_t{1} << 53;  // musical positions stay exact below this
constexpr double kTolerance = 1e-7;

bool wholeTempo(double tempo) noexcept {
    return std::isfinite(tempo) && tempo >= 60.0 && tempo <= 180.0 && std::floor(tempo) == tempo;
}

// Builds the bank for a capture length; fixed-length instances for the
// lengths the common rates and tempos give, the run-time one otherwise.
template <template <std::size_t> class B, class... Args>
std::unique_ptr<Audition::Bank> makeFor(std::uint64_t length, Args&&... args) {
    switch (length) {
        case 9600: return std::make_unique<B<9600>>(args...);
        case 11025: return std::make_unique<B<11025>>(args...);
        case 12000: return std::make_unique<B<12000>>(args...);
        case 16000: return std::make_unique<B<16000>>(args...);
        case 19200: return std::make_unique<B<19200>>(args...);
        case 22050: return std::make_unique<B<22050>>(args...);
        case 24000: return std::make_unique<B<24000>>(args...);
        case 32000: return std::make_unique<B<32000>>(args...);
        case 48000: return std::make_unique<B<48000>>(args...);
        default: return std::make_unique<B<0>>(length, args...);
    }
}

}  // namespace

std::uint64_t captureBankFrames(double sampleRate, double tempo, double beats) noexcept {
    if (sampleRate != 44100.0 && sampleRate != 48000.0 && sampleRate != 96000.0) return 0;
    if (!wholeTempo(tempo)) return 0;
    if (beats != 0.5 && beats != 1.0) return 0;
    const double frames = std::trunc(sampleRate * 60.0 / tempo * beats + 0.5);
    if (frames < static_cast<double>(original_ready::kMinLength) || frames > static_cast<double>(original_ready::kMaxLength))
        return 0;
    return static_cast<std::uint64_t>(frames);
}

// --- UI thread ---------------------------------------------------------------------

bool Audition::prepare(const Plan& p) noexcept {
    if (!p.enabled) {
        bank.reset();
        return true;
    }
    try {
        std::unique_ptr<Bank> built;
        if (p.beats == 0.0) {
            if (p.mapped) return false;
            built = std::make_unique<TypedBank<64>>();
        } else {
            const std::uint64_t length = captureBankFrames(p.sampleRate, p.tempo, p.beats);
            if (length == 0) return false;
            if (p.mapped) {
                if (!original_time_map::Map::valid(p.map, length)) return false;
                built = makeFor<MappedBank>(length, p.map);
            } else {
                built = makeFor<TypedBank>(length);
            }
        }
        bank = std::move(built);
        return true;
    } catch (...) {
        return false;  // allocation failure: the previous bank stays
    }
}

void Audition::reset(const Plan& p, bool ready) noexcept {
    clearBank();
    if (&p != &plan) plan = p;
    tracking = 0;
    clockCaptured = 0;
    scheduler = Scheduler{};
    landedSample = -1;
    landed = 0;
    status = !plan.enabled || !ready ? kOff : plan.onTrigger ? kWaiting : kArmed;
}

void Audition::restoreInitial() noexcept {
    bank.reset();
    plan = Plan{};
    tracking = 0;
    clockCaptured = 0;
    nextBlockSample = 0;
    status = kOff;
    scheduler = Scheduler{};
    startClock = Clock{};
    landedSample = -1;
    landed = 0;
}

// --- audio thread --------------------------------------------------------------------

void Audition::cancel() noexcept {
    clearBank();
    tracking = 0;
    landed = 0;
    if (plan.enabled) status = kCancelled;
}

bool Audition::request() noexcept {
    if (!plan.enabled || !plan.onTrigger) return false;
    // A commit refused at the landing (7) ended its attempt as a miss does;
    // the bank, still replaying the earlier map, keeps playing until then.
    if (status != kReplaying && status != kMissed && status != kBypassed && status != kWaiting && status != kRefused)
        return false;
    status = kArmed;
    landedSample = -1;
    clockCaptured = 0;
    scheduler = Scheduler{};
    return true;
}

void Audition::trackBlock(const BlockPosition& b, std::int32_t frames, double processorRate) noexcept {
    if (!plan.enabled || frames < 1) return;
    if (!b.context || !b.playing || !std::isfinite(b.sampleRate)) return cancel();
    const std::int64_t position = b.projectTimeSamples;
    if (b.sampleRate != processorRate || position < 0 || position > std::numeric_limits<std::int64_t>::max() - frames ||
        (tracking && position != nextBlockSample))
        return cancel();
    if (status == kCancelled) {
        // A cancelled trigger plan waits for its next trigger again once the
        // host clock runs: a stopped transport, a loop jump or processing
        // that stopped ends the attempt, not the plan.
        if (!plan.onTrigger) return;
        reset(plan);
    }
    if (!plan.musical) {
        tracking = 1;
        nextBlockSample = position + frames;
        return;
    }
    const Clock& c = b.clock;
    if (!c.valid || !c.playing) return cancel();
    if (plan.beats != 0.0 && (c.sampleRate != plan.sampleRate || c.tempo != plan.tempo)) return cancel();
    if (c.projectTimeSamples < 0 || c.projectTimeSamples >= kSampleLimit - frames) return cancel();
    if (!clockCaptured) {
        if (status == kArmed && !scheduler.arm(c, requestOfPlan(), false)) return cancel();
        startClock = c;
        clockCaptured = 1;
    }
    const Clock& s = startClock;
    if (c.tempo != s.tempo || c.sampleRate != s.sampleRate || c.numerator != s.numerator ||
        c.denominator != s.denominator || !std::isfinite(c.projectTimeMusic))
        return cancel();
    const double expected = s.projectTimeMusic + static_cast<double>(c.projectTimeSamples - s.projectTimeSamples) *
                                                     s.tempo / (s.sampleRate * 60.0);
    if (!(std::fabs(c.projectTimeMusic - expected) <= kTolerance)) return cancel();
    if (status == kArmed && !scheduler.begin(c, frames, false)) return cancel();
    tracking = 1;
    nextBlockSample = position + frames;
}

void Audition::commitAt(std::int64_t t) noexcept {
    const std::uint32_t r = bank->commit(plan.reverse != 0, plan.offset);
    if (r == kCommitStarted) {
        status = kReplaying;
        landedSample = t;
        landed = 1;
    } else if (r == kCommitNothingCaptured) {
        status = kMissed;
    } else {
        status = kRefused;
    }
}

Audition::Frame Audition::stepFrame(std::int64_t t, Frame input, bool bypass) noexcept {
    if (!plan.enabled || !tracking || !bank || status == kCancelled) return input;
    if (status != kArmed) return bank->step(input, bypass || plan.passThrough || !landed);
    if (bypass) {
        status = kBypassed;
        return bank->step(input, true);
    }
    if (plan.musical) {
        switch (scheduler.landingAt(t)) {
            case Scheduler::Frame::Lost: cancel(); return input;
            case Scheduler::Frame::Land: commitAt(t); break;
            case Scheduler::Frame::Nothing: break;
        }
    } else {
        const auto at = static_cast<std::uint64_t>(t < 0 ? 0 : t);
        if (at > plan.targetSample) {
            cancel();
            return input;
        }
        if (at == plan.targetSample) commitAt(t);
    }
    return bank->step(input, plan.passThrough || !landed);
}

bool Audition::replaceMappedPreviewAtBlock(const Plan& edited, const Clock& clock, std::int32_t frames,
                                           const PreviewAdmission& a) noexcept {
    if (a.expectedProcessingEpoch != a.processingEpoch || a.expectedActivationEpoch != a.activationEpoch ||
        a.expectedPlanRevision != a.planRevision || a.activationEpoch == 0 || a.planRevision == 0 ||
        (a.processingEpoch & 1u) == 0 || !a.timeRunning || !a.noPendingTrigger || !a.noArrangement || !a.bypassOff)
        return false;
    if (!edited.mapped || !edited.enabled || !edited.onTrigger || !edited.musical || edited.passThrough ||
        plan.passThrough)
        return false;
    if (edited.landing != plan.landing || edited.offset != plan.offset || edited.reverse != plan.reverse ||
        edited.targetSample != plan.targetSample || edited.sampleRate != plan.sampleRate ||
        edited.tempo != plan.tempo || edited.beats != plan.beats)
        return false;
    if (!clock.valid || !clock.playing || clock.sampleRate != edited.sampleRate || clock.tempo != edited.tempo)
        return false;
    const std::uint64_t length = captureBankFrames(edited.sampleRate, edited.tempo, edited.beats);
    if (length == 0 || !original_time_map::Map::valid(edited.map, length)) return false;
    return requestMappedAt(clock, 0, frames, [&] {
        bank->installMappedPreview(edited.map);
        plan.map = edited.map;
    });
}

}  // namespace lattis_new_time
