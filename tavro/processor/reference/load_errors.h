#pragma once
// What a reference-track load reports, and how a long load is told to stop.
#include <cstdint>

namespace tavro::vst3 {

// Load error codes as the telemetry reports them ("reference-status" failed).
enum LoadError : std::int32_t {
    kLoadOk = 0,
    kLoadCannotOpen = 1,   // cannot be opened, empty path, negative size
    kLoadReadFailed = 2,   // a read failed or the file ends early
    kLoadMalformed = 3,    // malformed RIFF/WAVE structure or format chunk
    kLoadUnsupported = 4,  // not RIFF/WAVE, or an encoding we do not decode
    kLoadBadSample = 5,    // non-finite, above 2^40, or low bits set below the valid bits
    kLoadBadRate = 6,      // the file's or the processor's sample rate is unsupported
    kLoadTooLarge = 7,     // file, chunk or frame limits, or no free hand-over slot
    kLoadStopped = -1,     // abandoned between pieces (never reported)
};

// The largest sample magnitude a reference track may hold (2^40), and the
// sample rates (of a file and of the processor) a reference works at.
inline constexpr double kLargestReferenceSample = 1099511627776.0;
constexpr bool referenceRateSupported(double rate) noexcept { return rate >= 8000.0 && rate <= 384000.0; }

// Asked between the pieces of a long load; true abandons it.
struct StopCheck {
    bool (*stopped)(const void* context) noexcept = nullptr;
    const void* context = nullptr;
    bool operator()() const noexcept { return stopped && stopped(context); }
};

}  // namespace tavro::vst3
