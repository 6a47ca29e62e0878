/*
 * Turns PNG and JPEG bytes into premultiplied images, and premultiplied images back into PNG bytes
 * or files. decodeImage checks the byte count, picks the format from the leading bytes, walks the
 * headers without decoding and applies checkHeader against the rules. Only then does it allocate
 * the image and let libpng or libjpeg-turbo fill its rows in place. Library failures come back
 * through longjmp to a setjmp in readPngRows, readJpegRows or encodePng, which free the library
 * state and return an error. The decoders move the image into the result only on success.
 */
#include "platform/image_codec.h"

#include "platform/files.h"
#include "platform/image_metadata.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace vask::platform {

namespace {

DecodeError checkHeader(const detail::HeaderInfo& info, const DecodeRules& rules) {
    if (info.error != DecodeError::None) return info.error;
    if (info.multiPicture) return DecodeError::MultipleFrames;
    if (info.width == 0 || info.height == 0) return DecodeError::Corrupt;
    // Capping by kMaxImageSide as well keeps every accepted side within what Image::create
    // accepts.
    const std::uint32_t sideLimit = std::min<std::uint32_t>(rules.maxSide, kMaxImageSide);
    if (info.width > sideLimit || info.height > sideLimit) return DecodeError::SideTooLarge;
    // The product is taken in 64 bits: 8192 x 8192 = 67,108,864 passes the side test yet exceeds
    // the default 16,000,000.
    if (static_cast<std::uint64_t>(info.width) * info.height > rules.maxPixels) return DecodeError::TooManyPixels;
    if (rules.refuseColourProfile && info.hasColourProfile) return DecodeError::ColourProfile;
    if (rules.refuseRotated && info.hasOrientation && !info.orientationUpright) return DecodeError::Rotated;
    return DecodeError::None;
}

void premultiplyRow(std::uint32_t* row, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = row[x];
        const std::uint32_t a = p >> 24;
        // Pixels with alpha 255 are left as decoded.
        if (a == 255) continue;
        row[x] = premultiply(p);
    }
}

// ---- PNG ----

struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

struct PngFailure {
    std::jmp_buf jump;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Comparing count with the bytes left, rather than offset + count with size, cannot overflow;
    // a short read becomes a libpng error and so a Corrupt result.
    if (count > src->size - src->offset) png_error(png, "truncated");
    std::memcpy(out, src->data + src->offset, count);
    src->offset += count;
}

[[noreturn]] void pngError(png_structp png, png_const_charp) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    // libpng needs its error function not to return; this jumps back to the setjmp in readPngRows.
    std::longjmp(failure->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Only C state lives in the frame that calls setjmp.
DecodeError readPngRows(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height, png_bytep* rows) {
    PngFailure failure;
    PngSource source{bytes.data(), bytes.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pngError, pngWarning);
    if (!png) return DecodeError::OutOfMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return DecodeError::OutOfMemory;
    }
    // setjmp returns nonzero when pngError jumps here, after which the read state is freed and the
    // file counts as Corrupt.
    if (setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return DecodeError::Corrupt;
    }
    png_set_read_fn(png, &source, pngRead);
    // libpng itself refuses an image larger than the sides the header walk checked.
    png_set_user_limits(png, width, height);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_benign_errors(png, 0);
    // Ancillary chunks that change nothing here are skipped unread
    // (profiles and orientation were judged by the header walk).
    static const png_byte kSkipped[] = "iCCP\0eXIf\0sPLT\0tEXt\0zTXt\0iTXt\0tIME\0pHYs\0sBIT\0hIST\0bKGD\0cHRM\0gAMA\0sRGB";
    // Each name is four letters and a NUL, and the literal adds the last NUL, so sizeof is 70 and
    // the count is 14.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof(kSkipped) / 5));
    png_read_info(png, info);
    // A mismatch with the walked header, which sized the image, jumps to the Corrupt path.
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) png_error(png, "size");
    const int colourType = png_get_color_type(png, info);
    // The transforms bring every colour type to 8-bit B, G, R, A bytes: palette, low bit depths
    // and tRNS are expanded, 16-bit samples cut to 8, grey copied to three channels, and an opaque
    // alpha byte added where none exists.
    png_set_expand(png);
    png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image return the deinterlaced picture for interlaced files.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Each row pointer has exactly width * 4 bytes behind it, so any other layout is refused
    // before rows are written.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "layout");
    png_read_image(png, rows);
    // Reading to the end also checks the chunks after the image data.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeError::None;
}

