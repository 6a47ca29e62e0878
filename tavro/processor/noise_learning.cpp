#include "tavro/processor/noise_learning.h"

#include "tavro/dsp/rack_kernel.h"

namespace tavro::vst3 {

namespace {

constexpr std::uint32_t kCapturedFramesNeeded = 7;  // more than this many analysis frames

// Message actions (0 start, 1 finish, 2 cancel, 3 clear) as command codes.
constexpr std::int64_t kBegin = 1, kFinish = 2, kCancel = 3, kClear = 4, kDiscard = 5;

// The rules both kinds of owner apply before posting: start when learning
// may start and nothing is captured, finish and cancel while capturing,
// clear while capturing or with a profile (state + 1 of 2 or more).
bool actionAllowed(std::int32_t action, std::uint32_t statePlusOne, bool canLearn) noexcept {
    const bool capturing = statePlusOne == 2;
    switch (action) {
        case 0: return canLearn && !capturing;
        case 1:
        case 2: return capturing;
        case 3: return statePlusOne >= 2;
        default: return false;
    }
}

// Finishing a capture: the captured mean becomes the reducer's profile and
// is written to `out`; the capture ends in every case.
bool finishCapture(NoiseReduction& reducer, NoiseProfile& out) noexcept {
    NoiseProfile captured;
    const bool ok = reducer.captureProfile(captured);
    reducer.endCapture();
    if (!ok || !reducer.loadMatchingProfile(captured)) return false;
    out = captured;
    return true;
}

}  // namespace

// ---- PublishedNoiseProfile ------------------------------------------------------------------

PublishedNoiseProfile::PublishedNoiseProfile() noexcept {
    for (auto& level : levels_) level.store(0.0, std::memory_order_relaxed);
}

void PublishedNoiseProfile::publish(const NoiseProfile& p) noexcept {
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    sampleRate_.store(p.sampleRate, std::memory_order_relaxed);
    fftSize_.store(p.fftSize, std::memory_order_relaxed);
    hop_.store(p.hop, std::memory_order_relaxed);
    binCount_.store(p.binCount, std::memory_order_relaxed);
    channels_.store(p.channels, std::memory_order_relaxed);
    for (std::size_t k = 0; k < levels_.size(); ++k) levels_[k].store(p.levels[k], std::memory_order_relaxed);
    revision_.fetch_add(1, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

bool PublishedNoiseProfile::read(NoiseProfile& out, std::uint64_t& revision) const noexcept {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1u) continue;
        NoiseProfile p;
        p.sampleRate = sampleRate_.load(std::memory_order_relaxed);
        p.fftSize = fftSize_.load(std::memory_order_relaxed);
        p.hop = hop_.load(std::memory_order_relaxed);
        p.binCount = binCount_.load(std::memory_order_relaxed);
        p.channels = static_cast<std::uint16_t>(channels_.load(std::memory_order_relaxed));
        for (std::size_t k = 0; k < levels_.size(); ++k) p.levels[k] = levels_[k].load(std::memory_order_relaxed);
        const std::uint64_t rev = revision_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) continue;
        out = p;
        revision = rev;
        return true;
    }
    return false;
}

NoiseProfile profileShapeFor(double sampleRate, int channels) noexcept {
    NoiseProfile p;
    const std::uint32_t n = dsp::noiseFftSize(sampleRate);
    if (n == 0 || (channels != 1 && channels != 2)) return p;
    p.sampleRate = sampleRate;
    p.fftSize = n;
    p.hop = n / 4;
    p.binCount = n / 2 + 1;
    p.channels = static_cast<std::uint16_t>(channels);
    return p;
}

// ---- FixedNoiseLearning -----------------------------------------------------------------------

bool FixedNoiseLearning::post(std::int32_t action, std::uint64_t generation) noexcept {
    const std::uint32_t s = status();
    if (!actionAllowed(action, s & fixed_noise::kStateMask, (s & fixed_noise::kCanLearn) != 0)) return false;
    std::uint64_t expected = 0;
    const std::uint64_t word = (generation << 3) | static_cast<std::uint64_t>(action + 1);
    return command_.compare_exchange_strong(expected, word, std::memory_order_acq_rel);
}

bool FixedNoiseLearning::commandPending() const noexcept {
    const std::uint64_t c = command_.load(std::memory_order_acquire);
    return c != 0 && c != kIdle;
}

void FixedNoiseLearning::beginBlock(NoiseReduction* reducer, bool allowed, std::uint64_t incomingGeneration,
                                    std::uint64_t appliedGeneration) noexcept {
    if (!allowed && reducer != nullptr && reducer->capturing()) reducer->endCapture();
    commandTaken_ = false;
    const std::uint64_t c = command_.load(std::memory_order_acquire);
    if (c == 0 || c == kIdle) return;
    commandRead_ = c;
    commandTaken_ = true;
    const std::uint64_t generation = c >> 3;
    if (generation != incomingGeneration || generation != appliedGeneration) return;  // stale
    switch (static_cast<std::int64_t>(c & 7u)) {
        case kBegin:
            if (allowed && reducer != nullptr && reducer->startCapture()) failed_ = false;
            break;
        case kFinish:
            if (allowed && reducer != nullptr && reducer->capturing()) {
                if (finishCapture(*reducer, stored_)) {
                    failed_ = false;
                    changed_ = true;
                } else {
                    failed_ = true;
                }
            }
            break;
        case kCancel:
            if (reducer != nullptr) reducer->endCapture();
            failed_ = false;
            break;
        case kClear:
            if (reducer != nullptr) reducer->clearProfile();
            stored_.sampleRate = 0.0;
            stored_.fftSize = stored_.hop = stored_.binCount = 0;
            stored_.channels = 0;
            changed_ = true;
            failed_ = false;
            break;
        default:
            break;
    }
}

