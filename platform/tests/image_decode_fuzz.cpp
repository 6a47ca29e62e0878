// Fuzz target of the image decoders: any bytes give either a refusal or an
// image inside the limits of the rules.
#include "platform/image_codec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vask::platform;
    const DecodeRules rules = DecodeRules::untrustedPhoto();
    const DecodeResult result = decodeImage(std::span<const std::uint8_t>(data, size), rules);
    if (result.ok()) {
        const Image& image = result.image;
        if (!image.valid() || static_cast<std::uint32_t>(image.width()) > rules.maxSide ||
            static_cast<std::uint32_t>(image.height()) > rules.maxSide ||
            static_cast<std::uint64_t>(image.width()) * image.height() > rules.maxPixels)
            std::abort();
    } else if (result.image.valid()) {
        std::abort();
    }
    return 0;
}
