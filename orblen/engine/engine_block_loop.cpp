// The block loop: the per-sample work of engine_reference_loop.cpp done in
// three passes over chunks of up to kChunk samples, with the same results
// bit for bit:
//   1. clock: input, key, triggers, phases, curve point and clock record of
//      every sample (everything the chain and the scope need from the clock);
//   2. chain: module after module over the whole chunk. A module keeps its
//      own state only (the lane banks' kernels, fades, smoothers, followers,
//      crossover, rings), so running it over many samples before the next
//      module changes nothing; a module that is off and settled costs one
//      peak per chunk instead of a fade, a follower and a call per sample;
//   3. output: mix and trim, dry path, meters and the scope, in sample order.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "orblen/engine/orblen_engine.h"

namespace vask::orblen {

namespace {

// std::max(peak, p[i]) over i in order. Four running maxima give the same
// value: the values are magnitudes (never -0), a NaN p[i] is passed over
// either way, and a NaN peak stays.
float foldPeak(float peak, const float* p, int n) {
    float m[4] = {peak, peak, peak, peak};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) m[k] = std::max(m[k], p[i + k]);
    for (; i < n; ++i) m[0] = std::max(m[0], p[i]);
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// peaks[i] = peakOf(in[i]); returns the largest of them that is not NaN
// (-inf when there is none), so std::max(peak, it) is the in-order fold
// std::max(std::max(peak, peaks[0]), peaks[1])... of non-negative values.
float peaksOf(const Stereo* in, float* peaks, int n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 largest = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        // (l0 r0 l1 r1) -> magnitudes; std::max(a, b) is maxps(b, a) bit for bit.
        const __m128 x = _mm_and_ps(_mm_loadu_ps(&in[i].left), magnitude);
        const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 p = _mm_max_ps(swapped, x);  // lanes 0 and 2: max(|l|, |r|)
        peaks[i] = _mm_cvtss_f32(p);
        peaks[i + 1] = _mm_cvtss_f32(_mm_movehl_ps(p, p));
        largest = _mm_max_ps(p, largest);  // a NaN peak leaves the running value
    }
    float result = std::max(_mm_cvtss_f32(largest), _mm_cvtss_f32(_mm_movehl_ps(largest, largest)));
    for (; i < n; ++i) {
        peaks[i] = peakOf(in[i]);
        if (result < peaks[i]) result = peaks[i];
    }
    return result;
}

}  // namespace

// updateFollower for in[0..n), keyPeaks[i] the key peak of each call.
void OrblenEngine::followBlock(LaneRuntime& l, const Stereo* in, const float* keyPeaks, int n) {
    float peaks[kChunk];
    l.peak = std::max(l.peak, peaksOf(in, peaks, n));
    if (l.envSource <= 0) {
        l.follower = 0.0f;
        return;
    }
    float follower = l.follower;
    for (int i = 0; i < n; ++i) {
        const float level = std::min(l.envSource == 1 ? peaks[i] : keyPeaks[i], 1.0f);
        follower += (level - follower) * (follower < level ? l.attackCoef : l.releaseCoef);
    }
    l.follower = follower;
}

void OrblenEngine::runBlockLoop(const BlockFrame& f, bool& synced, BlockMeters& meters) {
    for (int start = 0; start < f.numSamples; start += kChunk) {
        const int n = std::min(kChunk, f.numSamples - start);
        clockChunk(f, start, n, synced, meters);
        chainChunk(f, n);
        outputChunk(f, start, n, meters);
    }
}