void FixedNoiseLearning::publishStatus(const NoiseReduction* reducer, bool allowed, double sampleRate,
                                       int channels) noexcept {
    std::uint32_t state = 0;
    if (reducer != nullptr && reducer->capturing()) {
        state = 1;
    } else if (stored_.binCount != 0) {
        const NoiseProfile shape = profileShapeFor(sampleRate, channels);
        const bool matches = shape.fftSize != 0 && stored_.sampleRate == shape.sampleRate &&
                             stored_.fftSize == shape.fftSize && stored_.hop == shape.hop &&
                             stored_.binCount == shape.binCount && stored_.channels == shape.channels;
        state = matches ? 2 : 3;
    }
    std::uint32_t word = state + 1;
    if (state == 1 && reducer->capturedFrames() > kCapturedFramesNeeded) word |= fixed_noise::kCaptureReady;
    if (failed_) word |= fixed_noise::kCaptureFailed;
    if (allowed) word |= fixed_noise::kCanLearn;
    status_.exchange(word, std::memory_order_acq_rel);
}

void FixedNoiseLearning::endBlock(const NoiseReduction* reducer, bool allowed, double sampleRate,
                                  int channels) noexcept {
    if (changed_) {
        published_.publish(stored_);
        changed_ = false;
    }
    publishStatus(reducer, allowed, sampleRate, channels);
    if (commandTaken_) {
        std::uint64_t expected = commandRead_;
        command_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        commandTaken_ = false;
    }
}

void FixedNoiseLearning::adoptStoredProfile(NoiseReduction* reducer, const NoiseProfile& profile) noexcept {
    stored_ = profile;
    changed_ = true;
    if (reducer == nullptr) return;
    if (reducer->capturing()) reducer->endCapture();
    if (!reducer->loadMatchingProfile(stored_)) reducer->clearProfile();
}

// ---- RackNoiseNode ------------------------------------------------------------------------------

void RackNoiseNode::seedProfile(const NoiseProfile& profile) noexcept {
    published_.publish(profile);
    hasProfile_.store(profile.binCount != 0, std::memory_order_release);
}

std::uint32_t RackNoiseNode::status() const noexcept {
    std::uint32_t s = status_.load(std::memory_order_acquire);
    if (commandPending()) s |= node_noise::kCommandPending;
    return s;
}

bool RackNoiseNode::commandPending() const noexcept {
    const std::int32_t c = command_.load(std::memory_order_acquire);
    return c != 0 && c != kDiscard;
}

bool RackNoiseNode::post(std::int32_t action) noexcept {
    const std::uint32_t s = status();
    if (!actionAllowed(action, s & node_noise::kStateMask, (s & node_noise::kCanLearn) != 0)) return false;
    std::int32_t expected = 0;
    return command_.compare_exchange_strong(expected, action + 1, std::memory_order_acq_rel);
}

std::uint32_t RackNoiseNode::profileStatus() const noexcept { return hasProfile_.load(std::memory_order_acquire) ? 4 : 1; }

void RackNoiseNode::runCommand(NoiseReduction& reducer, bool allowed, bool active) noexcept {
    if (!allowed && reducer.capturing()) reducer.endCapture();
    const std::int32_t c = command_.load(std::memory_order_acquire);
    if (c == 0) return;
    if (c == kDiscard) {
        std::int32_t expected = c;
        command_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        return;
    }
    switch (c) {
        case kBegin:
            if (allowed && reducer.startCapture()) failed_ = false;
            break;
        case kFinish:
            if (allowed && reducer.capturing()) {
                NoiseProfile profile;
                if (finishCapture(reducer, profile)) {
                    published_.publish(profile);
                    hasProfile_.store(true, std::memory_order_release);
                    failed_ = false;
                } else {
                    failed_ = true;
                }
            }
            break;
        case kCancel:
            reducer.endCapture();
            failed_ = false;
            break;
        case kClear:
            reducer.clearProfile();
            published_.publish(NoiseProfile{});
            hasProfile_.store(false, std::memory_order_release);
            failed_ = false;
            break;
        default:
            break;
    }
    publishStatus(reducer, allowed, active);
    std::int32_t expected = c;
    command_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

void RackNoiseNode::finishBlock(NoiseReduction& reducer, bool allowed, bool active) noexcept {
    if ((!allowed || !active) && reducer.capturing()) reducer.endCapture();
    publishStatus(reducer, allowed, active);
}

void RackNoiseNode::publishStatus(const NoiseReduction& reducer, bool allowed, bool active) noexcept {
    std::uint32_t state = 0;
    if (reducer.capturing())
        state = 1;
    else if (reducer.profileLoaded())
        state = 2;
    else if (hasProfile_.load(std::memory_order_relaxed))
        state = 3;
    std::uint32_t word = state + 1;
    if (active) word |= node_noise::kActive;
    if (allowed) word |= node_noise::kCanLearn;
    if (state == 1 && reducer.capturedFrames() > kCapturedFramesNeeded) word |= node_noise::kCaptureReady;
    if (failed_) word |= node_noise::kCaptureFailed;
    status_.exchange(word, std::memory_order_acq_rel);
}

}  // namespace tavro::vst3
