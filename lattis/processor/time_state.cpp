/*
 * Runs the Time feature once per audio block: beginBlock reads the host clock, picks either the
 * prepared first-time bank or the regular plan and Audition, sorts the block's trigger events and
 * takes any posted trigger or edited preview. sample is then called for each frame in rising order
 * and feeds trigger edges and audio through the Audition. endBlock settles the preview, publishes
 * trigger status, records cancellation and resolves a waiting prepared bank. Reports to other
 * threads travel through float mailbox snapshots, with 64-bit values split into 16-bit parts.
 * triggers_ points at the caller's Events only from beginBlock to endBlock.
 */
#include "lattis/processor/time_state.h"
#include "lattis/messages/revision_counter.h"

#include <cmath>
#include <limits>

#include "lattis/messages/time_codecs.h"

using Steinberg::Vst::ProcessContext;
using Steinberg::Vst::ProcessData;

namespace lattismodule {

namespace {

// Ceiling for localTriggerCounter; both places that increment it check against this first, so the
// counter stays within 63 bits.
constexpr std::uint64_t kLocalLimit = (std::uint64_t{1} << 63) - 1;
// 2^53: every integer up to this is exact as a double, and beginBlock keeps the block's sample
// positions below it before classifyTriggerClock turns sample differences into doubles.
constexpr std::int64_t kSampleLimit = std::int64_t{1} << 53;
// Means "no landing" or "not played"; putWord sends it as four 65535 parts, and the report readers
// cast it back to -1 as an int64.
constexpr std::uint64_t kNone = ~std::uint64_t{0};  // -1 as a 64-bit word


// Only landing, offset and reverse reach the Scheduler; tempo and sample rate are checked
// separately by the callers.
lattis_music::Request requestOf(const lattis_new_time::Plan& plan) noexcept {
    return {plan.landing, plan.offset, plan.reverse};
}

// 64-bit samples travel through float mailbox slots as four 16-bit parts,
// least significant first, each a whole number 0..65535.
template <std::size_t N>
void putWord(std::array<float, N>& values, std::size_t at, std::uint64_t word) noexcept {
    // Example: word 0x0001000200030004 fills values[at..at+3] with 4, 3, 2, 1. Each part is at
    // most 65535 and fits a float's 24-bit mantissa exactly.
    for (std::size_t k = 0; k < 4; ++k) values[at + k] = static_cast<float>((word >> (16 * k)) & 0xFFFFu);
}
template <std::size_t N>
bool takeWord(const std::array<float, N>& values, std::size_t at, std::uint64_t& word) noexcept {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const float part = values[at + k];
        // NaN fails both comparisons and is rejected, as are parts out of range or with a
        // fraction; `word` is left untouched on failure.
        if (!(part >= 0.0f && part <= 65535.0f) || std::floor(part) != part) return false;
        w |= static_cast<std::uint64_t>(part) << (16 * k);
    }
    word = w;
    return true;
}

// Maps an Audition status to a trigger report status. kBypassed and kWaiting both report kDropped,
// and any status not listed, such as kCancelled, reports kUnavailable.
std::uint64_t triggerStatusOf(std::int32_t auditionStatus) noexcept {
    using A = lattis_new_time::Audition;
    switch (auditionStatus) {
        case A::kArmed: return lattis_fixed_trigger::kArmed;
        case A::kReplaying: return lattis_fixed_trigger::kReplaying;
        case A::kMissed: return lattis_fixed_trigger::kMissed;
        case A::kBypassed: return lattis_fixed_trigger::kDropped;
        // A consumed trigger whose attempt a broken host clock cancelled,
        // the plan waiting for triggers again: the trigger was dropped, and
        // a new one may follow.
        case A::kWaiting: return lattis_fixed_trigger::kDropped;
        case A::kRefused: return lattis_fixed_trigger::kRefused;
        default: return lattis_fixed_trigger::kUnavailable;
    }
}

}  // namespace