void OrblenEngine::clockChunk(const BlockFrame& f, int start, int n, bool& synced, BlockMeters& meters) {
    // Step targets change only between blocks: settled now, settled for the chunk.
    bool stepsSettled = true;
    float settled[kCurveSteps];
    for (int i = 0; i < kCurveSteps; ++i) {
        const LinearSmoother& s = globalStepSmoothers_[static_cast<std::size_t>(i)];
        stepsSettled = stepsSettled && !s.isSmoothing();
        settled[i] = s.target();
    }
    const double cycleMs = cycleMs_.load(std::memory_order_relaxed);
    // Without a key the key ring takes silence every sample (and soon holds nothing else).
    const bool silentKey = f.latency && !f.keyPresent;
    const bool silentHeld = silentKey && keyRing_.pushSameIfHeld(Stereo{}, n);
    if (silentKey && !silentHeld) keyRing_.pushSame(Stereo{}, timeFades_.data(), n);
    // Host sync and Free Run look for no trigger (detectTrigger does nothing then).
    const bool triggers = blockClock_ == 1 || blockClock_ == 3 || blockClock_ == 4;
    const double freeStep = 1.0 / (sampleRate_ * blockCycleSeconds_);
    ClockRecord* records = f.latency ? clockRecords_.data() : chunkRecord_.data();
    float maxInput = meters.input, maxKey = meters.key;
    double syncPhase = syncPhase_, freePhase = freePhase_;
    for (int i = 0; i < n; ++i) {
        const int index = start + i;
        const Stereo in{finiteOrZero(f.left[index]), finiteOrZero(f.right ? f.right[index] : f.left[index])};
        const Stereo key =
            f.keyPresent ? Stereo{finiteOrZero(f.keyLeft[index]), finiteOrZero(f.keyRight[index])} : Stereo{};
        const float inputPeak = peakOf(in);
        const float keyPeak = peakOf(key);
        maxInput = std::max(maxInput, inputPeak);
        maxKey = std::max(maxKey, keyPeak);

        bool trigger = false, reconfigure = false;
        if (triggers) {
            trigger = detectTrigger(index, inputPeak, keyPeak, f.midi);
            if (trigger) {
                triggerCount_.fetch_add(1, std::memory_order_relaxed);
                syncPhase = 0.0;
                waitingForTrigger_ = false;
                if (!synced) {
                    synced = true;
                    reconfigure = !f.latency;
                }
            }
        }

        // The phase is in [0, 1), so s is in [0, 16): truncation is floor,
        // and below 16 the floor is at most 15.
        const double s = syncPhase * 16.0;
        const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(s));
        const float fraction = static_cast<float>(s - static_cast<double>(step));
        const float t = f.holdCurve ? 0.0f : fraction;
        float curveValue;
        if (stepsSettled) {
            curveValue = lerp(settled[step], settled[(step + 1) % kCurveSteps], t);
        } else {
            float values[kCurveSteps];
            for (int k = 0; k < kCurveSteps; ++k) values[k] = globalStepSmoothers_[static_cast<std::size_t>(k)].next();
            curveValue = lerp(values[step], values[(step + 1) % kCurveSteps], t);
        }

        float delayedKeyPeak = keyPeak;
        if (silentHeld)
            delayedKeyPeak = 0.0f;  // peakOf a silent pair
        else if (silentKey)
            delayedKeyPeak = peakOf(timeFades_[static_cast<std::size_t>(i)]);
        else if (f.latency)
            delayedKeyPeak = peakOf(keyRing_.push(key));

        ClockRecord& record = records[i];
        record.stamp = f.stamp;
        record.step = step;
        record.fraction = fraction;
        record.curveValue = curveValue;
        record.cycleMs = cycleMs;
        record.input = in;
        record.key = key;
        record.phase = synced ? syncPhase : freePhase;
        record.cycleSeconds = blockCycleSeconds_;
        record.synced = synced;
        record.keyPresent = f.keyPresent;
        record.trigger = trigger;
        record.restart = blockRestart_ && index == 0;
        record.valid = true;

        const auto k = static_cast<std::size_t>(i);
        chunkIn_[k] = in;
        chunkX_[k] = in;
        chunkKeyPeak_[k] = keyPeak;
        chunkDelayedKeyPeak_[k] = delayedKeyPeak;
        chunkCurrent_[k] = {step, fraction, curveValue, cycleMs};
        chunkReconfigure_[k] = reconfigure;

        freePhase += freeStep;
        if (freePhase >= 1.0) freePhase -= 1.0;
        if (!waitingForTrigger_) {
            syncPhase += blockIncrement_;
            if (syncPhase >= 1.0) syncPhase -= 1.0;
        }
    }
    syncPhase_ = syncPhase;
    freePhase_ = freePhase;
    meters.input = maxInput;
    meters.key = maxKey;
    // The records the chain and the scope use: in latency mode those that
    // come out of the clock ring.
    if (f.latency) clockRing_.pushBlock(clockRecords_.data(), chunkRecord_.data(), n);
}

