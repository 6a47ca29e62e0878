#pragma once
// The WAV reader of the reference loader: RIFF/WAVE with a "fmt " chunk
// (PCM 16/24/32-bit, IEEE float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE,
// one or two channels, 8000..384000 Hz) and one "data" chunk, in any chunk
// order. Every limit of an untrusted file is checked before memory is taken;
// the samples are read in 16 KiB pieces and the stop check is asked between
// them. Worker thread only; nothing here touches the audio thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavro/processor/reference/load_errors.h"
#include "tavro/processor/reference/sample_vector.h"

namespace tavro::vst3 {

inline constexpr std::uint64_t kMaxWaveFileBytes = 268435456;       // a file this size loads, one byte more does not
inline constexpr std::uint32_t kMaxWaveChunks = 8192;
inline constexpr std::uint64_t kMaxOtherChunkBytes = 8388608;       // all chunks but "data", headers included
inline constexpr std::uint64_t kMaxReferenceFrames = 16000000;
inline constexpr std::uint32_t kMaxReferenceSeconds = 600;
inline constexpr std::size_t kWavePieceBytes = 16384;

struct WaveFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint32_t blockAlign = 0;
    std::uint64_t lowBitMask = 0;  // bits below the valid bits of an integer sample: must be zero
    bool floatingPoint = false;
};

// A decoded file: frames as (left, right) pairs, right 0 for a mono file.
struct WaveData {
    std::int32_t error = kLoadOk;
    SampleVector frames;  // 2 per frame
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::size_t frameCount() const noexcept { return frames.size() / 2; }
};

// Where the bytes come from: a checked local file, or memory (tests, fuzzing).
class WaveSource {
public:
    virtual ~WaveSource() = default;
    virtual std::uint64_t size() const noexcept = 0;
    // Exactly count bytes at offset; false when that is not possible.
    virtual bool read(std::uint64_t offset, std::uint8_t* out, std::size_t count) noexcept = 0;
};

class MemoryWaveSource final : public WaveSource {
public:
    explicit MemoryWaveSource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    std::uint64_t size() const noexcept override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t count) noexcept override;

private:
    std::span<const std::uint8_t> bytes_;
};

// The "fmt " chunk's body (its declared size z, at most its first 40 bytes
// given): kLoadOk and the format, or the chunk's error code.
std::int32_t parseFormatChunk(std::span<const std::uint8_t> body, std::uint32_t declaredSize, WaveFormat& out) noexcept;

// Reads a whole WAV from a source. A stop asked for between pieces gives
// kLoadStopped and no frames.
WaveData readWave(WaveSource& source, const StopCheck& stop = {});

// Opens path (UTF-16; an absolute local path, no symbolic link, a regular
// file on a local file system) and reads it; kLoadCannotOpen when any of
// that fails.
WaveData readWaveFile(const std::u16string& path, const StopCheck& stop = {});

}  // namespace tavro::vst3