// A null context gives a default Clock. Clock validity needs project music time, tempo and time
// signature, plus a bar position when landing is kBar.
lattis_music::Clock clockOf(const ProcessContext* c, std::int32_t landing) noexcept {
    lattis_music::Clock k;
    if (!c) return k;
    const auto has = [c](std::uint32_t bit) { return (c->state & bit) != 0; };
    k.playing = has(ProcessContext::kPlaying) ? 1 : 0;
    const bool usable =
        has(ProcessContext::kProjectTimeMusicValid) && has(ProcessContext::kTempoValid) && has(ProcessContext::kTimeSigValid);
    const bool barValid = has(ProcessContext::kBarPositionValid);
    k.valid = usable && (landing == lattis_music::kBeat || barValid) ? 1 : 0;
    k.sampleRate = c->sampleRate;
    k.tempo = c->tempo;
    k.projectTimeMusic = c->projectTimeMusic;
    // The bar position is passed on only for bar landings with a valid bar position; every other
    // case gets 0.0.
    k.barPositionMusic = landing == lattis_music::kBar && barValid ? c->barPositionMusic : 0.0;
    k.numerator = c->timeSigNumerator;
    k.denominator = c->timeSigDenominator;
    k.projectTimeSamples = c->projectTimeSamples;
    return k;
}

// Holds references to the two epoch counters, so their owner must outlive this object.
TimeState::TimeState(const std::atomic<std::uint64_t>& processingEpoch,
                     const std::atomic<std::uint64_t>& activationEpoch) noexcept
    : processingEpoch_(processingEpoch), activationEpoch_(activationEpoch) {}

// exchange takes the bank pointer out before deleting it, so the destructor is its final owner.
TimeState::~TimeState() { delete firstTimeBank.exchange(nullptr); }

// --- the host clock ----------------------------------------------------------------

std::uint32_t TimeState::observeFixedBlockClock(const ProcessContext* context, double sampleRate) noexcept {
    lattis_music::Clock beat = clockOf(context, lattis_music::kBeat);
    if (beat.sampleRate != sampleRate) return 0;
    // A throwaway Scheduler, used only to test whether arming would succeed.
    lattis_music::Scheduler scratch;
    if (!scratch.arm(beat, {lattis_music::kBeat, 0, 0}, false)) return 0;
    const double tempo = beat.tempo;
    if (!(tempo >= 60.0 && tempo <= 180.0) || std::floor(tempo) != tempo) return 0;
    lattis_music::Scheduler bar;
    const bool barOk = bar.arm(clockOf(context, lattis_music::kBar), {lattis_music::kBar, 0, 0}, false);
    return static_cast<std::uint32_t>(tempo) | (barOk ? 0x100u : 0u);
}

// Accepts a plan only if its whole tempo equals the tempo last observed, and for bar landings only
// if the bar bit was set. An observed value of 0 never matches, because the plan's tempo is at
// least 60.
bool TimeState::fixedClockAllows(const Plan& plan) const noexcept {
    if (!(plan.tempo >= 60.0 && plan.tempo <= 180.0) || std::floor(plan.tempo) != plan.tempo) return false;
    const std::uint32_t observed = observedClock.load(std::memory_order_acquire);
    if ((observed & 0xFFu) != static_cast<std::uint32_t>(plan.tempo)) return false;
    return plan.landing == lattis_music::kBeat || (observed & 0x100u) != 0;
}

// --- reports -------------------------------------------------------------------------

void TimeState::publishFixedTriggerStatus(std::uint64_t word, std::uint64_t status, std::uint64_t landing,
                                          std::uint64_t landed) noexcept {
    // Slot 0 holds the status, slots 1..4 the landing sample and 5..8 the landed sample. Revision
    // and generation let triggerReportFor match the trigger word and the activation.
    vask::core::StateSnapshot<9> s;
    s.values[0] = static_cast<float>(status);
    putWord(s.values, 1, landing);
    putWord(s.values, 5, landed);
    s.revision = word;
    s.generation = activationEpoch_.load(std::memory_order_relaxed);
    triggerStatusMailbox.publish(s);
}