void OrblenEngine::chainChunk(const BlockFrame& f, int n) {
    chunkPeaksValid_ = false;
    chunkSize_ = n;
    bool passedTime = false;
    for (int k = 0; k < kModuleCount; ++k) {
        const int module = f.order[static_cast<std::size_t>(k)];
        moduleChunk(f, module, f.latency && passedTime, n);
        if (module == module_index::kTime) passedTime = true;
    }
}

void OrblenEngine::moduleChunk(const BlockFrame& f, int module, bool late, int n) {
    const auto index = static_cast<std::size_t>(module);
    int from = 0;
    while (from < n) {
        // A segment of samples whose settings come from one snapshot: a
        // module after the time module takes them from the delayed records.
        int to = n;
        if (f.latency) {
            const std::uint64_t stamp = late ? chunkRecord_[static_cast<std::size_t>(from)].stamp : f.stamp;
            if (stamp != moduleStampApplied_[index]) {
                applyModuleTargets(module, snapshotRing_[stamp % snapshotRing_.size()]);
                moduleStampApplied_[index] = stamp;
            }
            if (late) {
                to = from + 1;
                while (to < n && chunkRecord_[static_cast<std::size_t>(to)].stamp == stamp) ++to;
            }
        }
        if (moduleIdle(module)) {
            idleSegment(module, late, from, to);
        } else if (module == module_index::kTime && f.latency && !late) {
            timeChunk(n);  // the time module itself is never late: one segment
            chunkPeaksValid_ = false;
        } else {
            for (int i = from; i < to; ++i) {
                const auto k = static_cast<std::size_t>(i);
                const ClockRecord& r = chunkRecord_[k];
                const CurvePoint delayed{r.step, r.fraction, r.curveValue, r.cycleMs};
                chunkX_[k] = processModule(module, chunkX_[k], late ? chunkDelayedKeyPeak_[k] : chunkKeyPeak_[k],
                                           late ? delayed : chunkCurrent_[k]);
            }
            chunkPeaksValid_ = false;
        }
        from = to;
    }
}

// Off, settled off and nothing to reset: processModule would pass its
// input and update the full lane's follower, every sample. (The time
// module in latency mode always runs its lanes.)
bool OrblenEngine::moduleIdle(int module) const {
    if (module == module_index::kTime && latencyMode_) return false;
    const ModuleRuntime& m = modules_[static_cast<std::size_t>(module)];
    return !m.moduleActive && !m.onFade.isSmoothing() && !(m.onFade.target() > 0.0f);
}

void OrblenEngine::computeChunkPeaks() {
    if (chunkPeaksValid_) return;
    chunkPeakMax_ = peaksOf(chunkX_.data(), chunkPeak_.data(), chunkSize_);
    chunkPeaksValid_ = true;
}