DecodeError decodePng(std::span<const std::uint8_t> bytes, const detail::HeaderInfo& header, Image& out) {
    Image image = Image::create(static_cast<int>(header.width), static_cast<int>(header.height));
    if (!image.valid()) return DecodeError::OutOfMemory;
    // The row pointers aim at the image's own packed rows, so libpng writes into it directly; each
    // pixels() call advances the generation.
    std::vector<png_bytep> rows(header.height);
    for (std::uint32_t y = 0; y < header.height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(image.pixels() + static_cast<std::size_t>(y) * header.width);
    const DecodeError error = readPngRows(bytes, header.width, header.height, rows.data());
    // On failure the half-filled image is dropped and out is left as it was.
    if (error != DecodeError::None) return error;
    // libpng gives straight alpha, so premultiplying happens only after the whole image is read.
    for (std::uint32_t y = 0; y < header.height; ++y)
        premultiplyRow(image.pixels() + static_cast<std::size_t>(y) * header.width, static_cast<int>(header.width));
    out = std::move(image);
    return DecodeError::None;
}

// ---- JPEG ----

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated = false;
};

[[noreturn]] void jpegError(j_common_ptr info) {
    // The cast works because manager is JpegFailure's first member and cinfo.err points at it.
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    std::longjmp(failure->jump, 1);
}

// Warnings (premature end of data, corrupt entropy data) refuse the file too.
void jpegMessage(j_common_ptr info, int level) {
    // Level -1 is a warning; levels 0 and above are traces.
    if (level >= 0) return;  // trace messages
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    // Premature end of data is reported as Truncated, and any other warning as Corrupt.
    failure->truncated = info->err->msg_code == JWRN_JPEG_EOF;
    std::longjmp(failure->jump, 1);
}

void jpegOutput(j_common_ptr) {}

// Only C state lives in the frame that calls setjmp.
DecodeError readJpegRows(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                         std::uint32_t* pixels) {
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegError;
    failure.manager.emit_message = jpegMessage;
    failure.manager.output_message = jpegOutput;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return failure.truncated ? DecodeError::Truncated : DecodeError::Corrupt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeError::Truncated;
    }
    // The sizes must agree with the header walk that sized the image.
    if (cinfo.image_width != width || cinfo.image_height != height) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeError::Corrupt;
    }
    // Only grey and three-component files are decoded; four-component (CMYK) files are
    // Unsupported.
    if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeError::Unsupported;
    }
    // JCS_EXT_BGRA, a libjpeg-turbo colour space, writes B, G, R and an alpha byte of 0xFF for
    // each pixel, so the rows match the image layout and need no premultiplying.
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return DecodeError::Unsupported;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + static_cast<std::size_t>(cinfo.output_scanline) * width);
        // Rows are read one at a time straight into the image; a call that returns no row is
        // treated as truncation.
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            return DecodeError::Truncated;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return DecodeError::None;
}

DecodeError decodeJpeg(std::span<const std::uint8_t> bytes, const detail::HeaderInfo& header, Image& out) {
    Image image = Image::create(static_cast<int>(header.width), static_cast<int>(header.height));
    if (!image.valid()) return DecodeError::OutOfMemory;
    const DecodeError error = readJpegRows(bytes, header.width, header.height, image.pixels());
    if (error != DecodeError::None) return error;
    out = std::move(image);
    return DecodeError::None;
}

// ---- PNG writing ----

struct PngSink {
    std::vector<std::uint8_t>* out;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        // A failed append becomes a libpng error, so no C++ exception passes through libpng's C
        // frames; the jump lands in encodePng.
        png_error(png, "memory");
    }
}

void pngFlush(png_structp) {}

}  // namespace