void TimeState::publishFixedTrigger(const Audition& a) noexcept {
    const std::uint64_t consumed = consumedTrigger.load(std::memory_order_relaxed);
    // Silent with no consumed trigger, for the trigger recorded when a preview was accepted, and
    // while a preview is accepted.
    if (consumed == 0 || consumed == acceptedTrigger || acceptedPreview.load(std::memory_order_relaxed) != 0) return;
    // While an arrangement is active, only the trigger still pending in trigger mode is reported.
    if (arrangementActive.load(std::memory_order_relaxed) && pendingTrigger_ != consumed) return;
    // The landing is known only for musical plans whose clock was captured and which are not
    // waiting again; otherwise kNone is sent.
    const bool landingKnown = a.plan.musical && a.clockCaptured && a.status != Audition::kWaiting;
    publishFixedTriggerStatus(consumed, triggerStatusOf(a.status),
                              landingKnown ? static_cast<std::uint64_t>(a.scheduler.landingSample) : kNone,
                              static_cast<std::uint64_t>(a.landedSample));
}

// Generation is 0 here; previewReportFor matches on the admission number alone.
void TimeState::previewReport(std::uint64_t admission, std::uint32_t code, std::uint64_t landed) noexcept {
    vask::core::StateSnapshot<5> s;
    s.values[0] = static_cast<float>(code);
    putWord(s.values, 1, landed);
    s.revision = admission;
    s.generation = 0;
    previewReportMailbox.publish(s);
}

// Does nothing until a preview is accepted and its mapped Audition has left kArmed with the bank
// map inactive. It then puts the map of the plan in force back into bank and Audition, reports the
// outcome and returns previewState to idle.
void TimeState::finishPreview(Audition& a, const Plan& planInForce) noexcept {
    const std::uint64_t accepted = acceptedPreview.load(std::memory_order_relaxed);
    if (accepted == 0 || !a.plan.mapped || !a.bank || a.status == Audition::kArmed || a.bank->mapActive()) return;
    a.bank->installMappedPreview(planInForce.map);
    a.plan.map = planInForce.map;
    // "Played" needs kReplaying and a landed sample other than -1; a not-played outcome sends
    // kNone as the landed sample.
    const bool played = a.status == Audition::kReplaying;
    previewReport(accepted, played && a.landedSample != -1 ? kReportPlayed : kReportNotPlayed,
                  played ? static_cast<std::uint64_t>(a.landedSample) : kNone);
    acceptedPreview.store(0, std::memory_order_relaxed);
    previewState.store(kPreviewIdle, std::memory_order_release);
}

// The compare-exchange from kPreviewPending or kPreviewRejecting to kPreviewTaken lets exactly one
// caller report; in any other state it returns without reporting.
void TimeState::rejectPendingPreview() noexcept {
    std::int32_t expected = kPreviewPending;
    if (!previewState.compare_exchange_strong(expected, kPreviewTaken, std::memory_order_acq_rel)) {
        expected = kPreviewRejecting;
        if (!previewState.compare_exchange_strong(expected, kPreviewTaken, std::memory_order_acq_rel)) return;
    }
    previewReport(pendingPreview.admission, kReportNotPlayed, kNone);
    previewState.store(kPreviewIdle, std::memory_order_release);
}

void TimeState::failPendingPreview() noexcept { rejectPendingPreview(); }

// An epoch of 0 is never advanced. takePostedPreview refuses a record with a nonzero epoch once
// this has moved past it.
void TimeState::advancePreviewEpoch() noexcept {
    const std::uint64_t e = previewEpoch.load(std::memory_order_relaxed);
    if (e != 0) previewEpoch.store(e + 1, std::memory_order_release);  // wraps from the largest value to 0
}

// Succeeds only when the snapshot carries this trigger word and activation epoch and both sample
// words decode; a kNone landing reads back as -1.
bool TimeState::triggerReportFor(std::uint64_t word, std::uint64_t activationEpoch, TriggerReport& out) const noexcept {
    vask::core::StateSnapshot<9> s;
    if (!triggerStatusMailbox.read(s) || s.revision != word || s.generation != activationEpoch) return false;
    std::uint64_t landing = 0, landed = 0;
    if (!takeWord(s.values, 1, landing) || !takeWord(s.values, 5, landed)) return false;
    out.status = static_cast<std::uint64_t>(s.values[0]);
    out.landing = static_cast<std::int64_t>(landing);
    out.landed = static_cast<std::int64_t>(landed);
    return true;
}

