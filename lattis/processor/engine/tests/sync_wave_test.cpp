// Sync-wave capture (audio-thread push/publish, UI-thread copy) and its
// "VSW1" wire.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/byte_io.h"
#include "lattis/processor/engine/sync_wave.h"

namespace {

using namespace vask::lattiswave;

std::unique_ptr<Capture> runningCapture(double step) {
    auto c = std::make_unique<Capture>();
    c->reset(48000.0f);
    c->startRun();
    c->continueRun(step, 0.0);
    return c;
}

TEST(SyncWaveCapture, BinsAndPhaseFromPosition) {
    auto c = runningCapture(1.0 / 512.0);
    c->push(3.0, 0.1f, -0.2f, 0.5f, 0.0f, 0.05f, -0.1f);
    EXPECT_EQ(c->currentBin(), 0);
    EXPECT_EQ(c->phase(), 0.0f);
    c->push(3.999999, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(c->currentBin(), 511);
    EXPECT_LT(c->phase(), 1.0f);
    EXPECT_GT(c->phase(), 0.999f);
    c->push(-0.25, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);  // floors toward minus infinity
    EXPECT_EQ(c->currentBin(), 384);
    c->push(std::ldexp(1.0, 53) + 0.5, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(c->currentBin(), 0);
    const auto before = c->sampleCount();
    c->push(std::numeric_limits<double>::quiet_NaN(), 1, 1, 1, 1, 1, 1);  // ignored
    EXPECT_EQ(c->sampleCount(), before);
    EXPECT_DOUBLE_EQ(c->expectedPosition(), std::ldexp(1.0, 53) + 0.5 + 1.0 / 512.0);
}

TEST(SyncWaveCapture, RangesAccumulateAndPublishPerBin) {
    auto c = runningCapture(0.25 / 512.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    c->push(0.0, 0.1f, -0.2f, 0.5f, nan, 0.05f, -0.1f);
    c->push(0.0005, -0.4f, 0.3f, 0.1f, 0.2f, 0.2f, 0.2f);
    c->push(0.5, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);  // bin 256: bin 0 goes to its slot
    Snapshot s;
    // Nothing is visible before the header is published.
    ASSERT_TRUE(c->copy(s));
    EXPECT_FALSE(s.capturing);
    EXPECT_FALSE(s.bins[0].present);
    c->publish();
    ASSERT_TRUE(c->copy(s));
    EXPECT_TRUE(s.capturing);
    EXPECT_EQ(s.sampleCount, 3u);
    EXPECT_EQ(s.sampleRate, 48000.0f);
    EXPECT_EQ(s.bins[0], (Bin{-0.4f, 0.3f, 0.0f, 0.5f, -0.1f, 0.2f, true}));  // NaN counted as 0
    EXPECT_EQ(s.bins[256], (Bin{1, 1, 1, 1, 1, 1, true}));                    // the open bin, published
    EXPECT_FALSE(s.bins[1].present);
}

TEST(SyncWaveCapture, RestartHidesTheOldCycleAndStopEndsCapturing) {
    auto c = runningCapture(1.0 / 512.0);
    for (int i = 0; i < 100; ++i) c->push(i / 512.0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
    c->publish();
    Snapshot s;
    ASSERT_TRUE(c->copy(s));
    EXPECT_TRUE(s.bins[50].present);
    // A position jump restarts: old bins stay in their slots but are absent.
    c->startRun();
    c->continueRun(1.0 / 512.0, 0.7);
    c->push(0.7, 0, 0, 0, 0, 0, 0);
    c->publish();
    ASSERT_TRUE(c->copy(s));
    EXPECT_FALSE(s.bins[50].present);
    EXPECT_TRUE(s.bins[358].present);
    // Stop: not capturing, every bin absent.
    const auto generation = c->generation();
    c->stopRun();
    EXPECT_EQ(c->generation(), generation + 1);
    EXPECT_FALSE(c->running());
    ASSERT_TRUE(c->copy(s));
    EXPECT_FALSE(s.capturing);
    for (const auto& b : s.bins) EXPECT_FALSE(b.present);
    // A push while stopped does nothing.
    const auto count = c->sampleCount();
    c->push(0.1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(c->sampleCount(), count);
    // Reset publishes an idle header at the new rate.
    c->reset(96000.0f);
    ASSERT_TRUE(c->copy(s));
    EXPECT_EQ(s.sampleRate, 96000.0f);
    EXPECT_EQ(s.phase, 0.0f);
}

// A stopped capture's copy is its header alone: copyStopped gives the
// header's fields exactly as copy does, and refuses while capturing.
TEST(SyncWaveCapture, CopyStoppedIsTheHeaderOfAStoppedCopy) {
    auto c = runningCapture(1.0 / 300.0);
    for (int i = 0; i < 700; ++i) c->push(i / 300.0, 0.25f, -0.25f, 0.5f, 0.0f, 0.1f, -0.1f);
    c->publish();
    Capture::StoppedCopy stopped{7, 0.5f, 1.0f};
    EXPECT_FALSE(c->copyStopped(stopped));  // capturing
    EXPECT_EQ(stopped.sampleCount, 7u);     // untouched
    const auto expectHeaderOfCopy = [&](const char* what) {
        Snapshot s;
        ASSERT_TRUE(c->copy(s)) << what;
        ASSERT_FALSE(s.capturing) << what;
        ASSERT_TRUE(c->copyStopped(stopped)) << what;
        EXPECT_EQ(stopped.sampleCount, s.sampleCount) << what;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(stopped.phase), std::bit_cast<std::uint32_t>(s.phase)) << what;
        EXPECT_EQ(stopped.sampleRate, s.sampleRate) << what;
        for (const Bin& b : s.bins) EXPECT_TRUE(b == Bin{}) << what;
    };
    c->stopRun();
    expectHeaderOfCopy("stopped");
    EXPECT_EQ(stopped.sampleCount, 700u);
    EXPECT_GT(stopped.phase, 0.3f);
    c->reset(44100.0f);
    expectHeaderOfCopy("reset");
    EXPECT_EQ(stopped.phase, 0.0f);
    EXPECT_EQ(stopped.sampleRate, 44100.0f);
}

TEST(SyncWaveCapture, ConcurrentCopiesAreNeverTorn) {
    auto c = runningCapture(1.0 / 512.0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        double position = 0.0;
        float v = 0.0f;
        while (!stop.load()) {
            for (int i = 0; i < 64; ++i) {
                // Within one cycle every value of a bin is equal; any tear
                // would mix two cycles' values.
                const float value = v;
                c->push(position, value, value, value, value, value, value);
                position += 1.0 / 512.0;
                if (position - std::floor(position) < 1.0 / 1024.0) v += 1.0f;
            }
            c->publish();
            // Audio blocks come a few at a time, not back to back; without a
            // pause on a loaded machine no copy might ever find a quiet moment.
            std::this_thread::yield();
        }
    });
    int good = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int n = 0; good < 200 && (n < 2000 || std::chrono::steady_clock::now() < deadline); ++n) {
        Snapshot s;
        if (!c->copy(s)) continue;
        ++good;
        for (const auto& b : s.bins) {
            if (!b.present) continue;
            ASSERT_EQ(b.inputMin, b.inputMax);
            ASSERT_EQ(b.keyMin, b.outputMax);
        }
    }
    stop = true;
    writer.join();
    EXPECT_GT(good, 0);
}

Snapshot sampleSnapshot() {
    Snapshot s;
    s.capturing = true;
    s.phase = 0.25f;
    s.sampleRate = 44100.0f;
    s.sampleCount = 0x123456789ABCull;
    for (int b = 0; b < kBins; b += 3) {
        s.bins[static_cast<std::size_t>(b)] = Bin{-0.5f, 0.5f, -1.0f, 0.25f, -0.125f, 0.0f, true};
    }
    s.bins[7] = Bin{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, false};  // absent bins carry values too
    return s;
}

TEST(SyncWaveWire, RoundTripAndLayout) {
    const Snapshot s = sampleSnapshot();
    std::array<std::uint8_t, Wire::kSize> bytes{};
    ASSERT_EQ(Wire::encode(s, bytes), Wire::kSize);
    EXPECT_EQ(bytes[0], 'V');
    EXPECT_EQ(bytes[3], '1');
    EXPECT_EQ(vask::core::loadU32(&bytes[4]), 1u);
    EXPECT_EQ(vask::core::loadU32(&bytes[8]), 1u);
    EXPECT_EQ(vask::core::loadU64(&bytes[20]), 0x123456789ABCull);
    EXPECT_EQ(vask::core::loadU32(&bytes[32]), 1u);             // bin 0 present
    EXPECT_EQ(vask::core::loadF32(&bytes[36]), -0.5f);          // bin 0 inputMin
    EXPECT_EQ(vask::core::loadU32(&bytes[32 + 28]), 0u);        // bin 1 absent
    Snapshot back;
    ASSERT_TRUE(Wire::decode(bytes, back));
    EXPECT_EQ(back, s);
}

TEST(SyncWaveWire, DecodeRefusesAndKeepsOutput) {
    const Snapshot s = sampleSnapshot();
    std::array<std::uint8_t, Wire::kSize> good{};
    ASSERT_EQ(Wire::encode(s, good), Wire::kSize);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"magic", 0, vask::core::fourCC("VSW2")},
        {"version", 4, 2},
        {"capturing 2", 8, 2},
        {"phase 1.0", 12, std::bit_cast<std::uint32_t>(1.0f)},
        {"phase negative", 12, std::bit_cast<std::uint32_t>(-0.1f)},
        {"phase NaN", 12, 0x7FC00000u},
        {"rate 7999", 16, std::bit_cast<std::uint32_t>(7999.0f)},
        {"rate 384001", 16, std::bit_cast<std::uint32_t>(384001.0f)},
        {"reserved", 28, 1},
        {"present 2", 32, 2},
        {"key range inverted", 32 + 12, std::bit_cast<std::uint32_t>(0.9f)},
        {"value infinite", 32 + 28 * 511 + 4, 0x7F800000u},
    };
    for (const auto& c : cases) {
        auto bad = good;
        vask::core::storeU32(&bad[c.offset], c.word);
        Snapshot out = sampleSnapshot();
        out.sampleCount = 99;
        EXPECT_FALSE(Wire::decode(bad, out)) << c.name;
        EXPECT_EQ(out.sampleCount, 99u) << c.name;
    }
    // Each of the six values of a bin infinite (minima below, maxima above:
    // no order broken) or NaN, and each range inverted, in bin 300.
    const std::size_t bin = 32 + 28 * 300;
    for (std::size_t v = 0; v < 6; ++v) {
        const float inf = std::numeric_limits<float>::infinity();
        for (const float bad : {v % 2 == 0 ? -inf : inf, std::numeric_limits<float>::quiet_NaN()}) {
            auto wire = good;
            vask::core::storeF32(&wire[bin + 4 + 4 * v], bad);
            Snapshot out{};
            EXPECT_FALSE(Wire::decode(wire, out)) << "value " << v << " " << bad;
            EXPECT_TRUE(sameBits(out, Snapshot{}));
        }
        if (v % 2 == 0) {
            auto wire = good;
            vask::core::storeF32(&wire[bin + 4 + 4 * v], 2.0f);  // minimum above its maximum
            Snapshot out{};
            EXPECT_FALSE(Wire::decode(wire, out)) << "range " << v / 2;
        }
    }
    std::vector<std::uint8_t> shortBytes(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> longBytes(good.begin(), good.end());
    longBytes.push_back(0);
    Snapshot out;
    EXPECT_FALSE(Wire::decode(shortBytes, out));
    EXPECT_FALSE(Wire::decode(longBytes, out));
    EXPECT_FALSE(Wire::decode({}, out));
}

TEST(SyncWaveWire, EncodeRefusesInvalidSnapshots) {
    std::array<std::uint8_t, Wire::kSize> bytes{};
    auto s = sampleSnapshot();
    s.phase = 1.0f;
    EXPECT_EQ(Wire::encode(s, bytes), 0u);
    s = sampleSnapshot();
    s.sampleRate = 4000.0f;
    EXPECT_EQ(Wire::encode(s, bytes), 0u);
    s = sampleSnapshot();
    s.bins[100].outputMax = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Wire::encode(s, bytes), 0u);
    s = sampleSnapshot();
    s.bins[200].keyMin = 2.0f;
    EXPECT_EQ(Wire::encode(s, bytes), 0u);
    EXPECT_EQ(Wire::encode(Snapshot{}, bytes), Wire::kSize);  // the default snapshot is valid
}

// The processor sends a sync wire again only while its copy is the same to
// the bit: any field of the snapshot, a bin's flag, a zero's sign tells it
// apart; the same NaN does not.
TEST(SyncWaveSnapshot, SameBitsTellsEveryFieldApart) {
    const Snapshot base = sampleSnapshot();
    EXPECT_TRUE(sameBits(base, base));
    const Snapshot copy = base;
    EXPECT_TRUE(sameBits(base, copy));
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
    };
    const Case cases[] = {
        {"sample count", [](Snapshot& s) { ++s.sampleCount; }},
        {"capturing", [](Snapshot& s) { s.capturing = !s.capturing; }},
        {"phase", [](Snapshot& s) { s.phase = std::nextafter(s.phase, 1.0f); }},
        {"sample rate", [](Snapshot& s) { s.sampleRate += 1.0f; }},
        {"first bin's present", [](Snapshot& s) { s.bins[0].present = !s.bins[0].present; }},
        {"last bin's inputMin", [](Snapshot& s) { s.bins[511].inputMin -= 0.5f; }},
        {"inputMax", [](Snapshot& s) { s.bins[7].inputMax += 0.5f; }},
        {"keyMin", [](Snapshot& s) { s.bins[7].keyMin -= 0.5f; }},
        {"keyMax", [](Snapshot& s) { s.bins[7].keyMax += 0.5f; }},
        {"outputMin", [](Snapshot& s) { s.bins[7].outputMin -= 0.5f; }},
        {"outputMax", [](Snapshot& s) { s.bins[7].outputMax += 0.5f; }},
    };
    for (const Case& c : cases) {
        Snapshot changed = base;
        c.change(changed);
        EXPECT_FALSE(sameBits(base, changed)) << c.name;
        EXPECT_FALSE(sameBits(changed, base)) << c.name;
    }
    // A zero's sign: == sees no difference, the wire does.
    Snapshot zero = base, negativeZero = base;
    zero.bins[9] = Bin{};
    negativeZero.bins[9] = Bin{};
    negativeZero.bins[9].keyMax = -0.0f;
    EXPECT_TRUE(zero == negativeZero);
    EXPECT_FALSE(sameBits(zero, negativeZero));
    Snapshot withNan = base;
    withNan.bins[4].outputMax = std::numeric_limits<float>::quiet_NaN();
    const Snapshot sameNan = withNan;
    EXPECT_TRUE(sameBits(withNan, sameNan));
}

}  // namespace