const char* describe(DecodeError error) noexcept {
    switch (error) {
        case DecodeError::None: return "no error";
        case DecodeError::Empty: return "empty";
        case DecodeError::TooManyBytes: return "too many bytes";
        case DecodeError::UnknownFormat: return "not PNG or JPEG";
        case DecodeError::Truncated: return "truncated";
        case DecodeError::Corrupt: return "corrupt";
        case DecodeError::Animated: return "animated";
        case DecodeError::MultipleFrames: return "more than one frame";
        case DecodeError::SideTooLarge: return "side too large";
        case DecodeError::TooManyPixels: return "too many pixels";
        case DecodeError::ColourProfile: return "embedded colour profile";
        case DecodeError::Rotated: return "EXIF orientation not upright";
        case DecodeError::Unsupported: return "unsupported variant";
        case DecodeError::OutOfMemory: return "out of memory";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

ImageFormat sniffImageFormat(std::span<const std::uint8_t> bytes) noexcept {
    // A JPEG needs only its three leading bytes, while a PNG needs the whole chunk walk to end at
    // IEND without error, so an animated or truncated PNG sniffs as Unknown.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::Jpeg;
    const detail::HeaderInfo png = detail::walkPng(bytes);
    if (png.error == DecodeError::None) return ImageFormat::Png;
    return ImageFormat::Unknown;
}

DecodeResult decodeImage(std::span<const std::uint8_t> bytes, const DecodeRules& rules) {
    DecodeResult result;
    if (bytes.empty()) return result;
    if (bytes.size() > rules.maxBytes) {
        result.error = DecodeError::TooManyBytes;
        return result;
    }
    detail::HeaderInfo header;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        result.format = ImageFormat::Jpeg;
        header = detail::walkJpeg(bytes);
    } else if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P') {
        result.format = ImageFormat::Png;
        header = detail::walkPng(bytes);
    } else {
        result.error = DecodeError::UnknownFormat;
        return result;
    }
    if (header.error == DecodeError::UnknownFormat) result.format = ImageFormat::Unknown;
    // Header errors, the side and pixel limits, and the profile and orientation rules all refuse
    // the file before any pixel memory is allocated.
    result.error = checkHeader(header, rules);
    if (result.error != DecodeError::None) return result;
    try {
        result.error = result.format == ImageFormat::Png ? decodePng(bytes, header, result.image)
                                                         : decodeJpeg(bytes, header, result.image);
    } catch (...) {
        result.image = Image();
        result.error = DecodeError::OutOfMemory;
    }
    // The result carries an image only when error is None.
    if (result.error != DecodeError::None) result.image = Image();
    return result;
}

Image decodeArtwork(const unsigned char* bytes, unsigned long size) {
    if (!bytes) return Image();
    DecodeResult r = decodeImage(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)), DecodeRules::artwork());
    return r.ok() ? std::move(r.image) : Image();
}

std::vector<std::uint8_t> encodePng(const ImageView& image) {
    std::vector<std::uint8_t> out;
    if (!image.valid()) return out;
    std::vector<std::uint8_t> row;
    try {
        row.resize(static_cast<std::size_t>(image.width) * 4);
    } catch (...) {
        return out;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    PngSink sink{&out};
    // With no error function given, libpng longjmps to png_jmpbuf, so a failure anywhere below
    // lands here and returns empty bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* src = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            // Each premultiplied pixel is turned back into straight colour and written in R, G, B,
            // A order, as PNG_COLOR_TYPE_RGB_ALPHA at depth 8 expects.
            const Argb c = unpremultiply(src[x]);
            row[x * 4 + 0] = redOf(c);
            row[x * 4 + 1] = greenOf(c);
            row[x * 4 + 2] = blueOf(c);
            row[x * 4 + 3] = alphaOf(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool savePng(const ImageView& image, const std::string& path) {
    const std::vector<std::uint8_t> bytes = encodePng(image);
    if (bytes.empty() || path.empty()) return false;
    // Replaced whole through "<path>.pending": a failed write keeps the old picture.
    std::error_code error;
    // A relative path is resolved against the current working folder; a failure to resolve it
    // returns false.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return !error && atomicReplace(absolute.string(), bytes) == FileError::None;
}

}  // namespace vask::platform
