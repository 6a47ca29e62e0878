// Fuzz target of the backdrop photo decode: any bytes give either null or
// pixels a preview may show (1..2048 a side, exactly width x height x 4
// bytes, every pixel premultiplied: no colour byte above its alpha).
#include "lattis/render/photo_draft.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vask;
    platform::DecodeError why{};
    const photo_draft::SharedPixels pixels = photo_draft::decode(std::span<const std::uint8_t>(data, size), &why);
    if (!pixels) {
        if (why == platform::DecodeError::None) std::abort();
        return 0;
    }
    if (!photo_draft::usable(pixels.get()) || why != platform::DecodeError::None) std::abort();
    const std::vector<std::uint8_t>& b = pixels->bytes;
    for (std::size_t i = 0; i + 3 < b.size(); i += 4)
        if (b[i] > b[i + 3] || b[i + 1] > b[i + 3] || b[i + 2] > b[i + 3]) std::abort();
    return 0;
}