void OrblenEngine::idleSegment(int module, bool late, int from, int to) {
    ModuleRuntime& m = modules_[static_cast<std::size_t>(module)];
    m.bandFade.skip(to - from);
    m.moduleActive = m.bandsActive = false;
    computeChunkPeaks();
    LaneRuntime& l = m.lanes[0];
    // std::max over the segment in order is std::max with the segment's
    // largest peak (magnitudes: no -0; a NaN is passed over either way).
    l.peak = from == 0 && to == chunkSize_ ? std::max(l.peak, chunkPeakMax_)
                                           : foldPeak(l.peak, chunkPeak_.data() + from, to - from);
    if (l.envSource <= 0) {
        l.follower = 0.0f;
    } else {
        const float* keyPeaks = late ? chunkDelayedKeyPeak_.data() : chunkKeyPeak_.data();
        float follower = l.follower;
        for (int i = from; i < to; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const float level = std::min(l.envSource == 1 ? chunkPeak_[k] : keyPeaks[k], 1.0f);
            follower += (level - follower) * (follower < level ? l.attackCoef : l.releaseCoef);
        }
        l.follower = follower;
    }
    for (int row = 1; row < kLaneRows; ++row) m.lanes[static_cast<std::size_t>(row)].follower = 0.0f;
}

// processModule of the time module in latency mode (every lane runs every
// sample, whatever its fades), a lane at a time over the chunk.
void OrblenEngine::timeChunk(int n) {
    ModuleRuntime& m = modules_[static_cast<std::size_t>(module_index::kTime)];
    if (m.onFade.isSmoothing() || m.bandFade.isSmoothing()) {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            chunkX_[k] = processModule(module_index::kTime, chunkX_[k], chunkKeyPeak_[k], chunkCurrent_[k]);
        }
        return;
    }
    const float on = m.onFade.target();  // what next() gives every sample
    const float band = m.bandFade.target();
    // The delayed fades: all this chunk's (on, band) when the ring holds
    // nothing else. Off all through, the module gives its delayed input, and
    // the lanes run for their state only.
    const bool fadesHeld = timeFadeRing_.pushSameIfHeld({on, band}, n);
    if (!fadesHeld) timeFadeRing_.pushSame({on, band}, timeFades_.data(), n);
    const bool off = fadesHeld && !(on > 0.0f);
    timeInputRing_.pushBlock(chunkX_.data(), timeDry_.data(), n);
    timeLaneBlock(0, chunkX_.data(), n, off ? nullptr : timeFull_.data(), laneDelayed_.data());
    m.crossover.processBlock(chunkX_.data(), timeBands_[0].data(), timeBands_[1].data(), timeBands_[2].data(), n,
                             m.crossLowTarget, m.crossHighTarget);
    if (!off) std::copy_n(timeDry_.data(), n, timeSum_.data());
    for (int b = 0; b < 3; ++b) {
        auto& lane = timeBands_[static_cast<std::size_t>(b)];
        timeLaneBlock(b + 1, lane.data(), n, off ? nullptr : lane.data(), laneDelayed_.data());
        if (off) continue;
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            timeSum_[k] = timeSum_[k] + (lane[k] - laneDelayed_[k]);
        }
    }
    if (off) {
        std::copy_n(timeDry_.data(), n, chunkX_.data());
    } else if (fadesHeld) {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            chunkX_[k] = mixPair(timeDry_[k], mixPair(timeFull_[k], timeSum_[k], band), on);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            chunkX_[k] =
                mixPair(timeDry_[k], mixPair(timeFull_[k], timeSum_[k], timeFades_[k].right), timeFades_[k].left);
        }
    }
}