// Matches on the admission number only; a kNone landed sample reads back as -1.
bool TimeState::previewReportFor(std::uint64_t admission, PreviewReport& out) const noexcept {
    vask::core::StateSnapshot<5> s;
    if (!previewReportMailbox.read(s) || s.revision != admission) return false;
    std::uint64_t landed = 0;
    if (!takeWord(s.values, 1, landed)) return false;
    out.code = static_cast<std::uint32_t>(s.values[0]);
    out.landed = static_cast<std::int64_t>(landed);
    return true;
}

// --- lifecycle helpers ---------------------------------------------------------------

void TimeState::resetTriggerClock() noexcept {
    // Level 0 means no level seen yet, so the first event of a run cannot be counted as an edge.
    triggerLevel_ = 0;
    clockValid_ = false;
    referenceClock_ = lattis_music::Clock{};
    referenceSample_ = expectedSample_ = 0;
    blockLength_ = 0;
    resetEdges();
}

void TimeState::resetTriggerMode(bool primedAtStart) noexcept {
    startedBefore_ = false;
    cleared_ = false;
    waitingForMap_ = false;
    pendingTrigger_ = 0;
    // The primed flag is mirrored to the atomic so other threads can read it.
    primed_ = primedAtStart;
    primedForTriggers.store(primed_, std::memory_order_release);
}

// Sets a new local word that carries kHostTriggerBit, which trigger mode never consumes, so any
// posted trigger not yet taken is superseded. Once the counter reaches kLocalLimit the word stays
// as it is, but the Audition is still cancelled.
void TimeState::clearTriggerMode(Audition& a) noexcept {
    primed_ = false;
    primedForTriggers.store(false, std::memory_order_release);
    pendingTrigger_ = 0;
    if (localTriggerCounter < kLocalLimit) {
        ++localTriggerCounter;
        triggerWord.exchange(localTriggerCounter | kHostTriggerBit, std::memory_order_acq_rel);
        consumedTrigger.store(0, std::memory_order_relaxed);
    }
    a.cancel();
}

void TimeState::clearTriggerModeOnce(Audition& a) noexcept {
    // Only the first broken block of a run clears; each such block sets waitingForMap_, so
    // triggers wait until the bank's map is ready.
    if (!cleared_) clearTriggerMode(a);
    cleared_ = true;
    waitingForMap_ = true;
}

TimeState::Audition& TimeState::auditionInUse() noexcept {
    FirstTimeBank* fb = firstTimeBank.load(std::memory_order_acquire);
    // The bank's Audition is used only while the prepared state is kPreparedInUse; a waiting bank
    // is not yet in use.
    return preparedState.load(std::memory_order_acquire) == kPreparedInUse && fb ? fb->audition : timeAudition;
}

const TimeState::Plan& TimeState::planInUse() const noexcept {
    FirstTimeBank* fb = firstTimeBank.load(std::memory_order_acquire);
    return preparedState.load(std::memory_order_acquire) == kPreparedInUse && fb ? fb->plan : timePlan;
}

const TimeState::Plan& TimeState::planInForce() const noexcept {
    FirstTimeBank* fb = firstTimeBank.load(std::memory_order_acquire);
    // Unlike planInUse, the bank's plan is in force as soon as the bank exists, whatever the
    // prepared state.
    return fb ? fb->plan : timePlan;
}

std::uint64_t TimeState::planRevisionInUse() const noexcept {
    // The prepared bank's revision while it is in use, else the last installed revision;
    // takePostedPreview compares against this.
    return prepared_ && preparedState.load(std::memory_order_relaxed) == kPreparedInUse
               ? prepared_->revision
               : installedRevision.load(std::memory_order_relaxed);
}

// --- the block set-up ------------------------------------------------------------------

