#pragma once
// PNG and JPEG decoding, the stand-in for WIC and GDI+ image loading, with
// the checks a photo chosen by the user must pass: a byte limit, the format
// found by content, one frame only (animated PNG and multi-picture JPEG are
// refused), side and pixel limits checked before any pixel is allocated, an
// EXIF orientation that must be upright when present, and no embedded
// colour profile. Output is premultiplied ARGB (image.h). libpng and
// libjpeg-turbo do the decoding; truncated and corrupt data is refused,
// never shown half-decoded.
#include "platform/image.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vask::platform {

enum class ImageFormat { Unknown, Png, Jpeg };

enum class DecodeError {
    None,
    Empty,
    TooManyBytes,
    UnknownFormat,
    Truncated,
    Corrupt,
    Animated,        // an animated PNG (acTL chunk)
    MultipleFrames,  // a multi-picture JPEG (MPF segment)
    SideTooLarge,
    TooManyPixels,
    ColourProfile,   // an embedded ICC profile (PNG iCCP, JPEG APP2 ICC_PROFILE)
    Rotated,         // an EXIF orientation other than 1
    Unsupported,     // a valid file this decoder does not handle (CMYK JPEG, ...)
    OutOfMemory,
};

const char* describe(DecodeError error) noexcept;

struct DecodeRules {
    std::size_t maxBytes = 16u << 20;   // 16,777,216
    std::uint32_t maxSide = 8192;
    std::uint64_t maxPixels = 16000000;
    bool refuseColourProfile = true;
    bool refuseRotated = true;

    // A photo chosen by the user (the backdrop photo preview).
    static DecodeRules untrustedPhoto() { return {}; }
    // Artwork compiled into the module: same safety limits, profiles and
    // orientation tags are not looked at.
    static DecodeRules artwork() {
        DecodeRules r;
        r.refuseColourProfile = false;
        r.refuseRotated = false;
        return r;
    }
};

struct DecodeResult {
    Image image;
    ImageFormat format = ImageFormat::Unknown;
    DecodeError error = DecodeError::Empty;
    bool ok() const noexcept { return error == DecodeError::None; }
};

// The format by content: PNG needs its signature and a chunk walk that
// reaches IEND; JPEG begins FF D8 FF.
ImageFormat sniffImageFormat(std::span<const std::uint8_t> bytes) noexcept;

DecodeResult decodeImage(std::span<const std::uint8_t> bytes, const DecodeRules& rules);

// Artwork compiled into the module (vask_embed_resources): an empty image
// when the bytes do not decode.
Image decodeArtwork(const unsigned char* bytes, unsigned long size);

// PNG bytes of the view (RGBA, not premultiplied); empty on failure.
std::vector<std::uint8_t> encodePng(const ImageView& image);
// Writes them to path (relative to the working folder or absolute) through
// atomicReplace: a failed write leaves the file that was there whole.
bool savePng(const ImageView& image, const std::string& path);

}  // namespace vask::platform