// processLane of a time module lane in latency mode over n samples: out[i]
// is what the i-th call returns, delayedIn[i] the lane's delayed input of
// that call. in and out may be the same; out null: the lane runs for its
// state only.
void OrblenEngine::timeLaneBlock(int row, const Stereo* in, int n, Stereo* out, Stereo* delayedIn) {
    constexpr int kModule = module_index::kTime;
    LaneRuntime& l = modules_[static_cast<std::size_t>(kModule)].lanes[static_cast<std::size_t>(row)];
    bool settled = !l.depth.isSmoothing() && !l.envAmount.isSmoothing() && !l.curveBlend.isSmoothing() &&
                   !l.enableFade.isSmoothing() && !l.a.isSmoothing() && !l.b.isSmoothing() && !l.c.isSmoothing() &&
                   !l.d.isSmoothing();
    if (l.curveBlend.target() > 0.0f)  // the lane's own curve steps advance only while it is blended in
        for (const LinearSmoother& s : l.steps) settled = settled && !s.isSmoothing();
    if (!settled) {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const Stereo y = processLane(kModule, row, in[i], chunkKeyPeak_[k], chunkCurrent_[k]);
            if (out) out[i] = y;
            delayedIn[i] = l.delayedInput;
        }
        return;
    }
    // Settled smoothers give their targets every sample.
    const float depth = l.depth.target(), envAmount = l.envAmount.target(), blend = l.curveBlend.target();
    const float enable = l.enableFade.target();
    const float a = l.a.target(), b = l.b.target(), c = l.c.target(), d = l.d.target();
    float steps[kCurveSteps];
    for (int k = 0; k < kCurveSteps; ++k) steps[k] = l.steps[static_cast<std::size_t>(k)].target();

    // Follower, modulation and the kernel's arguments of every sample.
    TimePitchModule& kernel = laneBanks_[static_cast<std::size_t>(row)].time;
    auto modulationAt = [&](int i) {
        const CurvePoint& cp = chunkCurrent_[static_cast<std::size_t>(i)];
        float t = cp.curveValue;
        if (blend > 0.0f) {
            const auto step = static_cast<std::size_t>(cp.step);
            const float own = lerp(steps[step], steps[(step + 1) % kCurveSteps], l.hold ? 0.0f : cp.fraction);
            t = lerp(cp.curveValue, own, blend);
        }
        return clampf((2.0f * t - 1.0f) * depth + l.follower * envAmount, -1.0f, 1.0f);
    };
    auto kernelArguments = [&](float modulation, float& mix, float& shift) {
        const float amount = clampf(modulation * 0.5f + a * 0.01f, 0.0f, 1.0f);
        mix = l.mode == 0 ? a * 0.01f : amount;
        shift = l.mode == 0 ? clampf(modulation * 12.0f + c, -12.0f, 12.0f) : c;
        return amount;
    };
    bool sameArguments = true;
    float firstMix = 0.0f, firstShift = 0.0f;
    if (depth == 0.0f && envAmount == 0.0f) {
        // The modulation is a zero of either sign every sample, and c plus a
        // zero of either sign, or half of one plus a x 0.01, is the same
        // value: the kernel's arguments do not change.
        followBlock(l, in, chunkKeyPeak_.data(), n);
        l.modulation = modulationAt(n - 1);
        l.amount = kernelArguments(l.modulation, firstMix, firstShift);
    } else {
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            updateFollower(l, in[i], chunkKeyPeak_[k]);
            l.modulation = modulationAt(i);
            float mix = 0.0f, shift = 0.0f;
            l.amount = kernelArguments(l.modulation, mix, shift);
            if (i == 0) {
                firstMix = mix;
                firstShift = shift;
            } else if (!(std::memcmp(&mix, &firstMix, sizeof mix) == 0 &&
                         std::memcmp(&shift, &firstShift, sizeof shift) == 0)) {
                sameArguments = false;
            }
            laneKernel_[k] = {mix, shift};  // kept for the per-sample calls
        }
    }
    laneInputRing_[static_cast<std::size_t>(row)].pushBlock(in, delayedIn, n);
    l.delayedInput = delayedIn[n - 1];
    l.active = true;
    // The kernel: at once when it only delays (its output is then finite),
    // else call by call with processLane's guard against a runaway state.
    Stereo* y = laneOut_.data();
    if (!(sameArguments && kernel.processDelayBlock(in, out ? y : nullptr, n, firstMix, l.mode, b, firstShift, d))) {
        if (sameArguments)
            for (int i = 0; i < n; ++i) laneKernel_[static_cast<std::size_t>(i)] = {firstMix, firstShift};
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            Stereo v = kernel.process(in[i], laneKernel_[k].left, l.mode, b, laneKernel_[k].right, d);
            if (!(std::isfinite(v.left) && std::isfinite(v.right))) {
                resetLaneKernel(row, kModule);
                v = delayedIn[i];
            }
            y[i] = v;
        }
    }
    DelayRing<Stereo>& fades = laneFadeRing_[static_cast<std::size_t>(row)];
    if (fades.pushSameIfHeld({enable, 0.0f}, n)) {
        if (out)
            for (int i = 0; i < n; ++i) out[i] = mixPair(delayedIn[i], y[i], enable);
        return;
    }
    fades.pushSame({enable, 0.0f}, laneKernel_.data(), n);
    if (out)
        for (int i = 0; i < n; ++i) out[i] = mixPair(delayedIn[i], y[i], laneKernel_[static_cast<std::size_t>(i)].left);
}

