/*
 * Connects the host's VST3 process calls to the private band runtime. setActive allocates the
 * channel copies and builds the runtime through HostReadyRuntime::configureStopped, and the
 * processing switch starts or stops it. process checks the bus shape, reads every parameter change
 * through EventPreflight (which applies them in order under the mode rule before any audio is
 * made), copies the host channels, then cuts the block at each event offset and hands each piece
 * to runSegment. runSegment begins the engines with that segment's plain values and renders frame
 * by frame through sample(), or in 64-frame stretches through splitRun. Peaks gathered along the
 * way are committed at the end; a failure writes the dry input to the output and invalidates the
 * peaks.
 */
#include "lattis/processor/private/process_adapter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "foundation/denormals.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_private {

namespace {

using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;

// Switch parameters count as on from their midpoint of 0.5.
bool on(float plain) noexcept { return plain >= 0.5f; }
// NaN and infinities fail isfinite, so a normalized value must be a real number in 0..1.
bool unit(double v) noexcept { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

// The mode rule on plain values; with requestedMode 1 the engine and LIVE
// switches count as 0.
bool modeRule(const Values& p, std::int32_t requestedMode, std::int32_t heldMode) noexcept {
    // A SYNC request holds the engine and LIVE switches at off. Example: held KICK needs engine
    // on, LIVE off and kick behavior on; held LIVE needs only LIVE on.
    const bool held = requestedMode == kSyncBands;
    const float engine = held ? 0.0f : p[kModeIndex];
    const float live = held ? 0.0f : p[kLiveDuckingIndex];
    switch (heldMode) {
        case kFullBand: return true;
        case kSyncBands: return !on(engine) && !on(live);
        case kKickBands: return on(engine) && !on(live) && on(p[kKickBehaviorIndex]);
        case kLiveBands: return on(live);
        default: return false;
    }
}

bool allFinite(const Values& p) noexcept {
    return std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

bool admissiblePlain(const Values& plain, std::int32_t requestedMode, std::int32_t heldMode) noexcept {
    return allFinite(plain) && modeRule(plain, requestedMode, heldMode);
}

// Each set call is stored before the results are or-ed, so all three switches are written even
// when the first one already changed.
bool conformToHeldMode(Values& normalized, std::int32_t heldMode) noexcept {
    auto set = [&](int index, float plain) {
        const float v = Parameters::normalized(index, plain);
        const bool changed = normalized[static_cast<std::size_t>(index)] != v;
        normalized[static_cast<std::size_t>(index)] = v;
        return changed;
    };
    switch (heldMode) {
        case kKickBands: {
            const bool engine = set(kModeIndex, 1.0f);
            const bool behavior = set(kKickBehaviorIndex, 1.0f);
            const bool live = set(kLiveDuckingIndex, 0.0f);
            return engine || behavior || live;
        }
        case kLiveBands: return set(kLiveDuckingIndex, 1.0f);
        default: return false;
    }
}

// --- EventPreflight ----------------------------------------------------------

bool EventPreflight::read(IParameterChanges* changes, std::int32_t numSamples, const Values& current,
                          std::int32_t requestedMode, std::int32_t heldMode,
                          vask::lattislab::PhysicalMemo* memo) noexcept {
    // Cleared first, so a refused read leaves no partial events or values.
    events.count = 0;
    values = Values{};
    if (numSamples < 0) return false;
    try {
        if (changes) {
            const int32 queues = changes->getParameterCount();
            // The cast makes a negative count huge, so one comparison refuses both a negative
            // count and too many queues.
            if (static_cast<std::uint32_t>(queues) > static_cast<std::uint32_t>(kMaxQueues)) return false;
            for (int32 q = 0; q < queues; ++q) {
                IParamValueQueue* queue = changes->getParameterData(q);
                // A missing queue or an id with no model index is skipped, not refused.
                if (!queue) continue;
                const int index = HostParameters::modelIndexOf(queue->getParameterId());
                if (index < 0) continue;
                const int32 points = queue->getPointCount();
                // The point count is checked against the room left before any point is read.
                if (points < 0 || static_cast<std::uint64_t>(points) > kMaxEvents - events.count) return false;
                for (int32 j = 0; j < points; ++j) {
                    int32 offset = 0;
                    ParamValue value = 0.0;
                    if (queue->getPoint(j, offset, value) != kResultOk) return false;
                    // The host value must be in 0..1 before it is cleaned, and the cleaned value
                    // is checked again below.
                    if (!unit(value)) return false;
                    const float v = Parameters::clean(index, static_cast<float>(value));
                    // An offset may equal numSamples, which only affects values from the block's
                    // end onward.
                    if (events.count >= kMaxEvents || offset < 0 || offset > numSamples || !unit(v)) return false;
                    vask::core::appendEvent(events, offset, index, v);
                }
            }
        }
    } catch (...) {
        return false;
    }
    // process takes the events in this order, cutting a segment at each offset.
    events.sort();

    Values working = current;
    for (float v : working)
        if (!unit(v)) return false;
    // Plain values kept in step with `working`, one conversion per change.
    Values plain = memo ? memo->physical(working) : Parameters::physical(working);
    // The starting values must pass the mode rule before any event is applied.
    if (!admissiblePlain(plain, requestedMode, heldMode)) return false;
    for (std::uint64_t e = 0; e < events.count; ++e) {
        const auto& event = events.events[static_cast<std::size_t>(e)];
        const auto i = static_cast<std::size_t>(event.index);
        working[i] = event.value;
        plain[i] = Parameters::plain(event.index, event.value);
        // The rule is checked after every single change, so a passing state reached through a
        // failing one still refuses the block.
        if (!std::isfinite(plain[i]) || !modeRule(plain, requestedMode, heldMode)) return false;
    }
    // Values change only on success.
    values = working;
    return true;
}

// --- ProcessAdapter -----------------------------------------------------------

struct ProcessAdapter::Block {
    ProcessData& data;
    // Normalized values of the current segment, advanced as each event is passed.
    Values working;
    const vask::lattislab::Transport& transport;
    BlockPeaks::Summary summary{};
    std::int32_t ch = 2;
    bool mainIn = false;
    bool mainOut = false;
    bool ok = true;
};

bool ProcessAdapter::setActive(bool turnOn) noexcept {
    // Switching activation is refused while processing runs or before preparation.
    if (processing.load() || !prepared) return false;
    if (turnOn && !active.load()) {
        std::array<std::vector<float>, 2> nextInput, nextKey;
        try {
            // The copies are built in temporaries and swapped in only after the runtime is built,
            // so a failed activation keeps the old buffers and runtime. A negative maxBlock gives
            // empty buffers.
            const auto n = static_cast<std::size_t>(std::max<std::int32_t>(maxBlock, 0));
            for (auto& b : nextInput) b.assign(n, 0.0f);
            for (auto& b : nextKey) b.assign(n, 0.0f);
        } catch (...) {
            return false;
        }
        if (!holder.configureStopped(requested, sampleRate)) return false;
        input.swap(nextInput);
        key.swap(nextKey);
    }
    active.store(turnOn);
    return true;
}

bool ProcessAdapter::startProcessing() noexcept {
    // The processing flag is set only once the runtime has started.
    if (!holder.startProcessing()) return false;
    processing.store(true);
    return true;
}

void ProcessAdapter::stopProcessing() noexcept {
    holder.stopProcessing();
    processing.store(false);
}

bool ProcessAdapter::process(ProcessData& data, Values& values, const vask::lattislab::Transport& transport,
                             bool mainIn, bool mainOut, bool keyIn, const std::array<float, 3>* depths) noexcept {
    // Cleared on every call; only writeDry sets it.
    dryWritten_ = false;
    if (!active.load(std::memory_order_acquire) || !processing.load(std::memory_order_acquire)) return false;
    // Limiting frames to maxBlock keeps every index within the copies made by setActive.
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0 || data.numSamples > maxBlock) return false;
    const std::int32_t n = data.numSamples;

    EventPreflight preflight;
    // The whole preflight runs before any audio, so a refused block leaves both the output and
    // `values` untouched.
    if (!preflight.read(data.inputParameterChanges, n, values, requested.mode, holder.settings.mode, &blockPlain_))
        return false;
    if (n == 0) {
        values = preflight.values;
        return true;
    }

    // Bus shape.
    if (data.numInputs > 2 || data.numOutputs > 1) return false;
    // The key is used only when asked for and a second input bus exists.
    const bool keyUsed = keyIn && data.numInputs == 2;
    if (keyUsed && !data.inputs) return false;
    // With neither main bus, ch stays 2, no channel pointer is checked, and the copies below are
    // zeros.
    std::int32_t ch = 2;
    if (mainOut) {
        if (data.numOutputs != 1 || !data.outputs) return false;
        ch = data.outputs[0].numChannels;
        if (ch != 1 && ch != 2) return false;
        // With an output bus, the main input must have the output's channel count.
        if (mainIn && (data.numInputs < 1 || !data.inputs || data.inputs[0].numChannels != ch ||
                       !data.inputs[0].channelBuffers32))
            return false;
        if (!data.outputs[0].channelBuffers32) return false;
    } else if (mainIn) {
        if (data.numInputs < 1 || !data.inputs) return false;
        ch = data.inputs[0].numChannels;
        if ((ch != 1 && ch != 2) || !data.inputs[0].channelBuffers32) return false;
    }
    std::int32_t keyCh = 0;
    if (keyUsed) {
        keyCh = data.inputs[1].numChannels;
        if ((keyCh != 1 && keyCh != 2) || !data.inputs[1].channelBuffers32) return false;
    }
    for (std::int32_t c = 0; c < ch; ++c) {
        if (mainIn && !data.inputs[0].channelBuffers32[c]) return false;
        if (mainOut && !data.outputs[0].channelBuffers32[c]) return false;
    }
    for (std::int32_t c = 0; c < keyCh; ++c)
        if (!data.inputs[1].channelBuffers32[c]) return false;

    // Active depth of the three running SYNC bands.
    if (depths) {
        // A new depth is taken only by a running, started split SYNC runtime whose engine choice
        // is still open or SYNC, with each depth in 0..36.
        if (!holder.running.load(std::memory_order_acquire)) return false;
        FixedRuntime* r = holder.runtime.get();
        if (!r || holder.settings.mode != kSyncBands || !r->started.load(std::memory_order_relaxed) || !r->split ||
            r->engineSelection.load(std::memory_order_relaxed) > 0)
            return false;
        for (float d : *depths)
            if (!std::isfinite(d) || d < 0.0f || d > 36.0f) return false;
        r->depth = *depths;
        // Both flags go false so that no frame runs until runSegment has begun the engines again
        // with the new depth.
        r->segmentBegun.store(false, std::memory_order_relaxed);
        holder.settings.sync.depth = *depths;
        holder.segmentOk.store(false, std::memory_order_relaxed);
    }

    // Channel copies: the host's output may alias its input.
    const auto count = static_cast<std::size_t>(n);
    // Both slots are always filled, zeros for a missing channel, so the runtime always reads
    // defined stereo main and key input.
    for (std::size_t s = 0; s < 2; ++s) {
        float* in = input[s].data();
        float* k = key[s].data();
        if (mainIn && static_cast<std::int32_t>(s) < ch)
            std::copy_n(data.inputs[0].channelBuffers32[s], count, in);
        else
            std::fill_n(in, count, 0.0f);
        if (keyUsed && static_cast<std::int32_t>(s) < keyCh)
            std::copy_n(data.inputs[1].channelBuffers32[s], count, k);
        else
            std::fill_n(k, count, 0.0f);
    }

    // Denormals are flushed for the rest of this call.
    vask::core::ScopedFlushDenormals flush;
    Block block{data, values, transport};
    block.ch = ch;
    block.mainIn = mainIn;
    block.mainOut = mainOut;
    block.summary.values[0] = 1.0f;
    block.summary.values[1] = static_cast<float>(sampleRate);
    block.summary.values[2] = static_cast<float>(n);
    block.summary.values[3] = static_cast<float>(ch);
    block.summary.values[8] = mainIn ? 1.0f : 0.0f;
    block.summary.values[9] = mainOut ? 1.0f : 0.0f;
    block.summary.values[11] = static_cast<float>(requested.mode);

    // Each event takes effect from its own offset. Events at 0 and 32 in 64 frames: runSegment(0,
    // 0) does nothing, then frames 0..31 run with the first event, and 32..63 with both.
    std::int32_t start = 0;
    for (std::uint64_t e = 0; e < preflight.events.count; ++e) {
        const auto& event = preflight.events.events[static_cast<std::size_t>(e)];
        if (!runSegment(block, start, event.sampleOffset)) {
            // Frames already written by earlier segments are overwritten with the dry input.
            writeDry(block);
            return false;
        }
        start = event.sampleOffset;
        block.working[static_cast<std::size_t>(event.index)] = event.value;
    }
    if (!runSegment(block, start, n)) {
        writeDry(block);
        return false;
    }

    // Values are handed back only when every segment succeeded.
    values = preflight.values;
    if (mainOut) data.outputs[0].silenceFlags = 0;
    peaks.commit(block.summary);
    return true;
}

bool ProcessAdapter::runSegment(Block& block, std::int32_t start, std::int32_t end) noexcept {
    // An empty segment leaves the runtime flags as they are.
    if (start == end) return true;
    const auto fail = [&] {
        block.ok = false;
        peaks.invalidate();
        return false;
    };

    // Both the engine choice and the mode rule are worked out on the segment's plain values.
    Values q = segmentPlain_.physical(block.working);
    if (requested.mode == kSyncBands) {
        q[kModeIndex] = 0.0f;
        q[kLiveDuckingIndex] = 0.0f;
    }
    // Cleared before the checks, so a failed segment leaves it false and stillRunning stops any
    // later frame.
    holder.segmentOk.store(false, std::memory_order_relaxed);
    if (!holder.running.load(std::memory_order_acquire)) return fail();
    FixedRuntime* r = holder.runtime.get();
    if (!r || !modeRule(q, requested.mode, holder.settings.mode)) return fail();
    r->segmentBegun.store(false, std::memory_order_relaxed);
    if (!r->started.load(std::memory_order_relaxed) || !allFinite(q)) return fail();

    if (!r->split) {
        r->engines[0].beginSegment(q, block.transport);
    } else {
        // In the split runtime, engine on with LIVE off is refused unless kick behavior is on.
        if (on(q[kModeIndex]) && !on(q[kLiveDuckingIndex]) && !on(q[kKickBehaviorIndex])) return fail();
        // LIVE on gives 2, else engine on gives 1, else 0.
        const std::int32_t selection = on(q[kLiveDuckingIndex]) ? 2 : on(q[kModeIndex]) ? 1 : 0;
        const std::int32_t selected = r->engineSelection.load(std::memory_order_relaxed);
        // The first segment fixes the engine choice; a later segment wanting another refuses until
        // startProcessing opens the choice again.
        if (selected >= 0 && selected != selection) return fail();
        r->engineSelection.store(selection, std::memory_order_relaxed);
        r->engines[0].beginSegment(q, block.transport);
        for (std::size_t b = 0; b < 3; ++b) {
            // Each band engine gets the band's depth and live depth, and its installed curve over
            // the curve parameters.
            Values band = q;
            band[kDepthIndex] = r->depth[b];
            band[kLiveDepthIndex] = r->liveDepth[b];
            if (r->curveInstalled[b])
                std::copy(r->curves[b].begin(), r->curves[b].end(), band.begin() + kFirstCurveIndex);
            r->engines[b + 1].beginSegment(band, block.transport);
        }
    }
    r->segmentBegun.store(true, std::memory_order_relaxed);
    holder.segmentOk.store(true, std::memory_order_relaxed);

    ProcessData& data = block.data;
    auto& peak = block.summary.values;
    // Relaxed loads are enough here: a stale value only stops the segment a frame later.
    const auto stillRunning = [&] {
        return holder.running.load(std::memory_order_relaxed) && holder.segmentOk.load(std::memory_order_relaxed) &&
               holder.runtime.get();
    };
    // Peaks and output of frame k.
    const auto emit = [&](std::int32_t k, float left, float right) {
        // Peaks keep only finite values; a non-finite one sets bit l for input channel l and bit 2
        // + l for output channel l, so a non-finite right output sets 4 << 1 = 8.
        const auto i = static_cast<std::size_t>(k);
        const float outputs[2] = {left, right};
        for (std::int32_t l = 0; l < block.ch; ++l) {
            const auto c = static_cast<std::size_t>(l);
            if (block.mainIn) {
                const float a = std::fabs(input[c][i]);
                if (std::isfinite(a))
                    peak[4 + c] = std::max(peak[4 + c], a);
                else
                    peak[10] = static_cast<float>(static_cast<int>(peak[10]) | (1 << l));
            }
            if (block.mainOut) {
                const float a = std::fabs(outputs[c]);
                if (std::isfinite(a))
                    peak[6 + c] = std::max(peak[6 + c], a);
                else
                    peak[10] = static_cast<float>(static_cast<int>(peak[10]) | (4 << l));
                // The output buffer is written only with an output bus; peaks are gathered either
                // way.
                data.outputs[0].channelBuffers32[l][k] = outputs[c];
            }
        }
    };

    if (r->split) {
        // The split a stretch at a time; the running switches are tested
        // again before each frame goes out, as below.
        constexpr std::int32_t kStretch = 64;
        // One stretch of left and right output on the stack; a segment of 150 frames runs as 64,
        // 64 and 22.
        float outs[2][kStretch];
        for (std::int32_t first = start; first < end; first += kStretch) {
            const std::int32_t n = std::min(kStretch, end - first);
            const auto at = static_cast<std::size_t>(first);
            // The copies are read from offset `at`, and `first` is the sample index splitRun
            // needs.
            if (!r->splitRun(&input[0][at], &input[1][at], &key[0][at], &key[1][at], first, n, outs[0], outs[1]))
                return fail();
            for (std::int32_t j = 0; j < n; ++j) {
                // The stretch is already computed, but each frame is checked before it goes out.
                if (!stillRunning()) return fail();
                emit(first + j, outs[0][j], outs[1][j]);
            }
        }
        return true;
    }
    for (std::int32_t k = start; k < end; ++k) {
        // The pointer is read again each frame, and stillRunning confirms it is not null.
        r = holder.runtime.get();
        if (!stillRunning()) return fail();
        const auto i = static_cast<std::size_t>(k);
        FixedRuntime::Output out;
        if (!r->sample(input[0][i], input[1][i], key[0][i], key[1][i], k, out)) return fail();
        emit(k, out.left, out.right);
    }
    return true;
}

// A block refused after its channels were copied: the whole block's dry
// input (from the copies, since the output may alias the input).
void ProcessAdapter::writeDry(Block& block) noexcept {
    // The whole block is written from frame 0, however far processing got, for the main channels
    // only.
    if (block.mainOut) {
        const auto count = static_cast<std::size_t>(block.data.numSamples);
        for (std::int32_t l = 0; l < block.ch; ++l)
            std::copy_n(input[static_cast<std::size_t>(l)].data(), count, block.data.outputs[0].channelBuffers32[l]);
        block.data.outputs[0].silenceFlags = 0;
    }
    // Set even without an output bus.
    dryWritten_ = true;
}

}  // namespace lattis_private
