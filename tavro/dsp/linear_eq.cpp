#include "tavro/dsp/linear_eq.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "tavro/dsp/rack_kernel.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tavro::dsp {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(2);

double normalizedValue(const ParameterValues& values, ParameterId id) noexcept {
    const params::DenseIndex dense = params::indexOf(id);
    return dense < 0 ? 0.0 : values[static_cast<std::size_t>(dense)];
}

bool flagOn(const ParameterValues& values, ParameterId id) noexcept { return normalizedValue(values, id) != 0.0; }

// The dense indices of the static-curve parameters, in dense order.
struct StaticCurveIndices {
    std::size_t index[params::kParameterCount];
    std::size_t count = 0;
};

const StaticCurveIndices& staticCurveIndices() noexcept {
    static const StaticCurveIndices table = [] {
        StaticCurveIndices t{};
        for (std::size_t i = 0; i < params::kParameterCount; ++i)
            if (LinearEq::isStaticCurveParameter(params::idAt(i))) t.index[t.count++] = i;
        return t;
    }();
    return table;
}

// 0, 1 or 2 from a normalized value x 2, truncated.
int threeWay(double normalized) noexcept {
    const double x = normalized * 2.0;
    if (!(x >= 1.0)) return 0;
    return x >= 2.0 ? 2 : 1;
}

}  // namespace

bool LinearEq::isStaticCurveParameter(ParameterId id) noexcept {
    if (id == params::ids::kEqTrim || id == params::ids::kEqStage || id == params::ids::kEqGainScale) return true;
    const params::BandSlot slot = params::bandSlotOf(id);
    if (slot == params::kNoBandSlot) return false;
    return slot <= 5 || (slot >= 11 && slot <= 13) || slot == 21;
}

LinearEq::LinearEq() {
    for (FilterSet& set : filterSets_) {
        set.passThrough = false;
        set.sharedDiagonal = false;
        std::memset(set.nonZero, 0, sizeof set.nonZero);
    }
    for (auto& word : mailbox_) word.store(0, std::memory_order_relaxed);
    designedValues_ = params::defaultValues();
    // the defaults, published as generation 0 through the same protocol
    publish(designedValues_);
    requestGeneration_ = 0;
    publishedGeneration_.store(0);
    autoGain_.snap(1.0f);  // until prepare
}

LinearEq::~LinearEq() { stopDesigner(); }

void LinearEq::stopDesigner() noexcept {
    if (designer_.joinable()) {
        designer_.request_stop();
        designer_.join();
    }
}

bool LinearEq::prepare(const ParameterValues& values, double sampleRate, int channels, bool offline) {
    sampleRate_ = sampleRate;
    channels_ = channels;
    offline_ = offline;
    designedValues_ = values;
    resolution_ = threeWay(normalizedValue(values, params::ids::kEqLinearResolution));
    if (!convolver_.configure(resolution_)) return false;
    const std::uint64_t convolverLatency = convolver_.latency();
    const bool withDynamics = flagOn(values, params::ids::kEqLinearDynamics);
    const std::uint64_t extra = withDynamics ? linearDynamicsLatency(sampleRate) : 0;
    const std::uint64_t total = convolverLatency + extra;
    if (total > kMaxLatency) return false;
    dryDelay_.setLength(total);
    referenceDelay_.setLength(convolverLatency);
    staticCurveIndices();  // built here, never first on the audio thread

    if (!redesign(values, filterSets_[0])) return false;
    activeSlot_ = 0;
    previousSlot_ = -1;

    if (withDynamics) {
        dynamics_ = std::make_unique<LinearEqDynamics>();
        if (!dynamics_->prepare(sampleRate, channels)) return false;
        keyDelay_.setLength(convolverLatency);
        dynamicsReferenceDelay_.setLength(extra);
    } else {
        dynamics_.reset();
    }
    dynamicsValuesValid_ = false;

    autoCoefficient_ = 1.0 - std::exp(-1.0 / (0.3 * sampleRate));
    measurePeriod_ = static_cast<int>(std::lround(0.01 * sampleRate));
    autoRampLength_ = static_cast<int>(std::lround(0.04 * sampleRate));
    autoGain_.snap(1.0f);
    referencePower_ = outputPower_ = 0.0;  // auto gain is off: read only once it turns on
    autoCounter_ = 0;
    autoActive_ = false;
    character_.prepare(sampleRate);
    trimValue_ = -1.0;
    trimGain_ = 1.0;
    latency_ = total;

    if (!offline) {
        stopDesigner();
        designer_ = std::jthread([this](std::stop_token stop) { designerLoop(stop); });
#if defined(__linux__)
        pthread_setname_np(designer_.native_handle(), "tavro-lin-eq");
#endif
    }
    return true;
}

