#include "tavro/processor/state_stream.h"

#include "foundation/host_calls.h"

#include <limits>

namespace tavro::vst3 {

namespace {
constexpr std::size_t kMaxCall = static_cast<std::size_t>(std::numeric_limits<Steinberg::int32>::max());
}

bool readExactly(Steinberg::IBStream* stream, std::uint8_t* buffer, std::size_t n) noexcept {
    if (!stream) return false;
    while (n > 0) {
        const auto ask = static_cast<Steinberg::int32>(n < kMaxCall ? n : kMaxCall);
        Steinberg::int32 got = 0;
        if (vask::foundation::readHostStream(stream, buffer, ask, &got) != Steinberg::kResultOk || got < 1 || got > ask) return false;
        buffer += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeExactly(Steinberg::IBStream* stream, const std::uint8_t* buffer, std::size_t n) noexcept {
    if (!stream) return false;
    while (n > 0) {
        const auto ask = static_cast<Steinberg::int32>(n < kMaxCall ? n : kMaxCall);
        Steinberg::int32 put = 0;
        if (vask::foundation::writeHostStream(stream, buffer, ask, &put) != Steinberg::kResultOk || put < 1 || put > ask)
            return false;
        buffer += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace tavro::vst3
