#pragma once
// Small PNG and JPEG files built in memory for the decoder tests: valid
// ones, and ones with the chunks and segments the decoder must refuse.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vask::platform::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A PNG of w x h: left half opaque red, right half half-transparent blue.
Bytes png(int width, int height);
// Inserts a chunk right after IHDR, with its CRC.
Bytes withPngChunk(const Bytes& png, const char type[4], const Bytes& body);
// A PNG that is only IHDR (declaring the size) and IEND.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height);

// A grey JPEG of w x h with extra marker segments (marker, body) after SOI.
Bytes jpeg(int width, int height, const std::vector<std::pair<int, Bytes>>& markers = {});
// "Exif\0\0" + a TIFF block whose IFD0 holds the orientation tag.
Bytes exifSegment(std::uint16_t orientation, bool littleEndian = true, std::uint16_t type = 3);
// The TIFF block alone (for PNG eXIf).
Bytes exifTiff(std::uint16_t orientation, bool littleEndian = true, std::uint16_t type = 3);
Bytes text(const std::string& s);

}  // namespace vask::platform::fixtures
