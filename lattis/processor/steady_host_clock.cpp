#include "lattis/processor/steady_host_clock.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/host_position.h"

namespace lattismodule {

using Steinberg::Vst::ProcessContext;
using vask::foundation::HostPosition;

ProcessContext SteadyHostClock::steady(const ProcessContext& host, std::int32_t numSamples) noexcept {
    ProcessContext out = host;
    constexpr std::uint32_t kNeeded =
        ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    const bool usable = (host.state & kNeeded) == kNeeded && std::isfinite(host.tempo) && host.tempo > 0.0 &&
                        std::isfinite(host.sampleRate) && host.sampleRate > 0.0 &&
                        std::isfinite(host.projectTimeMusic);
    if (numSamples < 1) return out;  // no audio: nothing moves
    if (usable && running_ && host.tempo == tempo_ && host.sampleRate == sampleRate_ &&
        host.timeSigNumerator == numerator_ && host.timeSigDenominator == denominator_) {
        const bool exact = host.projectTimeSamples == expectedSamples_ &&
                           std::fabs(host.projectTimeMusic - expectedMusic_) <= HostPosition::kExactQuarterNotes;
        const double sampleDistance =
            std::fabs(static_cast<double>(host.projectTimeSamples) - static_cast<double>(expectedSamples_));
        if (!exact && HostPosition::continues(host.projectTimeMusic, expectedMusic_, host.tempo, host.sampleRate) &&
            sampleDistance <= HostPosition::toleranceSamples(host.tempo, host.sampleRate)) {
            out.projectTimeMusic = expectedMusic_;
            out.projectTimeSamples = expectedSamples_;
            if ((host.state & ProcessContext::kBarPositionValid) && host.timeSigDenominator > 0) {
                const double bar = 4.0 * host.timeSigNumerator / host.timeSigDenominator;
                out.barPositionMusic = HostPosition::barStartAt(expectedMusic_, host.barPositionMusic, bar);
            }
        }
    }
    running_ = usable && out.projectTimeSamples <= std::numeric_limits<std::int64_t>::max() - numSamples;
    if (running_) {
        expectedSamples_ = out.projectTimeSamples + numSamples;
        expectedMusic_ = out.projectTimeMusic + numSamples * host.tempo / (60.0 * host.sampleRate);
        tempo_ = host.tempo;
        sampleRate_ = host.sampleRate;
        numerator_ = host.timeSigNumerator;
        denominator_ = host.timeSigDenominator;
    }
    return out;
}

}  // namespace lattismodule