void TimeState::beginBlock(const ProcessData& data, Events& triggers, double sampleRate, bool bypass) noexcept {
    // Must run before any sample call of the block, since it sets every per-block member that
    // sample and endBlock read.
    const ProcessContext* ctx = data.processContext;
    const std::int32_t n = data.numSamples;
    context_ = ctx;
    numSamples_ = n;
    triggers_ = &triggers;
    cursor_ = 0;
    // The position is known only when it is nonnegative and adding n cannot overflow int64.
    positionKnown_ = ctx && ctx->projectTimeSamples >= 0 &&
                     ctx->projectTimeSamples <= std::numeric_limits<std::int64_t>::max() - n;
    blockPosition_ = positionKnown_ ? ctx->projectTimeSamples : 0;

    // 1. The host clock as a fixed plan would see it.
    rememberedEpoch_ = processingEpoch_.load(std::memory_order_acquire);
    // The clock is observed only for nonempty blocks while odd(rememberedEpoch_) holds; otherwise
    // 0, which fixedClockAllows never accepts.
    observed_ = odd(rememberedEpoch_) && n >= 1 ? observeFixedBlockClock(ctx, sampleRate) : 0;

    // 2. The plan and Audition of the block.
    const std::uint64_t activation = activationEpoch_.load(std::memory_order_relaxed);
    const std::int32_t prepared = preparedState.load(std::memory_order_acquire);
    // The bank pointer is loaded only in the in-use and waiting states.
    FirstTimeBank* fb = prepared == kPreparedInUse || prepared == kPreparedWaiting
                            ? firstTimeBank.load(std::memory_order_acquire)
                            : nullptr;
    prepared_ = nullptr;
    preparedArmed_ = false;
    startedWaiting_ = false;
    if (prepared == kPreparedInUse && fb) {
        prepared_ = fb;
    } else if (prepared == kPreparedWaiting && n >= 1 && fb) {
        startedWaiting_ = true;
        const lattis_music::Clock c = clockOf(ctx, fb->plan.landing);
        lattis_music::Scheduler scratch;
        if (odd(rememberedEpoch_) && rememberedEpoch_ == fb->processingEpoch && fb->activationEpoch == activation &&
            ctx && ctx->sampleRate == sampleRate && ctx->tempo == fb->plan.tempo &&
            scratch.arm(c, requestOf(fb->plan), false)) {
            prepared_ = fb;
            preparedArmed_ = true;
        }
    }
    plan_ = prepared_ ? &prepared_->plan : &timePlan;
    audition_ = prepared_ ? &prepared_->audition : &timeAudition;
    const bool ready = timeReady.load(std::memory_order_relaxed);
    const bool arrangement = arrangementActive.load(std::memory_order_relaxed);
    hasTime_ = ready || prepared_ != nullptr;
    // Trigger mode applies only to the regular plan, never to a prepared bank.
    triggerMode_ = !prepared_ && arrangement && ready;

    // 3. The block's Clock for the plan's landing.
    clock_ = clockOf(ctx, plan_->landing);

    // 4. The trigger clock of the "Time Trigger" parameter.
    resetEdges();
    blockLength_ = 0;
    // 0: empty block; 1: no usable trigger clock; 2: a fresh run starts here; 3: the block
    // continues the current run.
    int clockClass = 0;
    if (n >= 1) {
        clockClass = 1;
        lattis_music::Scheduler scratch;
        // With n at most 32768 and this bound, projectTimeSamples + n stays below kSampleLimit.
        if (odd(rememberedEpoch_) && !prepared_ && arrangement && ready && n <= 32768 && clock_.projectTimeSamples >= 0 &&
            clock_.projectTimeSamples <= kSampleLimit - 1 - n && clock_.sampleRate == plan_->sampleRate &&
            clock_.tempo == plan_->tempo && scratch.arm(clock_, requestOf(*plan_), false)) {
            clockClass = classifyTriggerClock(clock_, n);
        } else {
            resetTriggerClock();
        }
    }

    // 5. The trigger events in time order.
    triggers.sort();

    // 6. Trigger mode: a broken host clock clears the Audition once; a
    // fresh run resets it for triggers.
    if (triggerMode_ && clockClass == 1) {
        // Clears once per broken stretch; the Audition is then not tracked this block.
        clearTriggerModeOnce(*audition_);
    } else if (triggerMode_ && clockClass == 2) {
        // A fresh run after an earlier run or a clear replaces the trigger word, resets the
        // Audition to the plan and primes it again; a first run only records that it has started.
        if (startedBefore_ || cleared_) {
            primed_ = false;
            pendingTrigger_ = 0;
            // Once the counter is exhausted, the mode is cleared instead of re-primed.
            if (localTriggerCounter >= kLocalLimit) {
                clearTriggerModeOnce(*audition_);
            } else {
                ++localTriggerCounter;
                triggerWord.exchange(localTriggerCounter | kHostTriggerBit, std::memory_order_acq_rel);
                consumedTrigger.store(0, std::memory_order_relaxed);
                audition_->reset(*plan_);
                waitingForMap_ = true;
                cleared_ = false;
                primed_ = true;
            }
            primedForTriggers.store(primed_, std::memory_order_release);
        }
        startedBefore_ = true;
    }

    // 7. A posted trigger.
    if (n >= 1 && hasTime_ && plan_->onTrigger && prepared != kPreparedWaiting) consumePostedTrigger();

    // 8. The Audition follows the host clock.
    if (n >= 1 && !(triggerMode_ && clockClass == 1)) {
        // Step 8 skips this on a broken clock in trigger mode, so a cleared Audition is not
        // advanced on that clock.
        lattis_new_time::BlockPosition position;
        position.context = ctx != nullptr;
        position.playing = ctx && (ctx->state & ProcessContext::kPlaying) != 0;
        position.sampleRate = ctx ? ctx->sampleRate : 0.0;
        position.projectTimeSamples = ctx ? ctx->projectTimeSamples : 0;
        position.clock = clock_;
        audition_->trackBlock(position, n, sampleRate);
    }

    // 9. A posted edited preview.
    if (n >= 1) takePostedPreview(bypass);

    // Tells the caller whether per-sample work is needed this block.
    samplesNeeded_ = hasTime_ || audition_->plan.enabled || triggers.count != 0;
}

