#include "platform/tests/image_fixtures.h"

#include "foundation/crc32.h"
#include "platform/image_codec.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace vask::platform::fixtures {

namespace {
void put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

Bytes chunk(const char type[4], const Bytes& body) {
    Bytes out;
    put32(out, static_cast<std::uint32_t>(body.size()));
    Bytes crcInput(type, type + 4);
    crcInput.insert(crcInput.end(), body.begin(), body.end());
    out.insert(out.end(), crcInput.begin(), crcInput.end());
    put32(out, vask::core::crc32(crcInput.data(), crcInput.size()));
    return out;
}
}  // namespace

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes png(int width, int height) {
    Image image = Image::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, premultiply(x < width / 2 ? 0xFFFF0000 : 0x800000FF));
    return encodePng(image.view());
}

Bytes withPngChunk(const Bytes& png, const char type[4], const Bytes& body) {
    const std::size_t afterIhdr = 8 + 12 + 13;
    Bytes out(png.begin(), png.begin() + afterIhdr);
    const Bytes c = chunk(type, body);
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + afterIhdr, png.end());
    return out;
}

Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    const Bytes a = chunk("IHDR", ihdr), b = chunk("IEND", {});
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes exifTiff(std::uint16_t orientation, bool little, std::uint16_t type) {
    Bytes t;
    auto u16 = [&](std::uint16_t v) {
        if (little) {
            t.push_back(static_cast<std::uint8_t>(v));
            t.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
            t.push_back(static_cast<std::uint8_t>(v >> 8));
            t.push_back(static_cast<std::uint8_t>(v));
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(static_cast<std::uint16_t>(v));
            u16(static_cast<std::uint16_t>(v >> 16));
        } else {
            u16(static_cast<std::uint16_t>(v >> 16));
            u16(static_cast<std::uint16_t>(v));
        }
    };
    t.push_back(little ? 'I' : 'M');
    t.push_back(little ? 'I' : 'M');
    u16(42);
    u32(8);
    u16(1);  // one entry
    u16(274);
    u16(type);
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);  // no next IFD
    return t;
}

Bytes exifSegment(std::uint16_t orientation, bool little, std::uint16_t type) {
    Bytes out = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes t = exifTiff(orientation, little, type);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

Bytes jpeg(int width, int height, const std::vector<std::pair<int, Bytes>>& markers) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto& [marker, body] : markers) jpeg_write_marker(&cinfo, marker, body.data(), static_cast<unsigned>(body.size()));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 0x80);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace vask::platform::fixtures
