#include "tavro/processor/reference/wave_file.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/vst_strings.h"
#include "platform/files.h"

namespace tavro::vst3 {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// Bytes 4..15 of every standard sub-format GUID (KSDATAFORMAT_SUBTYPE_*).
constexpr std::array<std::uint8_t, 12> kBaseGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t u16At(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32At(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}


// One sample of the format at p into out; false for a sample the loader refuses.
bool decodeSample(const std::uint8_t* p, const WaveFormat& f, double& out) noexcept {
    if (f.floatingPoint) {
        double v = 0.0;
        if (f.bytesPerSample == 4) {
            const float x = std::bit_cast<float>(u32At(p));
            v = static_cast<double>(x);
        } else {
            const std::uint64_t bits = static_cast<std::uint64_t>(u32At(p)) | (static_cast<std::uint64_t>(u32At(p + 4)) << 32);
            v = std::bit_cast<double>(bits);
        }
        if (!std::isfinite(v) || std::fabs(v) > kLargestReferenceSample) return false;
        out = v;
        return true;
    }
    const std::uint32_t bits = f.bytesPerSample * 8;
    std::uint64_t raw = 0;
    for (std::uint32_t i = 0; i < f.bytesPerSample; ++i) raw |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    if ((raw & f.lowBitMask) != 0) return false;
    std::int64_t value = static_cast<std::int64_t>(raw);
    if ((raw >> (bits - 1)) & 1u) value -= static_cast<std::int64_t>(1ull << bits);
    out = static_cast<double>(value) / static_cast<double>(1ull << (bits - 1));
    return true;
}

WaveData failed(std::int32_t error) {
    WaveData data;
    data.error = error;
    return data;
}

WaveData readSamples(WaveSource& source, std::uint64_t offset, std::uint64_t size, const WaveFormat& format,
                     const StopCheck& stop) {
    if (size == 0 || size % format.blockAlign != 0) return failed(kLoadMalformed);
    const std::uint64_t frames = size / format.blockAlign;
    if (frames > kMaxReferenceFrames || frames > static_cast<std::uint64_t>(kMaxReferenceSeconds) * format.sampleRate)
        return failed(kLoadTooLarge);
    WaveData data;
    try {
        // Reserved, not filled: the frames grow piece by piece between stop
        // checks, so a long file never holds the worker in one large fill.
        data.frames.reserve(static_cast<std::size_t>(frames) * 2);
    } catch (const std::bad_alloc&) {
        return failed(kLoadTooLarge);
    }
    data.sampleRate = format.sampleRate;
    data.channels = format.channels;

    std::array<std::uint8_t, kWavePieceBytes> piece;
    const std::uint64_t framesPerPiece = kWavePieceBytes / format.blockAlign;
    for (std::uint64_t first = 0; first < frames; first += framesPerPiece) {
        if (stop()) return failed(kLoadStopped);
        const std::uint64_t count = frames - first < framesPerPiece ? frames - first : framesPerPiece;
        data.frames.resize(static_cast<std::size_t>(first + count) * 2);  // within the reserve: no reallocation
        double* out = data.frames.data() + 2 * first;
        const std::size_t bytes = static_cast<std::size_t>(count * format.blockAlign);
        if (!source.read(offset + first * format.blockAlign, piece.data(), bytes)) return failed(kLoadReadFailed);
        const std::uint8_t* p = piece.data();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!decodeSample(p, format, out[0])) return failed(kLoadBadSample);
            if (format.channels == 1)
                out[1] = 0.0;
            else if (!decodeSample(p + format.bytesPerSample, format, out[1]))
                return failed(kLoadBadSample);
            p += format.blockAlign;
            out += 2;
        }
    }
    return data;
}

class FileWaveSource final : public WaveSource {
public:
    explicit FileWaveSource(const vask::platform::UntrustedLocalFile& file) noexcept : file_(file) {}
    std::uint64_t size() const noexcept override { return file_.size(); }
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t count) noexcept override {
        return file_.readAt(offset, out, count);
    }

private:
    const vask::platform::UntrustedLocalFile& file_;
};

