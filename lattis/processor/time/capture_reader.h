#pragma once
// The capture ring under the Time banks: three buffers, each exactly one
// capture length long. It records the input without pause, always keeps the
// most recent complete capture ready, and can loop one capture (forwards or
// backwards, from an offset) while it goes on recording into the buffer
// that is neither looped nor ready nor held by a map replay.
//
// Reader<N> holds its buffers inside the object for a capture length N
// fixed at compile time (constant wrap-around); Reader<0> allocates three
// arrays of the length given to its constructor. Audio thread only, except
// construction (UI thread); step and clear never allocate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace original_ready {

// One stereo frame.
struct Frame {
    double left = 0.0;
    double right = 0.0;

    friend bool operator==(const Frame&, const Frame&) = default;
};

inline constexpr std::uint64_t kMinLength = 2;
inline constexpr std::uint64_t kMaxLength = 96000;

namespace detail {

template <std::size_t N>
struct Buffers {
    static constexpr std::uint64_t length = N;
    std::array<std::array<Frame, N>, 3> frames{};
    Frame* at(std::int32_t b) noexcept { return frames[static_cast<std::size_t>(b)].data(); }
    const Frame* at(std::int32_t b) const noexcept { return frames[static_cast<std::size_t>(b)].data(); }
};

template <>
struct Buffers<0> {
    explicit Buffers(std::uint64_t n) : length(n) {
        if (n < kMinLength || n > kMaxLength) throw std::invalid_argument("private Time bank length");
        // A failing allocation releases the arrays already made (unique_ptr).
        for (auto& f : frames) f.reset(new Frame[static_cast<std::size_t>(n)]());
    }
    std::uint64_t length;
    std::array<std::unique_ptr<Frame[]>, 3> frames;
    Frame* at(std::int32_t b) noexcept { return frames[static_cast<std::size_t>(b)].get(); }
    const Frame* at(std::int32_t b) const noexcept { return frames[static_cast<std::size_t>(b)].get(); }
};

}  // namespace detail

template <std::size_t N>
class Reader {
public:
    Reader() noexcept
        requires(N > 0)
    = default;
    // Throws std::invalid_argument ("private Time bank length") for a
    // length outside 2..96000; propagates an allocation failure.
    explicit Reader(std::uint64_t length)
        requires(N == 0)
        : buffers_(length) {}

    std::uint64_t length() const noexcept {
        if constexpr (N > 0) {
            return N;
        } else {
            return buffers_.length;
        }
    }
    Frame* buffer(std::int32_t b) noexcept { return buffers_.at(b); }
    const Frame* buffer(std::int32_t b) const noexcept { return buffers_.at(b); }

    bool isFree(std::int32_t b) const noexcept {
        return b != writing && b != ready && b != playing && b != fading && b != held;
    }
    std::int32_t firstFree() const noexcept {
        for (std::int32_t b = 0; b < 3; ++b)
            if (isFree(b)) return b;
        return -1;
    }
    // Starts recording into the first free buffer when nothing records.
    void startRecordingIfIdle() noexcept {
        if (writing >= 0) return;
        const std::int32_t b = firstFree();
        if (b >= 0) {
            writing = b;
            writePos = 0;
        }
    }

    // Forgets every capture and replay; recording restarts into buffer 0.
    // Buffer contents and the direction flags stay.
    void clear() noexcept {
        writing = 0;
        writePos = 0;
        ready = playing = fading = held = -1;
        readPos = fadeReadPos = fadeRemaining = fadeLength = 0;
    }

    // Records `input` and returns the loop output (the input when nothing
    // loops), or the input when `dry`.
    Frame step(Frame input, bool dry) noexcept {
        const std::uint64_t n = length();
        startRecordingIfIdle();
        if (writing >= 0) {
            buffer(writing)[writePos] = input;
            if (++writePos == n) {
                ready = writing;
                writing = -1;
            }
        }
        Frame out = input;
        if (playing >= 0) {
            out = buffer(playing)[readPos];
            readPos = advance(readPos, reverse, n);
        }
        if (fadeRemaining != 0) {
            Frame source = input;
            if (fading >= 0) {
                source = buffer(fading)[fadeReadPos];
                fadeReadPos = advance(fadeReadPos, fadeReverse, n);
            }
            const double w = static_cast<double>(fadeLength + 1 - fadeRemaining) / static_cast<double>(fadeLength);
            out.left = source.left + (out.left - source.left) * w;
            out.right = source.right + (out.right - source.right) * w;
            if (--fadeRemaining == 0) fading = -1;
        }
        startRecordingIfIdle();
        return dry ? input : out;
    }

    static std::uint64_t advance(std::uint64_t pos, bool backwards, std::uint64_t n) noexcept {
        if (backwards) return pos == 0 ? n - 1 : pos - 1;
        return pos + 1 == n ? 0 : pos + 1;
    }

    std::int32_t writing = 0;   // buffer being recorded, -1 none
    std::int32_t ready = -1;    // most recent complete capture
    std::int32_t playing = -1;  // buffer being looped
    std::int32_t fading = -1;   // buffer faded out during a transition (-1: the input is)
    std::int32_t held = -1;     // buffer reserved by a map replay
    std::uint64_t writePos = 0;
    std::uint64_t readPos = 0;
    std::uint64_t fadeReadPos = 0;
    std::uint64_t fadeRemaining = 0;
    std::uint64_t fadeLength = 0;
    std::uint8_t reverse = 0;
    std::uint8_t fadeReverse = 0;

private:
    detail::Buffers<N> buffers_;
};

}  // namespace original_ready