// Class 3 when the block continues the reference run on its tempo line,
// else a fresh run (class 2) from this block.
int TimeState::classifyTriggerClock(const lattis_music::Clock& c, std::int32_t n) noexcept {
    // A block continues the run when it starts where the last one ended, with the same rate, tempo
    // and signature, and its music position matches a straight line from the reference within 1e-7
    // beats. Example: reference at sample 0, 0 beats, tempo 120, 48000 Hz; at sample 48000 the
    // line gives 48000 * 120 / 2880000 = 2 beats.
    const lattis_music::Clock& r = referenceClock_;
    const bool continues =
        clockValid_ && expectedSample_ == c.projectTimeSamples && c.sampleRate == r.sampleRate && c.tempo == r.tempo &&
        c.numerator == r.numerator && c.denominator == r.denominator &&
        std::fabs(c.projectTimeMusic -
                  (r.projectTimeMusic +
                   static_cast<double>(c.projectTimeSamples - referenceSample_) * c.tempo / (c.sampleRate * 60.0))) <=
            1e-7;
    // A new run resets the level, so an event already high at its start does not count as a rising
    // edge.
    if (!continues) {
        triggerLevel_ = 0;
        referenceClock_ = c;
        referenceSample_ = c.projectTimeSamples;
    }
    expectedSample_ = c.projectTimeSamples + n;
    blockLength_ = n;
    clockValid_ = true;
    return continues ? 3 : 2;
}

