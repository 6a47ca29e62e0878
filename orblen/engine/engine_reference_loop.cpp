// The per-sample reference loop: every sample runs the whole chain, as
// the engine was first written. The block loop (engine_block_loop.cpp) must
// give the same output, read-outs and scope frames bit for bit; tests run
// both (OrblenEngine::setReferenceLoop).
#include <algorithm>
#include <cmath>

#include "orblen/engine/orblen_engine.h"

namespace vask::orblen {

void OrblenEngine::runReferenceLoop(const BlockFrame& f, bool& synced, BlockMeters& meters) {
    const int numSamples = f.numSamples;
    const bool holdCurve = f.holdCurve;
    const std::array<std::int32_t, kModuleCount>& order = f.order;
    const bool latency = f.latency;
    const std::uint64_t stamp = f.stamp;
    const bool keyPresent = f.keyPresent;
    float* left = f.left;
    float* right = f.right;
    const float* keyLeft = f.keyLeft;
    const float* keyRight = f.keyRight;
    MidiInput* midi = f.midi;

    float maxInput = 0.0f, maxKey = 0.0f, maxChange = 0.0f;
    for (int n = 0; n < numSamples; ++n) {
        const Stereo in{finiteOrZero(left[n]), finiteOrZero(right ? right[n] : left[n])};
        const Stereo key = keyPresent ? Stereo{finiteOrZero(keyLeft[n]), finiteOrZero(keyRight[n])} : Stereo{};
        const float inputPeak = peakOf(in);
        const float keyPeak = peakOf(key);
        maxInput = std::max(maxInput, inputPeak);
        maxKey = std::max(maxKey, keyPeak);

        const bool trigger = detectTrigger(n, inputPeak, keyPeak, midi);
        if (trigger) {
            triggerCount_.fetch_add(1, std::memory_order_relaxed);
            syncPhase_ = 0.0;
            waitingForTrigger_ = false;
            if (!synced) {
                synced = true;
                if (!latency) scope_.configure(sampleRate_, blockCycleSeconds_, true, keyPresent);
            }
        }

        const double s = syncPhase_ * 16.0;
        const auto step = static_cast<std::uint64_t>(std::min(std::floor(s), 15.0));
        const float fraction = static_cast<float>(s - static_cast<double>(step));
        float values[kCurveSteps];
        for (int i = 0; i < kCurveSteps; ++i) values[i] = globalStepSmoothers_[static_cast<std::size_t>(i)].next();
        const float curveValue = lerp(values[step], values[(step + 1) % kCurveSteps], holdCurve ? 0.0f : fraction);

        Stereo delayedKey = key;
        float delayedKeyPeak = keyPeak;
        if (latency) {
            delayedKey = keyRing_.push(key);
            delayedKeyPeak = peakOf(delayedKey);
        }

        ClockRecord record;
        record.stamp = stamp;
        record.step = step;
        record.fraction = fraction;
        record.curveValue = curveValue;
        record.cycleMs = cycleMs_.load(std::memory_order_relaxed);
        record.input = in;
        record.key = key;
        record.phase = synced ? syncPhase_ : freePhase_;
        record.cycleSeconds = blockCycleSeconds_;
        record.synced = synced;
        record.keyPresent = keyPresent;
        record.trigger = trigger;
        record.restart = blockRestart_ && n == 0;
        record.valid = true;
        const ClockRecord used = latency ? clockRing_.push(record) : record;

        const CurvePoint current{record.step, record.fraction, record.curveValue, record.cycleMs};
        const CurvePoint delayed{used.step, used.fraction, used.curveValue, used.cycleMs};
        Stereo x = in;
        bool passedTime = false;
        for (int k = 0; k < kModuleCount; ++k) {
            const int module = order[static_cast<std::size_t>(k)];
            const bool late = latency && passedTime;
            if (latency) {
                const std::uint64_t useStamp = late ? used.stamp : record.stamp;
                if (useStamp != moduleStampApplied_[static_cast<std::size_t>(module)]) {
                    applyModuleTargets(module, snapshotRing_[useStamp % snapshotRing_.size()].modules[static_cast<std::size_t>(module)]);
                    moduleStampApplied_[static_cast<std::size_t>(module)] = useStamp;
                }
            }
            x = processModule(module, x, late ? delayedKeyPeak : keyPeak, late ? delayed : current);
            if (module == module_index::kTime) passedTime = true;
        }

        if (latency && used.stamp != globalStampApplied_) {
            const ParameterSnapshot& slot = snapshotRing_[used.stamp % snapshotRing_.size()];
            mixSmoother_.setTarget(slot.mix);
            trimSmoother_.setTarget(slot.trimGain);
            globalStampApplied_ = used.stamp;
        }
        const float trim = trimSmoother_.next();
        const Stereo dry = latency ? dryRing_.push(in) : in;
        const float mix = mixSmoother_.next();
        const Stereo wet = x * trim;
        const Stereo out = mixPair(dry, wet, mix);

        if (right != nullptr) {
            left[n] = out.left;
            right[n] = out.right;
        } else {
            left[n] = (out.left + out.right) * 0.5f;
        }
        const float change = std::max(finiteOrZero(std::abs(out.left - dry.left)), finiteOrZero(std::abs(out.right - dry.right)));
        maxChange = std::max(maxChange, change);

        if (!latency) {
            scope_.track(in, out, key, synced ? syncPhase_ : freePhase_, trigger);
        } else if (used.valid) {
            scope_.configure(sampleRate_, used.cycleSeconds, used.synced, used.keyPresent);
            if (used.restart) scope_.abandonFrame();
            scope_.track(used.input, out, used.key, used.phase, used.trigger);
        }

        freePhase_ += 1.0 / (sampleRate_ * blockCycleSeconds_);
        if (freePhase_ >= 1.0) freePhase_ -= 1.0;
        if (!waitingForTrigger_) {
            syncPhase_ += blockIncrement_;
            if (syncPhase_ >= 1.0) syncPhase_ -= 1.0;
        }
    }
    meters.input = maxInput;
    meters.key = maxKey;
    meters.change = maxChange;
}

}  // namespace vask::orblen