void OrblenEngine::outputChunk(const BlockFrame& f, int start, int n, BlockMeters& meters) {
    // Mix and trim of every sample: in latency mode they take the targets
    // that travel with the delayed clock records. Settled, with no new
    // targets in the chunk, they are their targets throughout.
    bool steady = !trimSmoother_.isSmoothing() && !mixSmoother_.isSmoothing();
    if (f.latency)
        for (int i = 0; steady && i < n; ++i) steady = chunkRecord_[static_cast<std::size_t>(i)].stamp == globalStampApplied_;
    float trims[kChunk], mixes[kChunk];
    if (steady) {
        for (int i = 0; i < n; ++i) {
            trims[i] = trimSmoother_.target();
            mixes[i] = mixSmoother_.target();
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const ClockRecord& used = chunkRecord_[static_cast<std::size_t>(i)];
            if (f.latency && used.stamp != globalStampApplied_) {
                const ParameterSnapshot& slot = snapshotRing_[used.stamp % snapshotRing_.size()];
                mixSmoother_.setTarget(slot.mix);
                trimSmoother_.setTarget(slot.trimGain);
                globalStampApplied_ = used.stamp;
            }
            trims[i] = trimSmoother_.next();
            mixes[i] = mixSmoother_.next();
        }
    }
    Stereo* dry = chunkIn_.data();
    if (f.latency) {
        dryRing_.pushBlock(chunkIn_.data(), laneOut_.data(), n);
        dry = laneOut_.data();
    }
    // The output pairs go into chunkX_ (the chain's last use of it).
    float change = meters.change;
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const Stereo out = mixPair(dry[i], chunkX_[k] * trims[i], mixes[i]);
        const int index = start + i;
        if (f.right != nullptr) {
            f.left[index] = out.left;
            f.right[index] = out.right;
        } else {
            f.left[index] = (out.left + out.right) * 0.5f;
        }
        change = std::max(change, std::max(finiteOrZero(std::abs(out.left - dry[i].left)),
                                           finiteOrZero(std::abs(out.right - dry[i].right))));
        chunkX_[k] = out;
    }
    meters.change = change;

    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const ClockRecord& used = chunkRecord_[k];
        if (!f.latency) {
            if (chunkReconfigure_[k]) scope_.configure(sampleRate_, blockCycleSeconds_, true, f.keyPresent);
            scope_.track(used.input, chunkX_[k], used.key, used.phase, used.trigger);
        } else if (used.valid) {
            scope_.configure(sampleRate_, used.cycleSeconds, used.synced, used.keyPresent);
            if (used.restart) scope_.abandonFrame();
            scope_.track(used.input, chunkX_[k], used.key, used.phase, used.trigger);
        }
    }
}

}  // namespace vask::orblen