void TimeState::consumePostedTrigger() noexcept {
    const std::uint64_t word = triggerWord.load(std::memory_order_acquire);
    // Each word is consumed at most once; 0 means nothing was posted.
    if (word == 0 || word == consumedTrigger.load(std::memory_order_relaxed)) return;
    // Trigger mode takes only unprimed-free, non-local words: words carrying kHostTriggerBit, or
    // any word while unprimed, are left unconsumed.
    if (triggerMode_ && ((word & kHostTriggerBit) != 0 || !primed_)) return;
    consumedTrigger.store(word, std::memory_order_relaxed);
    Audition& a = *audition_;
    if (triggerMode_) {
        // The trigger waits as pending only if the mapped bank is idle and the Audition accepts
        // the request; otherwise it is reported dropped at once with no landing.
        if (a.plan.mapped && a.bank && !a.bank->mapActive() && a.status != Audition::kArmed &&
            a.status != Audition::kCancelled && a.request()) {
            pendingTrigger_ = word;
        } else {
            pendingTrigger_ = 0;
            publishFixedTriggerStatus(word, lattis_fixed_trigger::kDropped, kNone, kNone);
        }
    } else if (!a.request()) {
        // Outside trigger mode a refused request cancels the Audition.
        a.cancel();
    }
}

void TimeState::takePostedPreview(bool bypass) noexcept {
    std::int32_t expected = kPreviewPending;
    // Takes the preview from kPreviewPending to kPreviewTaken; if a rejection was requested, it is
    // carried out here instead.
    if (!previewState.compare_exchange_strong(expected, kPreviewTaken, std::memory_order_acquire)) {
        if (expected == kPreviewRejecting) rejectPendingPreview();
        return;
    }
    // The record is copied after the acquire, so the fields written before the pending state was
    // set are seen.
    const PendingPreview record = pendingPreview;
    lattis_new_time::PreviewAdmission admission;
    admission.expectedProcessingEpoch = record.processingEpoch;
    admission.expectedActivationEpoch = record.activationEpoch;
    admission.expectedPlanRevision = record.planRevision;
    admission.processingEpoch = rememberedEpoch_;
    admission.activationEpoch = activationEpoch_.load(std::memory_order_relaxed);
    admission.planRevision = planRevisionInUse();
    // Time does not count as running while the prepared bank is still waiting.
    admission.timeRunning = hasTime_ && preparedState.load(std::memory_order_relaxed) != kPreparedWaiting;
    // True only when every posted trigger has been consumed.
    admission.noPendingTrigger =
        triggerWord.load(std::memory_order_acquire) == consumedTrigger.load(std::memory_order_relaxed);
    admission.noArrangement = !arrangementActive.load(std::memory_order_relaxed);
    admission.bypassOff = !bypass;
    const std::uint64_t epoch = previewEpoch.load(std::memory_order_acquire);
    // A record tagged with an older preview epoch, or a replacement the Audition refuses, is
    // reported not played and the state returns to idle.
    if ((record.previewEpoch != 0 && record.previewEpoch != epoch) ||
        !audition_->replaceMappedPreviewAtBlock(record.plan, clock_, numSamples_, admission)) {
        previewReport(record.admission, kReportNotPlayed, kNone);
        previewState.store(kPreviewIdle, std::memory_order_release);
        return;
    }
    acceptedPreview.store(record.admission, std::memory_order_relaxed);
    // Recording the consumed trigger keeps publishFixedTrigger silent about it while this preview
    // runs; the state stays taken until finishPreview sets it idle.
    acceptedTrigger = consumedTrigger.load(std::memory_order_relaxed);
    previewReport(record.admission, kReportInstalled, kNone);
}

// --- per sample ------------------------------------------------------------------------------