bool hasUnpairedSurrogate(const std::u16string& text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool MemoryWaveSource::read(std::uint64_t offset, std::uint8_t* out, std::size_t count) noexcept {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
    return true;
}

std::int32_t parseFormatChunk(std::span<const std::uint8_t> body, std::uint32_t declaredSize, WaveFormat& out) noexcept {
    const std::uint32_t z = declaredSize;
    if (z < 16 || z == 17) return kLoadMalformed;
    const std::size_t wanted = z < 40 ? z : 40;
    if (body.size() < wanted) return kLoadReadFailed;
    const std::uint8_t* p = body.data();
    std::uint16_t extraSize = 0;
    if (z >= 18) {
        extraSize = u16At(p + 16);
        if (z < static_cast<std::uint32_t>(extraSize) + 18) return kLoadMalformed;
    }
    const std::uint16_t tag = u16At(p);
    const std::uint16_t channels = u16At(p + 2);
    const std::uint32_t rate = u32At(p + 4);
    const std::uint32_t byteRate = u32At(p + 8);
    const std::uint16_t blockAlign = u16At(p + 12);
    const std::uint16_t bits = u16At(p + 14);

    std::uint32_t encoding = tag;
    std::uint32_t validBits = bits;
    if (tag == kTagExtensible) {
        if (z < 40 || extraSize < 22) return kLoadMalformed;
        validBits = u16At(p + 18);
        const std::uint32_t channelMask = u32At(p + 20);
        if (std::memcmp(p + 28, kBaseGuidTail.data(), kBaseGuidTail.size()) != 0) return kLoadUnsupported;
        if (channelMask != 0 && static_cast<std::uint32_t>(std::popcount(channelMask)) != channels)
            return kLoadMalformed;
        encoding = u32At(p + 24);
    }
    const bool pcm = encoding == kTagPcm && (bits == 16 || bits == 24 || bits == 32);
    const bool ieee = encoding == kTagFloat && (bits == 32 || bits == 64);
    if ((channels != 1 && channels != 2) || !(pcm || ieee)) return kLoadUnsupported;
    if (!referenceRateSupported(rate)) return kLoadBadRate;
    const std::uint32_t expectedAlign = channels * bits / 8u;
    if (blockAlign != expectedAlign || static_cast<std::uint64_t>(byteRate) != static_cast<std::uint64_t>(rate) * expectedAlign ||
        validBits == 0 || validBits > bits || (ieee && validBits != bits))
        return kLoadMalformed;

    out.sampleRate = rate;
    out.channels = channels;
    out.bytesPerSample = bits / 8u;
    out.blockAlign = blockAlign;
    out.floatingPoint = ieee;
    out.lowBitMask = (1ull << (bits - validBits)) - 1u;
    return kLoadOk;
}

WaveData readWave(WaveSource& source, const StopCheck& stop) {
    const std::uint64_t size = source.size();
    if (size >= kMaxWaveFileBytes + 1) return failed(kLoadTooLarge);
    std::uint8_t head[12];
    if (size < 12 || !source.read(0, head, sizeof head)) return failed(kLoadReadFailed);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return failed(kLoadUnsupported);
    const std::uint64_t riffSize = u32At(head + 4);
    if (riffSize < 4) return failed(kLoadMalformed);
    const std::uint64_t riffEnd = riffSize + 8;
    if (size < riffEnd) return failed(kLoadReadFailed);

    std::uint64_t offset = 12;
    std::uint32_t chunks = 0;
    std::uint64_t otherBytes = 0;
    bool haveData = false;
    bool haveFormat = false;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    WaveFormat format;
    while (offset < riffEnd) {
        if (stop()) return failed(kLoadStopped);
        if (++chunks > kMaxWaveChunks) return failed(kLoadTooLarge);
        std::uint8_t header[8];
        if (!source.read(offset, header, sizeof header)) return failed(kLoadReadFailed);
        const std::uint64_t chunkSize = u32At(header + 4);
        const std::uint64_t padded = chunkSize + (chunkSize & 1u);
        if (offset + 8 + padded > riffEnd) return failed(kLoadReadFailed);
        if (std::memcmp(header, "data", 4) == 0) {
            if (haveData) return failed(kLoadMalformed);
            haveData = true;
            dataOffset = offset + 8;
            dataSize = chunkSize;
        } else {
            otherBytes += padded + 8;
            if (otherBytes > kMaxOtherChunkBytes) return failed(kLoadTooLarge);
            if (std::memcmp(header, "fmt ", 4) == 0) {
                if (haveFormat) return failed(kLoadMalformed);
                std::uint8_t body[40] = {};
                const std::size_t wanted = chunkSize < 40 ? static_cast<std::size_t>(chunkSize) : 40;
                if (chunkSize >= 16 && chunkSize != 17 && !source.read(offset + 8, body, wanted))
                    return failed(kLoadReadFailed);
                const std::int32_t error =
                    parseFormatChunk(std::span<const std::uint8_t>(body, wanted), static_cast<std::uint32_t>(chunkSize), format);
                if (error != kLoadOk) return failed(error);
                haveFormat = true;
            }
        }
        offset += 8 + padded;
    }
    if (!haveData || !haveFormat) return failed(kLoadMalformed);
    return readSamples(source, dataOffset, dataSize, format, stop);
}

WaveData readWaveFile(const std::u16string& path, const StopCheck& stop) {
    if (path.empty() || hasUnpairedSurrogate(path)) return failed(kLoadCannotOpen);
    vask::platform::UntrustedLocalFile file;
    if (file.open(vask::core::toUtf8(path)) != vask::platform::FileError::None) return failed(kLoadCannotOpen);
    FileWaveSource source(file);
    return readWave(source, stop);
}

}  // namespace tavro::vst3
