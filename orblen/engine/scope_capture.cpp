#include "orblen/engine/scope_capture.h"

#include <algorithm>
#include <cmath>

namespace vask::orblen {

void ScopeCapture::reconfigure(double sampleRate, double cycleSeconds, bool synced, bool keyPresent) {
    const double cycleSamples = std::max(sampleRate * cycleSeconds, 1.0);
    if (configured_ && (sampleRate != sampleRate_ || synced != synced_ || keyPresent != keyPresent_)) {
        havePhase_ = fullFramePublished_ = false;
        work_.count = 0;
        work_.cycleSeconds = 0.0f;
        work_.keyAvailable = work_.cycleAligned = false;
        capturing_ = false;
        configured_ = false;
        publish();
    } else if (capturing_ && std::abs(cycleSamples - lockedCycleSamples_) > 0.005 * lockedCycleSamples_) {
        capturing_ = false;
    }
    configured_ = true;
    synced_ = synced;
    keyPresent_ = keyPresent;
    sampleRate_ = sampleRate;
    phaseStep_ = 1.0 / cycleSamples;
    cycleSamples_ = cycleSamples;
}

void ScopeCapture::trackFull(Stereo input, Stereo output, Stereo key, double phase, bool trigger) {
    if (!configured_ || !(phase >= 0.0 && phase < 1.0)) return;
    const double d = phase - lastPhase_;
    const bool wrap = havePhase_ && d < -0.5 && 2.5 * phaseStep_ > d + 1.0;
    const bool jump = !wrap && havePhase_ && (d < -0.0000001 || d > 2.5 * phaseStep_);
    const bool restart = trigger && phase <= 0.00000001;
    lastPhase_ = phase;
    havePhase_ = true;

    if ((wrap || jump || trigger) && capturing_) {
        if (work_.count >= 1) {
            if (wrap && work_.count == work_.columns) {
                work_.cycleSeconds = static_cast<float>(samplesInFrame_ / sampleRate_);
                publish();
                fullFramePublished_ = true;
            } else if (wrap) {
                if (!fullFramePublished_) publish();
            } else if (restart) {
                publish();
                fullFramePublished_ = true;
            }
        }
        capturing_ = false;
    }

    if (!capturing_) {
        const int columns = static_cast<int>(std::clamp(std::floor(cycleSamples_), 1.0, 384.0));
        if (phase >= 1.0 / columns || phase > 1.5 * phaseStep_) return;
        work_.keyAvailable = keyPresent_;
        work_.cycleAligned = synced_;
        work_.count = 0;
        work_.columns = columns;
        work_.cycleSeconds = static_cast<float>(cycleSamples_ / sampleRate_);
        samplesInFrame_ = 0;
        nextPartialAt_ = 1;
        capturing_ = true;
        lockedCycleSamples_ = cycleSamples_;
    }

    const int columns = work_.columns;
    const int i = std::min(static_cast<int>(columns * phase + 0.00000001), columns - 1);
    if (i > work_.count || i < work_.count - 1) {
        capturing_ = false;
        return;
    }
    const bool first = i == work_.count;
    ScopePoint& pt = work_.points[static_cast<std::size_t>(i)];
    auto range = [first](Stereo v, float& lo, float& hi) {
        const float a = finiteOrZero(v.left);
        const float b = finiteOrZero(v.right);
        const float mn = std::min(a, b);
        const float mx = std::max(a, b);
        if (first) {
            lo = mn;
            hi = mx;
        } else {
            lo = std::min(lo, mn);
            hi = std::max(hi, mx);
        }
    };
    range(input, pt.inMin, pt.inMax);
    range(output, pt.outMin, pt.outMax);
    if (work_.keyAvailable)
        range(key, pt.keyMin, pt.keyMax);
    else if (first)
        pt.keyMin = pt.keyMax = 0.0f;
    if (first) ++work_.count;

    ++samplesInFrame_;
    if (!fullFramePublished_ && samplesInFrame_ >= nextPartialAt_) {
        publish();
        nextPartialAt_ += std::max(static_cast<std::int32_t>(sampleRate_ / 30.0), 1);
    }
}

void ScopeCapture::publish() {
    ScopeFrame& slot = slots_[writerSlot_];
    slot.count = work_.count;
    slot.columns = work_.columns;
    slot.cycleSeconds = work_.cycleSeconds;
    slot.keyAvailable = work_.keyAvailable;
    slot.cycleAligned = work_.cycleAligned;
    const int n = std::clamp(work_.count, 0, ScopeFrame::kMaxColumns);
    std::copy_n(work_.points.begin(), n, slot.points.begin());
    writerSlot_ = (shared_.exchange(writerSlot_ | 4u, std::memory_order_acq_rel)) & 3u;
}

void ScopeCapture::resetCapture() {
    configured_ = havePhase_ = fullFramePublished_ = capturing_ = false;
    work_.count = 0;
    work_.cycleSeconds = 0.0f;
    work_.keyAvailable = work_.cycleAligned = false;
    publish();
}

bool ScopeCapture::takeFrame(ScopeFrame& out) {
    if ((shared_.load(std::memory_order_relaxed) & 4u) == 0) return false;
    if (readerBusy_.exchange(true, std::memory_order_acquire)) return false;
    // Only the writer moves the word now, and it always leaves bit 2 set.
    bool taken = false;
    if ((shared_.load(std::memory_order_acquire) & 4u) != 0) {
        const std::uint32_t got = shared_.exchange(readerSlot_ & 3u, std::memory_order_acq_rel);
        readerSlot_ = got & 3u;
        const ScopeFrame& f = slots_[static_cast<std::size_t>(readerSlot_)];
        out.count = f.count;
        out.columns = f.columns;
        out.cycleSeconds = f.cycleSeconds;
        out.keyAvailable = f.keyAvailable;
        out.cycleAligned = f.cycleAligned;
        std::copy_n(f.points.begin(), std::clamp(f.count, 0, ScopeFrame::kMaxColumns), out.points.begin());
        taken = true;
    }
    readerBusy_.store(false, std::memory_order_release);
    return taken;
}

}  // namespace vask::orblen
