#pragma once
// Header walks that run before any decoding: the PNG chunk list and the JPEG
// marker segments, and the EXIF orientation tag inside either. They read
// only what lies inside the given bytes.
#include "platform/image_codec.h"

#include <cstdint>
#include <span>

namespace vask::platform::detail {

struct HeaderInfo {
    DecodeError error = DecodeError::None;  // a structural refusal found by the walk
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hasColourProfile = false;
    bool animated = false;
    bool multiPicture = false;
    bool hasOrientation = false;
    bool orientationUpright = true;  // an orientation tag that is SHORT, count 1, value 1
};

HeaderInfo walkPng(std::span<const std::uint8_t> bytes) noexcept;
HeaderInfo walkJpeg(std::span<const std::uint8_t> bytes) noexcept;

// Reads tag 274 of IFD0 of a TIFF structure (the body of an EXIF block).
// Returns false when the structure is malformed.
bool readExifOrientation(std::span<const std::uint8_t> tiff, bool& present, bool& upright) noexcept;

}  // namespace vask::platform::detail