void TimeState::triggerEventsAt(std::int32_t i, bool timeBypass) noexcept {
    // The cursor only moves forward, so calls must come in rising i within a block.
    Events& list = *triggers_;
    while (cursor_ < list.count && list.events[static_cast<std::size_t>(cursor_)].sampleOffset < i) ++cursor_;
    if (cursor_ >= list.count || list.events[static_cast<std::size_t>(cursor_)].sampleOffset != i) return;
    float b = 0.0f;
    // Several events at one offset collapse to the last one's value, e.g. 0.0 then 1.0 at frame 10
    // gives 1.0.
    while (cursor_ < list.count && list.events[static_cast<std::size_t>(cursor_)].sampleOffset == i) {
        b = list.events[static_cast<std::size_t>(cursor_)].value;
        ++cursor_;
    }
    Audition& a = *audition_;
    const bool mappedBank = a.plan.mapped && a.bank;
    // Triggers stay blocked until the mapped bank reports its map ready.
    if (waitingForMap_ && mappedBank && a.bank->mapReady()) waitingForMap_ = false;
    if ((waitingForMap_ || !mappedBank) && triggerMode_) return;
    // blockLength_ is 0 when the clock was not classified, so no edge is counted then.
    if (i < 0 || i >= blockLength_) return;
    // A rising edge is counted only from a known low level (1) to high; a repeated high value is
    // not a new edge.
    if (b >= 0.5f) {
        if (triggerLevel_ == 1) {
            if (edgeCount_ == 0) firstEdge_ = i;
            lastEdge_ = i;
            ++edgeCount_;
            if (triggerMode_ && !timeBypass) {
                // When requestMappedAt calls back, the trigger's status is published and it is no
                // longer pending.
                a.requestMappedAt(clock_, i, numSamples_, [this, &a] {
                    publishFixedTrigger(a);
                    pendingTrigger_ = 0;
                });
            }
        }
        triggerLevel_ = 2;
    } else {
        triggerLevel_ = 1;
    }
}

void TimeState::sample(std::int32_t i, bool bypass, double& v, double& w, bool& timeNow, bool& timeBypass) noexcept {
    Audition& a = *audition_;
    // A prepared bank stays silent until a trigger is consumed or a preview accepted.
    timeNow = hasTime_ && !(prepared_ && consumedTrigger.load(std::memory_order_relaxed) == 0 &&
                            acceptedPreview.load(std::memory_order_relaxed) == 0);
    // Bypass reaches the Audition only while Time acts and the Audition is not cancelled.
    timeBypass = timeNow && a.status != Audition::kCancelled && bypass;
    if (triggers_->count != 0) triggerEventsAt(i, timeBypass);
    if (!a.plan.enabled) return;
    // The absolute frame position, or 0 when the host position is unknown.
    const std::int64_t t = positionKnown_ ? blockPosition_ + i : 0;
    const original_ready::Frame out = a.stepFrame(t, {v, w}, timeBypass);
    v = out.left;
    w = out.right;
}

// --- block end ------------------------------------------------------------------------------

void TimeState::endBlock() noexcept {
    // An empty block changes nothing, matching beginBlock, which skips its steps for n < 1.
    if (numSamples_ < 1) return;
    Audition& a = *audition_;
    finishPreview(a, *plan_);
    // Trigger status is republished every block while the plan waits for triggers.
    if (plan_->onTrigger && consumedTrigger.load(std::memory_order_relaxed) != 0) publishFixedTrigger(a);
    const std::uint64_t activation = activationEpoch_.load(std::memory_order_relaxed);
    if (hasTime_) {
        // Triggers stay refused while the Audition in force is cancelled; it
        // waits for triggers again once the host clock runs.
        if (a.status == Audition::kCancelled) {
            // Marks the activation as cancelled, and unmarks it once the Audition in force leaves
            // kCancelled within the same activation.
            cancelledEpoch.store(activation, std::memory_order_release);
        } else if (cancelledEpoch.load(std::memory_order_relaxed) == activation) {
            cancelledEpoch.store(0, std::memory_order_release);
        }
    }
    const bool sameProcessing = processingEpoch_.load(std::memory_order_acquire) == rememberedEpoch_;
    // The observed clock is published only if processing did not restart during the block, so
    // fixedClockAllows never reads a value from an earlier run.
    if (sameProcessing) observedClock.store(observed_, std::memory_order_release);
    if (startedWaiting_) {
        // The waiting bank goes into use only if it was armed in beginBlock, processing did not
        // restart and its Audition is not cancelled; otherwise it is refused.
        preparedState.store(preparedArmed_ && sameProcessing && a.status != Audition::kCancelled ? kPreparedInUse
                                                                                                 : kPreparedRefused,
                            std::memory_order_release);
    }
    triggers_ = nullptr;
}

}  // namespace lattismodule
