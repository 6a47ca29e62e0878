/*
 * Walks PNG chunks and JPEG marker segments without decoding any pixels, to collect the size and
 * the facts decodeImage rules on: animation, multiple pictures, an embedded colour profile and the
 * EXIF orientation. Both walkers stop at the first problem and record an error in HeaderInfo. Both
 * hand EXIF data to readExifOrientation, which searches the first TIFF directory for the
 * orientation tag. Each read is preceded by a length check.
 */
#include "platform/image_metadata.h"

#include <cstring>

namespace vask::platform::detail {

namespace {

std::uint32_t be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool chunkIs(const std::uint8_t* type, const char* name) noexcept { return std::memcmp(type, name, 4) == 0; }

bool startsWith(std::span<const std::uint8_t> data, const char* prefix, std::size_t n) noexcept {
    return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

}  // namespace

// Returns false only for a malformed TIFF header or directory; a well-formed one without the tag
// returns true, with present false and upright true.
bool readExifOrientation(std::span<const std::uint8_t> tiff, bool& present, bool& upright) noexcept {
    present = false;
    upright = true;
    if (tiff.size() < 8) return false;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return false;
    auto u16 = [&](std::size_t at) -> std::uint16_t {
        return little ? static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8)) : be16(&tiff[at]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(tiff[at]) | (std::uint32_t(tiff[at + 1]) << 8) | (std::uint32_t(tiff[at + 2]) << 16) |
                            (std::uint32_t(tiff[at + 3]) << 24)
                      : be32(&tiff[at]);
    };
    if (u16(2) != 42) return false;
    const std::uint32_t ifd = u32(4);
    // The directory offset must leave room for its two-byte entry count, and at least 8 keeps it
    // after the header.
    if (ifd < 8 || ifd > tiff.size() - 2) return false;
    const std::uint32_t count = u16(ifd);
    // The check is made in 64 bits before any entry is read: a directory at 8 with 3 entries needs
    // 8 + 2 + 36 = 46 bytes.
    if (static_cast<std::uint64_t>(ifd) + 2 + static_cast<std::uint64_t>(count) * 12 > tiff.size()) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + static_cast<std::size_t>(i) * 12;
        // Tag 274 is the EXIF orientation; only the first directory is searched.
        if (u16(entry) != 274) continue;
        present = true;
        const std::uint16_t type = u16(entry + 2);
        const std::uint32_t n = u32(entry + 4);
        // Upright only when the value is a single SHORT (type 3) held inline in the entry and
        // equal to 1; any other type, count or value counts as rotated.
        upright = type == 3 && n == 1 && u16(entry + 8) == 1;
        return true;
    }
    return true;
}

HeaderInfo walkPng(std::span<const std::uint8_t> bytes) noexcept {
    HeaderInfo info;
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0) {
        info.error = DecodeError::UnknownFormat;
        return info;
    }
    std::size_t offset = 8;
    bool first = true;
    for (;;) {
        const std::size_t left = bytes.size() - offset;
        // A chunk needs 12 bytes besides its body: length, type and CRC, four bytes each.
        if (left < 12) {
            info.error = DecodeError::Truncated;
            return info;
        }
        const std::uint32_t length = be32(&bytes[offset]);
        if (length > left - 12) {
            info.error = DecodeError::Truncated;
            return info;
        }
        const std::uint8_t* type = &bytes[offset + 4];
        std::span<const std::uint8_t> body(&bytes[offset + 8], length);
        if (first) {
            // The first chunk must be IHDR with its fixed 13-byte body, whose first eight bytes
            // are the width and height.
            if (!chunkIs(type, "IHDR") || length != 13) {
                info.error = DecodeError::Corrupt;
                return info;
            }
            info.width = be32(body.data());
            info.height = be32(body.data() + 4);
            first = false;
        } else if (chunkIs(type, "IEND")) {
            // Reaching IEND is the only way the walk succeeds; bytes after it are not looked at.
            return info;
        } else if (chunkIs(type, "acTL")) {
            info.animated = true;
            info.error = DecodeError::Animated;
            return info;
        } else if (chunkIs(type, "iCCP")) {
            info.hasColourProfile = true;
        } else if (chunkIs(type, "eXIf")) {
            // Some writers keep the "Exif\0\0" prefix of the JPEG segment.
            std::span<const std::uint8_t> tiff = startsWith(body, "Exif\0\0", 6) ? body.subspan(6) : body;
            bool present = false, upright = true;
            if (!readExifOrientation(tiff, present, upright)) {
                info.error = DecodeError::Corrupt;
                return info;
            }
            // Several eXIf chunks combine: any orientation tag counts, and the image is upright
            // only if every one says so.
            info.hasOrientation = info.hasOrientation || present;
            info.orientationUpright = info.orientationUpright && upright;
        }
        // Example: after the signature, a 13-byte IHDR moves offset from 8 to 33.
        offset += static_cast<std::size_t>(length) + 12;
    }
}