bool LinearEq::redesign(const ParameterValues& values, FilterSet& target) noexcept {
    if (!designLinearEqMagnitudes(values, sampleRate_, static_cast<unsigned>(channels_), designMatrix_, resolution_))
        return false;
    return buildLinearFilters(designMatrix_, target);
}

// ---- Hand-off ----------------------------------------------------------------

void LinearEq::publish(const ParameterValues& values) noexcept {
    ++requestGeneration_;
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);  // odd: writing
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < params::kParameterCount; ++i)
        mailbox_[i].store(std::bit_cast<std::uint64_t>(values[i]), std::memory_order_relaxed);
    publishedGeneration_.store(requestGeneration_, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);  // even: whole
}

void LinearEq::releasePrevious() noexcept {
    if (previousSlot_ < 0) return;
    freeSlots_.fetch_or(1u << previousSlot_, std::memory_order_acq_rel);
    previousSlot_ = -1;
}

void LinearEq::pickUpParameters(const ParameterValues& values) noexcept {
    if (curveDirty_) {
        curveDirty_ = false;
        const StaticCurveIndices& curve = staticCurveIndices();
        bool differs = false;
        for (std::size_t k = 0; k < curve.count && !differs; ++k)
            differs = values[curve.index[k]] != designedValues_[curve.index[k]];
        if (differs) {
            designedValues_ = values;
            if (offline_) {
                const int target = 1 - activeSlot_;
                if (redesign(values, filterSets_[target])) {
                    previousSlot_ = activeSlot_;
                    activeSlot_ = target;
                }
            } else {
                publish(values);
            }
        }
    }
    if (!offline_) {
        const int ready = readySlot_.exchange(-1, std::memory_order_acq_rel);
        if (ready >= 0) {
            releasePrevious();
            previousSlot_ = activeSlot_;
            activeSlot_ = ready;
        }
    }
}

void LinearEq::designerLoop(std::stop_token stop) noexcept {
    std::uint64_t lastSeen = 0;
    ParameterValues local{};
    while (!stop.stop_requested()) {
        const std::uint64_t generation = publishedGeneration_.load(std::memory_order_acquire);
        if (generation == lastSeen) {
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1u) != 0) {
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        for (std::size_t i = 0; i < params::kParameterCount; ++i)
            local[i] = std::bit_cast<double>(mailbox_[i].load(std::memory_order_relaxed));
        const std::uint64_t copied = publishedGeneration_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) != before) {  // torn copy
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        std::uint32_t mask = freeSlots_.load(std::memory_order_acquire);
        int slot = -1;
        while (mask != 0) {
            const int candidate = std::countr_zero(mask);
            if (freeSlots_.compare_exchange_weak(mask, mask & ~(1u << candidate), std::memory_order_acq_rel)) {
                slot = candidate;
                break;
            }
        }
        if (slot < 0) {  // every set in use: retry the same request later
            std::this_thread::sleep_for(kIdleSleep);
            continue;
        }
        lastSeen = copied;
        if (redesign(local, filterSets_[slot])) {
            const int old = readySlot_.exchange(slot, std::memory_order_acq_rel);
            if (old >= 0) freeSlots_.fetch_or(1u << old, std::memory_order_acq_rel);
            designsCompleted_.fetch_add(1, std::memory_order_release);
        } else {
            freeSlots_.fetch_or(1u << slot, std::memory_order_acq_rel);
        }
    }
}

// ---- Audio ---------------------------------------------------------------------

void LinearEq::updateDynamicSettings(const ParameterValues& values) noexcept {
    if (dynamics_) dynamics_->updateSettings(values);
}

LinearEq::OutputStage LinearEq::evaluateOutputStage(const ParameterValues& values) noexcept {
    OutputStage stage;
    if (flagOn(values, params::ids::kEqStage) && !flagOn(values, params::ids::kChainBypass)) {
        stage.autoOn = flagOn(values, params::ids::kEqAutoGain);
        stage.character = threeWay(normalizedValue(values, params::ids::kEqCharacter));
        const double trim = normalizedValue(values, params::ids::kEqTrim);
        if ((stage.autoOn || stage.character != 0) && trim != trimValue_) {
            trimValue_ = trim;
            trimGain_ = std::pow(10.0, params::toPlain(params::ids::kEqTrim, trim) / 20.0);
        }
    }
    if (stage.autoOn != autoActive_) {
        autoActive_ = stage.autoOn;
        referencePower_ = outputPower_ = 0.0;
        autoCounter_ = 0;
        if (!stage.autoOn) autoGain_.setTarget(1.0f, static_cast<std::uint32_t>(std::max(autoRampLength_, 0)));
    }
    return stage;
}

bool LinearEq::outputStageAtRest(const OutputStage& stage) const noexcept {
    return !autoActive_ && !autoGain_.moving() && autoGain_.current == 1.0f && character_.restsClean(stage.character);
}

