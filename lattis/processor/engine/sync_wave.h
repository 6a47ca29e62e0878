#pragma once
// The sync wave: the main input, key input and output folded onto 512 bins
// by position in the current SYNC cycle, for the editor's cycle display.
//
// Capture is written by the audio thread (push, publish and the run
// transitions) and copied by the UI thread through per-slot sequence locks;
// nothing blocks and nothing allocates. Snapshot is the UI-side record and
// Wire its fixed 14368-byte "VSW1" form.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vask::lattiswave {

inline constexpr int kBins = 512;

struct Bin {
    float inputMin = 0.0f;
    float inputMax = 0.0f;
    float keyMin = 0.0f;
    float keyMax = 0.0f;
    float outputMin = 0.0f;
    float outputMax = 0.0f;
    bool present = false;

    friend bool operator==(const Bin&, const Bin&) = default;
};

struct Snapshot {
    std::array<Bin, kBins> bins{};
    std::uint64_t sampleCount = 0;
    float phase = 0.0f;
    float sampleRate = 48000.0f;
    bool capturing = false;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Every field the same to the bit (what the wire carries: -0 and 0 differ,
// a NaN equals the same NaN), unlike ==.
bool sameBits(const Snapshot& a, const Snapshot& b) noexcept;

class Capture {
public:
    Capture() noexcept;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // --- audio thread ---
    // One sample at `position`, counted in SYNC cycles.
    void push(double position, float inputFirst, float inputLast, float keyFirst, float keySecond,
              float outputFirst, float outputLast) noexcept;
    // Publishes the bin being accumulated and the header.
    void publish() noexcept;

    // Run transitions of the process loop. Each start or restart moves to a
    // new generation, which hides every earlier bin at once.
    void startRun() noexcept;  // generation + 1, no current bin
    void continueRun(double cyclesPerSample, double startPosition) noexcept;
    void stopRun() noexcept;   // ends a running capture and publishes
    // Activation (with the processor's rate) and processing changes.
    void reset() noexcept;
    void reset(float sampleRate) noexcept;

    bool running() const noexcept { return running_; }
    bool positionKnown() const noexcept { return positionKnown_; }
    double expectedPosition() const noexcept { return expectedPosition_; }
    double positionStep() const noexcept { return positionStep_; }
    std::uint64_t generation() const noexcept { return generation_; }
    std::uint64_t sampleCount() const noexcept { return sampleCount_; }
    std::int32_t currentBin() const noexcept { return currentBin_; }
    float phase() const noexcept { return phase_; }

    // --- UI thread ---
    // A consistent copy of the current cycle, or false (out untouched).
    bool copy(Snapshot& out) const noexcept;
    // The same written straight into a record the caller keeps for it
    // (every field and bin written, nothing blanked or copied on the way);
    // on false `scratch` holds no valid copy.
    bool copyOver(Snapshot& scratch) const noexcept;
    // While nothing is captured a copy is its header alone (every bin
    // blank): the header's fields as copy gives them, or false when the
    // capture is capturing or copy would fail (then copy).
    struct StoppedCopy {
        std::uint64_t sampleCount = 0;
        float phase = 0.0f;
        float sampleRate = 0.0f;
    };
    bool copyStopped(StoppedCopy& out) const noexcept;

private:
    static constexpr int kValues = 6;
    static constexpr int kReadAttempts = 3;

    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> generation{0};
        std::atomic<std::uint64_t> sampleCount{0};
        std::array<std::atomic<float>, kValues> values{};
    };
    struct Header {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> generation{0};
        std::atomic<std::uint64_t> sampleCount{0};
        std::atomic<float> capturing{0.0f};
        std::atomic<float> phase{0.0f};
        std::atomic<float> sampleRate{48000.0f};
    };
    struct HeaderCopy {
        std::uint64_t generation = 0;
        std::uint64_t sampleCount = 0;
        float capturing = 0.0f;
        float phase = 0.0f;
        float sampleRate = 0.0f;
    };

    void writeSlot(int bin) noexcept;
    void writeHeader() noexcept;
    bool readHeader(HeaderCopy& out) const noexcept;

    std::array<Slot, kBins> slots_;
    Header header_;
    std::uint64_t generation_ = 1;
    std::uint64_t sampleCount_ = 0;
    std::int32_t currentBin_ = -1;
    std::array<float, kValues> current_{};
    double expectedPosition_ = 0.0;
    double positionStep_ = 0.0;
    float sampleRate_ = 48000.0f;
    float phase_ = 0.0f;
    bool running_ = false;
    bool positionKnown_ = false;
};

struct Wire {
    static constexpr std::size_t kSize = 14368;
    static constexpr std::uint32_t kVersion = 1;

    // 14368, or 0 when the snapshot breaks a wire rule.
    static std::size_t encode(const Snapshot& snapshot, std::span<std::uint8_t, kSize> out) noexcept;
    // Replaces out only when the bytes are a valid wire.
    static bool decode(std::span<const std::uint8_t> bytes, Snapshot& out) noexcept;
};

}  // namespace vask::lattiswave