HeaderInfo walkJpeg(std::span<const std::uint8_t> bytes) noexcept {
    HeaderInfo info;
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
        info.error = DecodeError::UnknownFormat;
        return info;
    }
    std::size_t pos = 2;
    bool haveFrame = false;
    for (;;) {
        if (pos >= bytes.size()) {
            info.error = DecodeError::Truncated;
            return info;
        }
        if (bytes[pos] != 0xFF) {
            info.error = DecodeError::Corrupt;
            return info;
        }
        while (pos < bytes.size() && bytes[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= bytes.size()) {
            info.error = DecodeError::Truncated;
            return info;
        }
        const std::uint8_t marker = bytes[pos++];
        // A second start-of-image, or a 00 after FF, which only occurs inside scan data, is
        // Corrupt.
        if (marker == 0xD8 || marker == 0x00) {
            info.error = DecodeError::Corrupt;
            return info;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9) {  // EOI before any scan
            info.error = DecodeError::Corrupt;
            return info;
        }
        if (bytes.size() - pos < 2) {
            info.error = DecodeError::Truncated;
            return info;
        }
        // The length counts its own two bytes, so a value below 2 is impossible and the body is
        // length - 2 bytes.
        const std::uint16_t length = be16(&bytes[pos]);
        if (length < 2) {
            info.error = DecodeError::Corrupt;
            return info;
        }
        if (bytes.size() - pos < length) {
            info.error = DecodeError::Truncated;
            return info;
        }
        std::span<const std::uint8_t> body(&bytes[pos + 2], length - 2u);
        // C4, C8 and CC share the C0–CF range but are not frame headers; the others are the SOF
        // markers of the various coding processes.
        const bool isFrame = (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // Precision, height, width and component count take the first 6 bytes; a second frame
            // header is Corrupt.
            if (haveFrame || body.size() < 6) {
                info.error = DecodeError::Corrupt;
                return info;
            }
            haveFrame = true;
            info.height = be16(body.data() + 1);
            info.width = be16(body.data() + 3);
            if (info.height == 0 || info.width == 0) {
                info.error = DecodeError::Unsupported;  // height given later by a DNL marker
                return info;
            }
        } else if (marker == 0xE1 && startsWith(body, "Exif\0\0", 6)) {
            bool present = false, upright = true;
            if (!readExifOrientation(body.subspan(6), present, upright)) {
                info.error = DecodeError::Corrupt;
                return info;
            }
            info.hasOrientation = info.hasOrientation || present;
            info.orientationUpright = info.orientationUpright && upright;
        } else if (marker == 0xE2 && startsWith(body, "ICC_PROFILE\0", 12)) {
            info.hasColourProfile = true;
        } else if (marker == 0xE2 && startsWith(body, "MPF\0", 4)) {
            info.multiPicture = true;
        } else if (marker == 0xDA) {  // start of scan: the headers are done
            // Scan data follows SOS and is not walked; a scan that comes before any frame header
            // is Corrupt.
            if (!haveFrame) info.error = DecodeError::Corrupt;
            return info;
        }
        // Example: a 16-byte APP0 whose length is read at pos 4 moves pos to 20, the next FF.
        pos += length;
    }
}

}  // namespace vask::platform::detail