StereoFrame LinearEq::autoGainAndCharacter(const OutputStage& stage, StereoFrame wet, StereoFrame reference) noexcept {
    const bool stereo = channels_ == 2;
    if (autoActive_) {
        referencePower_ += (meanSquare(reference.left, reference.right, stereo) - referencePower_) * autoCoefficient_;
        outputPower_ += (meanSquare(wet.left / trimGain_, wet.right / trimGain_, stereo) - outputPower_) *
                        autoCoefficient_;
        if (++autoCounter_ >= measurePeriod_) {
            double g = 1.0;
            if (std::min(referencePower_, outputPower_) >= 1e-7)
                g = std::clamp(std::sqrt(referencePower_ / outputPower_), 0.5011872336272724, 1.9952623149688795);
            autoGain_.setTarget(static_cast<float>(g), static_cast<std::uint32_t>(std::max(autoRampLength_, 0)));
            autoCounter_ = 0;
        }
    }
    const float gain = autoGain_.advance();
    if (gain != 1.0f) {
        wet.left *= gain;
        if (stereo) wet.right *= gain;
    }
    return character_.process(wet, stereo, stage.character, trimGain_);
}

StereoFrame LinearEq::finishFrame(const ParameterValues& values, const OutputStage& stage, StereoFrame wet,
                                  StereoFrame& reference, const KeyFrame& key) noexcept {
    if (dynamics_) {
        if (dynamics_->atHopStart() && (!dynamicsValuesValid_ || values != dynamicsValues_)) {
            updateDynamicSettings(values);
            dynamicsValues_ = values;
            dynamicsValuesValid_ = true;
        }
        const KeyFrame delayedKey = keyDelay_.push(key);
        wet = dynamics_->process(wet, reference, delayedKey);
        reference = dynamicsReferenceDelay_.push(reference);
    }
    return autoGainAndCharacter(stage, wet, reference);
}

LinearEq::Output LinearEq::process(const ParameterValues& values, StereoFrame input, const KeyFrame& key) noexcept {
    if (convolver_.atBlockBoundary()) pickUpParameters(values);
    const FilterSet* previous = previousSlot_ >= 0 ? &filterSets_[previousSlot_] : nullptr;
    StereoFrame wet = convolver_.process(input, filterSets_[activeSlot_], previous);
    const StereoFrame dry = dryDelay_.push(input);
    StereoFrame reference = referenceDelay_.push(input);
    const OutputStage stage = evaluateOutputStage(values);
    wet = finishFrame(values, stage, wet, reference, key);
    if (convolver_.atBlockBoundary()) releasePrevious();
    return {wet, dry, reference};
}

// The frame path run by runs up to each 128-sample boundary: the convolver
// and the delay lines a run at a time; the per-frame stages only where they
// act (dynamics, a running auto gain or character), else only the state a
// resting character keeps.
void LinearEq::processBlock(const ParameterValues& values, double* left, double* right, std::size_t frames,
                            const KeyFrame* keys) noexcept {
    const KeyFrame noKey{};
    std::size_t done = 0;
    while (done < frames) {
        if (convolver_.atBlockBoundary()) pickUpParameters(values);
        const std::size_t count = std::min(frames - done, convolver_.framesToBlockEnd());
        double* l = left + done;
        double* r = right + done;
        // the delay lines take the input before the convolver replaces it
        const OutputStage stage = evaluateOutputStage(values);
        const bool atRest = !dynamics_ && outputStageAtRest(stage);
        dryDelay_.pushRun(l, r, nullptr, nullptr, count);
        referenceDelay_.pushRun(l, r, atRest ? nullptr : runReferenceLeft_, atRest ? nullptr : runReferenceRight_,
                                count);
        const FilterSet* previous = previousSlot_ >= 0 ? &filterSets_[previousSlot_] : nullptr;
        convolver_.processRun(l, r, count, filterSets_[activeSlot_], previous);
        if (atRest) {
            character_.restAfter(l[count - 1], r[count - 1], channels_ == 2, trimGain_);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                StereoFrame reference{runReferenceLeft_[i], runReferenceRight_[i]};
                const StereoFrame wet =
                    finishFrame(values, stage, {l[i], r[i]}, reference, keys != nullptr ? keys[done + i] : noKey);
                l[i] = wet.left;
                r[i] = wet.right;
            }
        }
        if (convolver_.atBlockBoundary()) releasePrevious();
        done += count;
    }
}

void LinearEq::reset() noexcept {
    releasePrevious();
    convolver_.reset();
    dryDelay_.clear();
    referenceDelay_.clear();
    if (dynamics_) {
        dynamics_->reset();
        dynamicsValuesValid_ = false;
        dynamicsReferenceDelay_.clear();
        keyDelay_.clear();
    }
    autoGain_.snap(1.0f);
    referencePower_ = outputPower_ = 0.0;  // auto gain is off: read only once it turns on
    autoCounter_ = 0;
    autoActive_ = false;
    character_.reset();
}

}  // namespace tavro::dsp
