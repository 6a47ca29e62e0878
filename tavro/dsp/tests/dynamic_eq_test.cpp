/*
 * Checks that MinimumPhaseEq gives the same results whether it is fed frame by frame through
 * processFrame or in uneven blocks through processBlock. It also checks bypass and stage mix,
 * channel routing, dynamic bells and shelves, trim and auto gain, non-finite input and freedom
 * from allocation, plus the key-filter corners and dynamics flags of EqBandState and the section
 * chain kernel against its reference. Most tests prepare two EQs from the same ParameterValues,
 * feed them copies of one seeded noise and compare outputs with exact equality. Each parameter
 * change follows one order: the new normalized value is written into v first, then setParameter is
 * called with the index and the old value. Tests wrapped in forEachFeatureLevel run their body
 * once per level that helper supplies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "feature_levels.h"
#include "tavro/dsp/dynamic_eq.h"
#include "tavro/dsp/section_chain.h"
#include "test_values.h"
#include "testsupport/allocation_counter.h"

namespace tavro::dsp {
namespace {

using testing::setBand;
using testing::setBandShape;
using testing::setPlain;

// Sample rate for every prepare call. Frame counts below are read against it: 48000 frames is one
// second, 1920 frames is 40 ms.
constexpr double kDynamicEqRate = 48000.0;

// Uniform noise in [-amplitude, amplitude) from a seeded mt19937, so the same seed always gives
// the same vector. Tests rely on this to hand both processing paths identical input.
std::vector<double> dynamicEqNoise(std::size_t n, unsigned seed, double amplitude = 0.5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<double> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// A busy EQ: bells, shelves, cuts of several slopes, a notch, a band routed
// mid, a natural-phase pair and a dynamic bell.
ParameterValues busyValues(bool natural) {
    // Starts from the defaults, so any band or global not set below keeps its default value. In
    // the rows of DynamicsRunOnABellOrOnAShelfWithASlope, shapes 0 to 3 are bell, low shelf, high
    // shelf and low cut.
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 3, 40.0, 0.0, 0.7071);
    setBand(v, 0, band_slot::kSlope, 24);
    setBandShape(v, 1, 1, 120.0, 3.0, 0.7071);
    setBandShape(v, 2, 0, 300.0, -4.0, 2.0);
    setBandShape(v, 3, 0, 800.0, 5.0, 1.0);
    setBandShape(v, 4, 5, 1200.0, 0.0, 4.0);
    setBandShape(v, 5, 0, 2500.0, -3.0, 0.7);
    setBandShape(v, 6, 2, 6000.0, 4.0, 0.7071);
    setBand(v, 6, band_slot::kSlope, 18);  // first-order section: the band runs frame by frame
    setBandShape(v, 7, 4, 16000.0, 0.0, 0.7071);
    setBand(v, 7, band_slot::kSlope, 36);
    setBandShape(v, 8, 0, 4000.0, 2.0, 3.0);
    setBand(v, 8, band_slot::kRoute, 3);  // mid
    // Fills bands 9 to 19 with bells at 100 * (b + 1) Hz, alternating +1.5 dB on odd and -1.5 dB
    // on even bands, with Q = 1 + 0.3b. Band 9, for example, is 1000 Hz, +1.5 dB, Q 3.7, and band
    // 19 is 2000 Hz, +1.5 dB, Q 6.7.
    for (int b = 9; b < 20; ++b) setBandShape(v, b, 0, 100.0 * (b + 1), (b % 2 ? 1.5 : -1.5), 1.0 + 0.3 * b);
    setPlain(v, params::ids::kEqNaturalPhase, natural ? 1.0 : 0.0);
    setPlain(v, params::ids::kEqTrim, -1.5);
    return v;
}

// Feeds one frame per call with an empty KeyFrame, passing true for the argument the chain-bypass
// test names ignoreChainBypass. In mono only the left output is written back, so r keeps its input
// values.
void runFrames(MinimumPhaseEq& eq, const ParameterValues& v, std::vector<double>& l, std::vector<double>& r,
               bool stereo) {
    const KeyFrame key{};
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoFrame out = eq.processFrame({l[i], r[i]}, stereo, true, key, v);
        l[i] = out.left;
        if (stereo) r[i] = out.right;
    }
}

// Cycles through `sizes` and cuts the last block to what remains. With 6000 samples and {1, 7,
// 256, 33, 300, 2, 129}, which sum to 728, eight full cycles cover 5824 samples. Then 1 and 7
// follow, and the 256 is cut to 168. No key pointer is given.
void runBlocks(MinimumPhaseEq& eq, const ParameterValues& v, std::vector<double>& l, std::vector<double>& r,
               bool stereo, const std::vector<int>& sizes) {
    std::size_t at = 0;
    std::size_t k = 0;
    while (at < l.size()) {
        const int n = std::min<int>(sizes[k++ % sizes.size()], static_cast<int>(l.size() - at));
        eq.processBlock(l.data() + at, r.data() + at, n, stereo, true, nullptr, v);
        at += static_cast<std::size_t>(n);
    }
}

// Both instances get the busy 20-band setup. The frame results are compared with exact ==, so the
// block path must reproduce every sample the frame path gives, in both phase modes and both
// channel layouts.
TEST(MinimumPhaseEq, BlockPathEqualsFramePathExactly) {
    testing::forEachFeatureLevel([] {
    for (const bool natural : {false, true}) {
        for (const bool stereo : {true, false}) {
            const ParameterValues v = busyValues(natural);
            auto a = std::make_unique<MinimumPhaseEq>();
            auto b = std::make_unique<MinimumPhaseEq>();
            ASSERT_TRUE(a->prepare(kDynamicEqRate, v));
            ASSERT_TRUE(b->prepare(kDynamicEqRate, v));
            auto l1 = dynamicEqNoise(6000, 1);
            auto r1 = dynamicEqNoise(6000, 2);
            auto l2 = l1;
            auto r2 = r1;
            runFrames(*a, v, l1, r1, stereo);
            // The sizes include 1 and 2 and sizes that do not align with 128 or 256. This puts
            // block boundaries at many offsets inside per-frame bands and design work.
            runBlocks(*b, v, l2, r2, stereo, {1, 7, 256, 33, 300, 2, 129});
            for (std::size_t i = 0; i < l1.size(); ++i) {
                ASSERT_EQ(l1[i], l2[i]) << "natural " << natural << " stereo " << stereo << " at " << i;
                // In mono neither path writes r, so this comparison only matters in the stereo
                // runs.
                ASSERT_EQ(r1[i], r2[i]) << "natural " << natural << " stereo " << stereo << " at " << i;
            }
        }
    }
    });
}

// Band 3 is made dynamic so that some bands run frame by frame. Between rounds, parameter changes
// reach both instances identically, and each round must still match exactly.
TEST(MinimumPhaseEq, BlockPathFollowsParameterChangesLikeFrames) {
    ParameterValues v = busyValues(false);
    setBand(v, 3, band_slot::kDynamicEnable, 1);  // a dynamic bell runs frame by frame
    auto a = std::make_unique<MinimumPhaseEq>();
    auto b = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(a->prepare(kDynamicEqRate, v));
    ASSERT_TRUE(b->prepare(kDynamicEqRate, v));
    auto l1 = dynamicEqNoise(3000, 5);
    auto r1 = dynamicEqNoise(3000, 6);
    auto l2 = l1;
    auto r2 = r1;
    // Each round reprocesses the same first 750 samples of l1 while filter states carry over
    // between rounds. With sizes {64, 100, 3}, four cycles cover 668 samples, then 64, then a 100
    // cut to 18.
    for (int round = 0; round < 4; ++round) {
        std::vector<double> bl(l1.begin(), l1.begin() + 750), br(r1.begin(), r1.begin() + 750);
        std::vector<double> cl = bl, cr = br;
        runFrames(*a, v, bl, br, true);
        runBlocks(*b, v, cl, cr, true, {64, 100, 3});
        for (std::size_t i = 0; i < bl.size(); ++i) {
            ASSERT_EQ(bl[i], cl[i]) << round << " " << i;
            ASSERT_EQ(br[i], cr[i]) << round << " " << i;
        }
        // change a frequency, a gain and the stage mix between rounds
        const std::size_t idx = static_cast<std::size_t>(
            params::indexOf(static_cast<params::ParameterId>(params::bandParameterId(2, band_slot::kFrequency))));
        const double previous = v[idx];
        // Moves band 2's normalized frequency up by 0.05, capped at 1.0 by fmin. The old value
        // goes to setParameter after v already holds the new one.
        v[idx] = std::fmin(1.0, previous + 0.05);
        a->setParameter(idx, previous, v);
        b->setParameter(idx, previous, v);
        const std::size_t stage = static_cast<std::size_t>(params::indexOf(params::ids::kEqStage));
        const double oldStage = v[stage];
        // The stage is set to 0 only after round 1 and to 1 otherwise. Round 2 therefore runs with
        // the stage off, and the change before round 3 turns it back on, exercising the stage-mix
        // ramp both ways.
        v[stage] = round == 1 ? 0.0 : 1.0;
        a->setParameter(stage, oldStage, v);
        b->setParameter(stage, oldStage, v);
    }
}

// Frames and blocks under everything that makes bands run frame by frame:
// dynamic bells and shelves on the program, on the external key and through
// the free key filter, design crossfades from automation between blocks,
// stage-mix ramps, chain bypass, auto gain and character changes, keys that
// come and go, uneven block sizes.
TEST(MinimumPhaseEq, BlockPathEqualsFramePathUnderDynamicsAndAutomation) {
    // The same block-versus-frame equality as above, under random block sizes from 1 to 400 and
    // random parameter events after every block. Chain bypass is honoured here: false is passed
    // where the earlier tests pass true.
    testing::forEachFeatureLevel([] {
    for (const bool stereo : {true, false}) {
        ParameterValues v = busyValues(false);
        setBand(v, 3, band_slot::kDynamicEnable, 1);           // dynamic bell on the program
        setBand(v, 3, band_slot::kDynamicThreshold, -30);
        setBand(v, 5, band_slot::kDynamicEnable, 1);           // dynamic bell on the external key
        setBand(v, 5, band_slot::kDynamicKey, 1);
        setBand(v, 5, band_slot::kDynamicThreshold, -40);
        setBand(v, 1, band_slot::kDynamicShelfEnable, 1);      // dynamic shelf, free key filter
        setBand(v, 1, band_slot::kDynamicKeyFilter, 1);
        setBand(v, 1, band_slot::kDynamicKeyLowCut, 60);
        setBand(v, 1, band_slot::kDynamicKeyHighCut, 400);
        setBand(v, 1, band_slot::kDynamicRange, 6);
        setPlain(v, params::ids::kEqAutoGain, 1.0);
        auto a = std::make_unique<MinimumPhaseEq>();
        auto b = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(a->prepare(kDynamicEqRate, v));
        ASSERT_TRUE(b->prepare(kDynamicEqRate, v));

        // The seed differs per channel layout, so stereo and mono see different block and event
        // sequences. Each sequence is still reproducible.
        std::mt19937 rng(stereo ? 11 : 12);
        const auto left = dynamicEqNoise(20000, 21);
        const auto right = dynamicEqNoise(20000, 22);
        const auto keyNoise = dynamicEqNoise(20000, 23, 0.3);
        // A key is missing whenever (i / 3000) % 3 == 1, that is for frames 3000 to 5999, 12000 to
        // 14999 and so on. Elsewhere it carries the key noise on one channel and its negation on
        // the other.
        std::vector<KeyFrame> keys(left.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i] = (i / 3000) % 3 == 1 ? KeyFrame{} : makeKeyFrame(keyNoise[i], -keyNoise[i], 2);

        // Writes the new normalized value, then informs both EQs with the old one. The two
        // instances therefore see the same change at the same block boundary.
        auto change = [&](params::ParameterId id, double normalized) {
            const auto index = static_cast<std::size_t>(params::indexOf(id));
            const double previous = v[index];
            v[index] = normalized;
            a->setParameter(index, previous, v);
            b->setParameter(index, previous, v);
        };
        const auto frequency = static_cast<params::ParameterId>(params::bandParameterId(2, band_slot::kFrequency));
        const auto gain = static_cast<params::ParameterId>(params::bandParameterId(9, band_slot::kGain));
        // detector slots: re-read at the band's next refresh turn
        const auto threshold = static_cast<params::ParameterId>(params::bandParameterId(3, band_slot::kDynamicThreshold));
        const auto range = static_cast<params::ParameterId>(params::bandParameterId(1, band_slot::kDynamicRange));
        const auto attack = static_cast<params::ParameterId>(params::bandParameterId(5, band_slot::kDynamicAttack));

        std::size_t at = 0;
        std::uniform_int_distribution<int> size(1, 400);
        std::uniform_int_distribution<int> event(0, 9);
        while (at < left.size()) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size(rng)), left.size() - at);
            std::vector<double> l1(left.begin() + at, left.begin() + at + n), r1(right.begin() + at, right.begin() + at + n);
            std::vector<double> l2 = l1, r2 = r1;
            for (std::size_t i = 0; i < n; ++i) {
                // The frame path takes keys[at + i], and the block path below takes a pointer to
                // the same slice, so both read the same key per frame.
                const StereoFrame out = a->processFrame({l1[i], r1[i]}, stereo, false, keys[at + i], v);
                l1[i] = out.left;
                if (stereo) r1[i] = out.right;
            }
            b->processBlock(l2.data(), r2.data(), static_cast<int>(n), stereo, false, keys.data() + at, v);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(l1[i], l2[i]) << "stereo " << stereo << " at " << at + i;
                if (stereo) {
                    ASSERT_EQ(r1[i], r2[i]) << "at " << at + i;
                }
            }
            // The first 16 band gain meters are compared by bit pattern, not with ==. NaN meters
            // of idle bands would never compare equal, and bit_cast to uint32_t only compiles if
            // each meter is four bytes wide.
            for (int k = 0; k < 16; ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a->bandGainMeters()[k]),
                          std::bit_cast<std::uint32_t>(b->bandGainMeters()[k])) << k;
            at += n;
            // Cases 0 to 8 each move one parameter. Case 9 (default) leaves everything as is, so
            // about one block in ten has no event.
            switch (event(rng)) {
                case 0: change(frequency, std::uniform_real_distribution<double>(0.3, 0.6)(rng)); break;
                case 1: change(gain, std::uniform_real_distribution<double>(0.2, 0.8)(rng)); break;
                case 2: change(params::ids::kEqStage, v[2] == 1.0 ? 0.0 : 1.0); break;
                case 3: change(params::ids::kChainBypass, v[0] == 1.0 ? 0.0 : 1.0); break;
                // Picks one of the normalized values 0, 0.5 and 1.0 for the character.
                case 4: change(params::ids::kEqCharacter, std::uniform_int_distribution<int>(0, 2)(rng) / 2.0); break;
                case 5: change(params::ids::kEqTrim, std::uniform_real_distribution<double>(0.3, 0.7)(rng)); break;
                case 6: change(threshold, std::uniform_real_distribution<double>(0.2, 0.9)(rng)); break;
                case 7: change(range, v[static_cast<std::size_t>(params::indexOf(range))] < 0.5 ? 0.8 : 0.2); break;  // across 0 dB
                case 8: change(attack, std::uniform_real_distribution<double>(0.0, 0.5)(rng)); break;
                default: break;
            }
        }
    }
    });
}

// With the stage set to 0 the output must match the input byte for byte, checked with memcmp. The
// subnormal 1e-310 and the -0.0 must therefore survive with no flush and no sign change.
// activeBands shows the bands are still running.
TEST(MinimumPhaseEq, StageOffIsBitTransparentWhileBandsRun) {
    ParameterValues v = busyValues(false);
    setPlain(v, params::ids::kEqStage, 0.0);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    auto l = dynamicEqNoise(1024, 3);
    auto r = dynamicEqNoise(1024, 4);
    l[5] = 1e-310;
    r[9] = -0.0;
    const auto l0 = l;
    const auto r0 = r;
    eq->processBlock(l.data(), r.data(), 1024, true, true, nullptr, v);
    EXPECT_EQ(std::memcmp(l.data(), l0.data(), l.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(r.data(), r0.data(), r.size() * sizeof(double)), 0);
    EXPECT_NE(eq->activeBands(), 0u);
}

// Both instances are handed the same v, which holds stage 0.5, yet `wet` was prepared before that
// value was set and its output is treated as fully wet. The test thus relies on the mix following
// prepare and setParameter, not the values passed to each frame.
TEST(MinimumPhaseEq, StageMixIsLinearBetweenDryAndWet) {
    ParameterValues v = busyValues(false);
    auto wet = std::make_unique<MinimumPhaseEq>();
    auto half = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(wet->prepare(kDynamicEqRate, v));
    setPlain(v, params::ids::kEqStage, 0.5);  // switches snap to 0 or 1; set the mix directly
    v[static_cast<std::size_t>(params::indexOf(params::ids::kEqStage))] = 0.5;
    ASSERT_TRUE(half->prepare(kDynamicEqRate, v));
    const auto in = dynamicEqNoise(500, 9);
    const KeyFrame key{};
    for (double x : in) {
        const StereoFrame w = wet->processFrame({x, x}, true, true, key, v);
        const StereoFrame h = half->processFrame({x, x}, true, true, key, v);
        // The expected mix factor is the plain value of normalized 0.5 rounded through float. The
        // sample is then interpolated linearly between the dry input and the wet output, allowing
        // 1e-12 of rounding.
        const double expected = std::lerp(x, w.left, static_cast<double>(static_cast<float>(params::toPlain(20, 0.5))));
        EXPECT_NEAR(h.left, expected, 1e-12);
    }
}

// Bands 1 to 4 get routes 1 to 4, each a dynamic +12 dB bell. The tests further down show route 1
// is left, 2 right, 3 mid and 4 side. In mono processing none of them may touch either channel.
TEST(MinimumPhaseEq, MonoLeavesRoutedBandsAlone) {
    ParameterValues v = params::defaultValues();
    for (int route = 1; route <= 4; ++route) {
        setBandShape(v, route, 0, 1000.0, 12.0, 1.0);
        setBand(v, route, band_slot::kRoute, route);
        setBand(v, route, band_slot::kDynamicEnable, 1);
    }
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    const KeyFrame key{};
    for (double x : dynamicEqNoise(2000, 4)) {
        const StereoFrame out = eq->processFrame({x, 0.25}, false, true, key, v);
        // Exact equality: in mono the left sample passes unchanged, and the right input of 0.25
        // comes back as given.
        EXPECT_EQ(out.left, x);
        EXPECT_EQ(out.right, 0.25);
    }
}

// A dynamic bell routed Mid works on (L + R) / 2 and gives its change to both
// channels alike; routed Side on (L - R) / 2, given to R with its sign
// turned. So the other half of the signal passes untouched, and the half it
// works on comes out as the same bell routed Stereo makes of it.
TEST(MinimumPhaseEq, DynamicBellRoutedMidOrSideTouchesOnlyItsHalf) {
    // One row per combination of band route and input image. `untouched` marks the rows where the
    // routed half of the input is silent.
    struct Row {
        const char* name;
        int route;
        double sideSign;  // R = sideSign * L in the input
        bool untouched;
    };
    // With R = -L the mid (L + R) / 2 is zero, and with R = L the side (L - R) / 2 is zero. The
    // first and third rows therefore feed their band pure silence.
    const Row rows[] = {
        {"mid band, side input", 3, -1.0, true},
        {"mid band, mid input", 3, 1.0, false},
        {"side band, mid input", 4, 1.0, true},
        {"side band, side input", 4, -1.0, false},
    };
    // Band 0 gets the same dynamic bell each time, differing only in route, so the routed EQ and
    // the route-0 reference run identical detectors and designs.
    const auto shaped = [](int route) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 0, 0, 1500.0, 6.0, 1.5);
        setBand(v, 0, band_slot::kRoute, route);
        setBand(v, 0, band_slot::kDynamicEnable, 1);
        setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
        setBand(v, 0, band_slot::kDynamicRange, 9.0);
        setBand(v, 0, band_slot::kDynamicAttack, 1.0);
        setBand(v, 0, band_slot::kDynamicRelease, 50.0);
        return v;
    };
    const std::vector<double> x = dynamicEqNoise(4800, 21);
    for (const Row& row : rows) {
        const ParameterValues routed = shaped(row.route);
        const ParameterValues both = shaped(0);
        auto eq = std::make_unique<MinimumPhaseEq>();
        auto reference = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, routed));
        ASSERT_TRUE(reference->prepare(kDynamicEqRate, both));
        const KeyFrame key{};
        double moved = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const StereoFrame in{x[i], row.sideSign * x[i]};
            const StereoFrame out = eq->processFrame(in, true, true, key, routed);
            if (row.untouched) {
                ASSERT_EQ(out.left, in.left) << row.name << " frame " << i;
                ASSERT_EQ(out.right, in.right) << row.name << " frame " << i;
                continue;
            }
            // the stereo band on the half alone, in both channels
            const StereoFrame ref = reference->processFrame({x[i], x[i]}, true, true, key, both);
            ASSERT_NEAR(out.left, ref.left, 1e-12) << row.name << " frame " << i;
            ASSERT_NEAR(out.right, row.sideSign * ref.left, 1e-12) << row.name << " frame " << i;
            moved = std::max(moved, std::fabs(out.left - in.left));
        }
        if (!row.untouched) {
            // Noise of amplitude 0.5 through a +6 dB bell with 9 dB range must move some sample by
            // more than 0.05. This rules out a pass where neither band did anything.
            EXPECT_GT(moved, 0.05) << row.name << ": the bell must act";
        }
    }
}

// A 0 dB bell with dynamics on: its static shape is flat, so any change in the output comes from
// the detector alone.
TEST(MinimumPhaseEq, DynamicBellAtZeroDbFollowsItsDetector) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 1000.0, 0.0, 1.0);
    setBand(v, 0, band_slot::kDynamicEnable, 1);
    setBand(v, 0, band_slot::kDynamicThreshold, -30.0);
    setBand(v, 0, band_slot::kDynamicRange, 6.0);
    setBand(v, 0, band_slot::kDynamicAttack, 1.0);
    setBand(v, 0, band_slot::kDynamicRelease, 500.0);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    const KeyFrame key{};
    // quiet: output equals input
    for (int n = 0; n < 4800; ++n) {
        const double x = 0.001 * std::sin(2 * std::numbers::pi * 1000 * n / kDynamicEqRate);
        EXPECT_EQ(eq->processFrame({x, x}, true, true, key, v).left, x);
    }
    // loud: boosted by half the overshoot in dB, here capped by the 6 dB range
    double peakIn = 0.0;
    double peakOut = 0.0;
    // One second of a 0.5 sine, which peaks near -6 dB, about 24 dB above the threshold. Peaks are
    // read only after frame 40000 so the 1 ms attack has long settled. At 1 kHz every 48th sample
    // lands on a crest.
    for (int n = 0; n < 48000; ++n) {
        const double x = 0.5 * std::sin(2 * std::numbers::pi * 1000 * n / kDynamicEqRate);
        const double y = eq->processFrame({x, x}, true, true, key, v).left;
        if (n > 40000) {
            peakIn = std::max(peakIn, std::fabs(x));
            peakOut = std::max(peakOut, std::fabs(y));
        }
    }
    EXPECT_NEAR(testing::dbOf(peakOut / peakIn), 6.0, 0.2);
    EXPECT_FALSE(std::isnan(eq->bandGainMeters()[0]));
    // Band 1 was never set up, so its meter reads NaN while the active band 0 reports a number.
    EXPECT_TRUE(std::isnan(eq->bandGainMeters()[1]));
}

// The band listens to the external key, but no key ever arrives. It must then behave like the same
// band with dynamics off, even at a -60 dB threshold, and both its meters read NaN.
TEST(MinimumPhaseEq, ExternalKeyMissingKeepsStaticGainAndNaNMeters) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 1000.0, 3.0, 1.0);
    setBand(v, 0, band_slot::kDynamicEnable, 1);
    setBand(v, 0, band_slot::kDynamicKey, 1);
    setBand(v, 0, band_slot::kDynamicThreshold, -60.0);
    auto a = std::make_unique<MinimumPhaseEq>();
    ParameterValues plain = v;
    setBand(plain, 0, band_slot::kDynamicEnable, 0);
    auto b = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(a->prepare(kDynamicEqRate, v));
    ASSERT_TRUE(b->prepare(kDynamicEqRate, plain));
    const KeyFrame none{};
    for (double x : dynamicEqNoise(3000, 8)) {
        const StereoFrame d = a->processFrame({x, x}, true, true, none, v);
        const StereoFrame s = b->processFrame({x, x}, true, true, none, plain);
        EXPECT_NEAR(d.left, s.left, 1e-12);
    }
    EXPECT_TRUE(std::isnan(a->bandGainMeters()[0]));
    EXPECT_TRUE(std::isnan(a->bandDetectorMeters()[0]));
}

// A dynamic Low Shelf on an external key that never arrives: its detector
// (the shelf's lowpass crossover, which passes DC) reads silence, so the
// band keeps its static gain exactly, however low the threshold.
TEST(MinimumPhaseEq, MissingKeyIsSilenceForADynamicShelf) {
    ParameterValues v = params::defaultValues();
    // A 12-slope low shelf at 300 Hz, +3 dB, with a -9 dB dynamic range on the external key. It is
    // compared against the static copy `plain` with an anti-phase stereo input.
    setBandShape(v, 0, 1, 300.0, 3.0, 0.7071);
    setBand(v, 0, band_slot::kSlope, 12);
    setBand(v, 0, band_slot::kDynamicShelfEnable, 1);
    setBand(v, 0, band_slot::kDynamicKey, 1);
    setBand(v, 0, band_slot::kDynamicThreshold, -60.0);
    setBand(v, 0, band_slot::kDynamicRange, -9.0);
    ParameterValues plain = v;
    setBand(plain, 0, band_slot::kDynamicShelfEnable, 0);
    auto a = std::make_unique<MinimumPhaseEq>();
    auto b = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(a->prepare(kDynamicEqRate, v));
    ASSERT_TRUE(b->prepare(kDynamicEqRate, plain));
    const KeyFrame none{};
    for (double x : dynamicEqNoise(6000, 9)) {
        const StereoFrame d = a->processFrame({x, -x}, true, true, none, v);
        const StereoFrame s = b->processFrame({x, -x}, true, true, none, plain);
        ASSERT_NEAR(d.left, s.left, 1e-12);
        ASSERT_NEAR(d.right, s.right, 1e-12);
    }
}

// A +9 dB bell first settles for 1000 frames. Then its normalized frequency rises by 0.1, which
// must flag band 0 (bit 0) for a redesign.
TEST(MinimumPhaseEq, FrequencyChangeCrossfadesOverTheRampLength) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 1000.0, 9.0, 1.0);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    const KeyFrame key{};
    for (int n = 0; n < 1000; ++n) eq->processFrame({0.1, 0.1}, true, true, key, v);
    const std::size_t idx = static_cast<std::size_t>(
        params::indexOf(static_cast<params::ParameterId>(params::bandParameterId(0, band_slot::kFrequency))));
    const double previous = v[idx];
    v[idx] += 0.1;
    eq->setParameter(idx, previous, v);
    EXPECT_NE(eq->redesignBands() & 1u, 0u);
    eq->processFrame({0.1, 0.1}, true, true, key, v);
    // After the first frame following the change the counter stands at rampLength - 1. The
    // crossfade thus starts at rampLength and drops by one per frame.
    EXPECT_EQ(eq->band(0).crossfadeRemaining, static_cast<std::uint32_t>(eq->rampLength() - 1));
    // rampLength - 1 more frames bring the counter to 0 and clear the pending design, so the whole
    // crossfade lasts exactly rampLength frames.
    for (int n = 0; n < eq->rampLength() - 1; ++n) eq->processFrame({0.1, 0.1}, true, true, key, v);
    EXPECT_EQ(eq->band(0).crossfadeRemaining, 0u);
    EXPECT_FALSE(eq->band(0).pendingDesign);
}

// The EQ trim moved while playing: after the ramp every frame is the input
// times the new trim, 10^(dB/20), whether it rises or falls.
TEST(MinimumPhaseEq, TrimChangedWhilePlayingSettlesOnItsGain) {
    for (const double db : {-7.5, 4.0}) {
        ParameterValues v = params::defaultValues();
        auto eq = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
        const KeyFrame key{};
        for (int n = 0; n < 100; ++n) eq->processFrame({0.1, 0.1}, true, true, key, v);
        const std::size_t idx = static_cast<std::size_t>(params::indexOf(params::ids::kEqTrim));
        const double previous = v[idx];
        setPlain(v, params::ids::kEqTrim, db);
        eq->setParameter(idx, previous, v);
        for (int n = 0; n < eq->rampLength(); ++n) eq->processFrame({0.1, 0.1}, true, true, key, v);
        const StereoFrame out = eq->processFrame({0.25, -0.5}, true, true, key, v);
        // For -7.5 dB the expected gain is 10^-0.375, about 0.4217, giving a left output of about
        // 0.1054. For +4 dB it is about 1.585. After rampLength frames the ramp must have ended
        // within 1e-6.
        const double gain = std::pow(10.0, db / 20.0);
        EXPECT_NEAR(out.left, 0.25 * gain, 1e-6) << db;
        EXPECT_NEAR(out.right, -0.5 * gain, 1e-6) << db;
    }
}

// "Chain Bypass" switched on and off again while a cutting dynamic bell
// holds a loud tone at its range: while it is on the band runs statically
// (its 0 dB static gain leaves only the trim) with NaN meters, and once it is
// off the band ducks again to range plus trim. An EQ told to ignore the
// chain bypass (a rack's EQ node) keeps ducking throughout (its detector
// meter reads NaN while the chain is bypassed). With "EQ Stage" off every
// frame is the input, bypassed or not. Frame and block paths alike.
TEST(MinimumPhaseEq, ChainBypassSetWhilePlayingRunsTheBandsStaticallyUntilItIsOff) {
    // Five combinations: frames or blocks, with the chain bypass honoured, ignored (frames only)
    // or with the stage off (frames and blocks).
    struct Case {
        bool blocks;
        bool ignoreChainBypass;
        bool stageOff;
    };
    constexpr double kTrimDb = -2.0;
    constexpr double kRangeDb = -6.0;
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, true}, Case{true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "blocks " << c.blocks << " ignore " << c.ignoreChainBypass << " stage off "
                                          << c.stageOff);
        ParameterValues v = params::defaultValues();
        setBandShape(v, 0, 0, 1000.0, 0.0, 1.0);
        setBand(v, 0, band_slot::kDynamicEnable, 1);
        setBand(v, 0, band_slot::kDynamicThreshold, -40.0);
        setBand(v, 0, band_slot::kDynamicRange, kRangeDb);
        setBand(v, 0, band_slot::kDynamicAttack, 1.0);
        setBand(v, 0, band_slot::kDynamicRelease, 20.0);
        setPlain(v, params::ids::kEqTrim, kTrimDb);
        if (c.stageOff) setPlain(v, params::ids::kEqStage, 0.0);
        auto eq = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
        const KeyFrame key{};
        // `t` runs on across calls to `play`, so the tone keeps its phase from one stretch to the
        // next.
        std::size_t t = 0;
        // A stretch of a 1 kHz tone of amplitude 0.5: the largest |out| / |in|
        // over its last 2000 frames in dB, and the largest distance of a frame
        // after the first ramp length from the input times `gain`.
        const auto play = [&](std::size_t frames, double gain) {
            std::vector<double> l(frames), r(frames), x(frames);
            for (std::size_t i = 0; i < frames; ++i, ++t)
                x[i] = l[i] = r[i] =
                    0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(t) / kDynamicEqRate);
            if (c.blocks) {
                eq->processBlock(l.data(), r.data(), static_cast<int>(frames), true, c.ignoreChainBypass, nullptr, v);
            } else {
                for (std::size_t i = 0; i < frames; ++i) {
                    const StereoFrame y = eq->processFrame({l[i], r[i]}, true, c.ignoreChainBypass, key, v);
                    l[i] = y.left;
                    r[i] = y.right;
                }
            }
            double peakIn = 0.0, peakOut = 0.0, off = 0.0;
            for (std::size_t i = 0; i < frames; ++i) {
                // Covers the last 2000 frames of the stretch, about two crests per millisecond of
                // the 1 kHz tone.
                if (i + 2000 >= frames) {
                    peakIn = std::max(peakIn, std::fabs(x[i]));
                    peakOut = std::max(peakOut, std::fabs(l[i]));
                }
                // Frames within the first ramp length are skipped, so crossfades after a bypass
                // switch do not count as deviation.
                if (i >= static_cast<std::size_t>(eq->rampLength())) off = std::max(off, std::fabs(l[i] - x[i] * gain));
            }
            return std::make_pair(testing::dbOf(peakOut / peakIn), off);
        };
        const std::size_t idx = static_cast<std::size_t>(params::indexOf(params::ids::kChainBypass));
        const auto setBypass = [&](double on) {
            const double previous = v[idx];
            setPlain(v, params::ids::kChainBypass, on);
            eq->setParameter(idx, previous, v);
        };
        // The trim of -2 dB is a factor of 10^-0.1, about 0.794. Ducking at range plus trim then
        // reads -8 dB in `first`.
        const double trim = std::pow(10.0, kTrimDb / 20.0);
        if (c.stageOff) {
            // With the stage off the deviation must be exactly 0.0, so each output sample equals
            // its input bit for bit before, during and after the bypass.
            EXPECT_EQ(play(24000, 1.0).second, 0.0);
            setBypass(1.0);
            EXPECT_EQ(play(24000, 1.0).second, 0.0);
            setBypass(0.0);
            EXPECT_EQ(play(24000, 1.0).second, 0.0);
            continue;
        }
        // Half a second (24000 frames) of tone, well above the -40 dB threshold, settles at the -6
        // dB range plus the -2 dB trim.
        EXPECT_NEAR(play(24000, trim).first, kRangeDb + kTrimDb, 0.2);
        EXPECT_FALSE(std::isnan(eq->bandDetectorMeters()[0]));

        setBypass(1.0);
        EXPECT_TRUE(eq->chainBypass());
        const auto bypassed = play(24000, trim);
        if (c.ignoreChainBypass) {
            EXPECT_NEAR(bypassed.first, kRangeDb + kTrimDb, 0.2);
            EXPECT_FALSE(std::isnan(eq->bandGainMeters()[0]));
            EXPECT_TRUE(std::isnan(eq->bandDetectorMeters()[0]));
        } else {
            EXPECT_LT(bypassed.second, 1e-7);  // the 0 dB bell is transparent: the input times the trim
            EXPECT_TRUE(std::isnan(eq->bandGainMeters()[0]));
            EXPECT_TRUE(std::isnan(eq->bandDetectorMeters()[0]));
        }

        setBypass(0.0);
        EXPECT_FALSE(eq->chainBypass());
        EXPECT_NEAR(play(24000, trim).first, kRangeDb + kTrimDb, 0.2);
        EXPECT_FALSE(std::isnan(eq->bandGainMeters()[0]));
        EXPECT_FALSE(std::isnan(eq->bandDetectorMeters()[0]));
    }
}

// Natural phase is on for the busy setup. NaN, both infinities and subnormals go in through both
// block and frame calls, and afterwards plain noise must come out finite and bounded.
TEST(MinimumPhaseEq, NonFiniteAndSubnormalInputNeverLatch) {
    const ParameterValues v = busyValues(true);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    std::vector<double> l(512, 0.0), r(512, 0.0);
    l[10] = std::numeric_limits<double>::quiet_NaN();
    r[11] = std::numeric_limits<double>::infinity();
    l[12] = -std::numeric_limits<double>::infinity();
    r[13] = 1e-310;
    eq->processBlock(l.data(), r.data(), 512, true, true, nullptr, v);
    const KeyFrame key{};
    eq->processFrame({std::numeric_limits<double>::quiet_NaN(), 1e-320}, true, true, key, v);
    auto tl = dynamicEqNoise(48000, 11, 0.1);
    auto tr = tl;
    eq->processBlock(tl.data(), tr.data(), 48000, true, true, nullptr, v);
    // Only the last 1000 of the 48000 noise frames are checked, so filters get a second to recover
    // from the bad samples.
    for (std::size_t i = 47000; i < tl.size(); ++i) {
        ASSERT_TRUE(std::isfinite(tl[i]));
        ASSERT_LT(std::fabs(tl[i]), 10.0);
    }
    // then silence decays to exact zeros, not subnormals
    std::vector<double> zl(96000, 0.0), zr(96000, 0.0);
    eq->processBlock(zl.data(), zr.data(), 96000, true, true, nullptr, v);
    for (std::size_t i = 95000; i < zl.size(); ++i) ASSERT_FALSE(std::fpclassify(zl[i]) == FP_SUBNORMAL) << i;
}

TEST(MinimumPhaseEq, ProcessingDoesNotAllocate) {
    ParameterValues v = busyValues(true);
    setBand(v, 3, band_slot::kDynamicEnable, 1);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    auto l = dynamicEqNoise(2048, 1);
    auto r = dynamicEqNoise(2048, 2);
    const std::size_t idx = static_cast<std::size_t>(
        params::indexOf(static_cast<params::ParameterId>(params::bandParameterId(5, band_slot::kGain))));
    // The counter covers block processing, a gain change through setParameter, a second block and
    // a frame with the chain bypass honoured. None of them may allocate.
    vask::testing::ScopedAllocationCounter counter;
    eq->processBlock(l.data(), r.data(), 1024, true, true, nullptr, v);
    const double previous = v[idx];
    v[idx] = 0.7;
    eq->setParameter(idx, previous, v);
    eq->processBlock(l.data() + 1024, r.data() + 1024, 1024, true, true, nullptr, v);
    eq->processFrame({0.1, 0.2}, true, false, KeyFrame{}, v);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(MinimumPhaseEq, AutoGainStaysWithinSixDb) {
    ParameterValues v = params::defaultValues();
    // A +18 dB low shelf at 2000 Hz under full-band noise. After two seconds auto gain must sit at
    // 10^(-6/20), about 0.50119.
    setBandShape(v, 0, 1, 2000.0, 18.0, 0.7071);
    setPlain(v, params::ids::kEqAutoGain, 1.0);
    auto eq = std::make_unique<MinimumPhaseEq>();
    ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
    auto l = dynamicEqNoise(96000, 3);
    auto r = dynamicEqNoise(96000, 4);
    eq->processBlock(l.data(), r.data(), 96000, true, true, nullptr, v);
    EXPECT_NEAR(eq->autoGain(), 0.5011872336272724, 1e-6);  // +18 dB of broadband boost: held at -6 dB
}

// The key filter's corners: the high cut at most 0.495 of the rate, the low
// cut at least a semitone under the high cut.
TEST(DynamicEqBand, KeyFilterCornersStayInsideTheRateAndApart) {
    // Corner checks go through designG, which must equal tan(pi * corner / rate).
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const struct {
        double rate, lowCut, highCut;
        double lowRatio, highRatio;  // expected corners / rate
    } cases[] = {
        {48000.0, 100.0, 8000.0, 100.0 / 48000.0, 8000.0 / 48000.0},
        {32000.0, 30.0, 20000.0, 30.0 / 32000.0, 0.495},                       // above Nyquist: 0.495
        {48000.0, 5000.0, 1000.0, 1000.0 / 48000.0 / semitone, 1000.0 / 48000.0},  // crossed: a semitone apart
        {32000.0, 20000.0, 20000.0, 0.495 / semitone, 0.495},
    };
    for (const auto& c : cases) {
        auto band = std::make_unique<EqBandState>();
        band->configureKeyFilter(c.rate, false, true, c.lowCut, c.highCut);
        EXPECT_NEAR(band->keyFilter[0].designG, std::tan(std::numbers::pi * c.lowRatio), 1e-12) << c.lowCut;
        EXPECT_NEAR(band->keyFilter[1].designG, std::tan(std::numbers::pi * c.highRatio), 1e-12) << c.highCut;
    }
}

// Auto gain on a constant input through a low shelf (DC sees the shelf's full
// gain): it settles on the input over the output level within +-6 dB, only
// once both smoothed powers reach 1e-7, and returns to unity when switched off.
TEST(MinimumPhaseEq, AutoGainSettlesOnThePowerRatioAboveItsFloor) {
    const struct {
        double shelfDb;
        double power;  // of the constant input
        double gain;   // expected auto gain after 1.5 s
    } cases[] = {
        {-3.0, 1e-2, std::pow(10.0, 3.0 / 20.0)},   // in the range: the level lost is given back
        {-12.0, 1e-2, 1.9952623149688795},          // +12 dB wanted: held at +6 dB
        {6.0, 1.05e-7 * 4.0, 0.5011872336272724},   // both powers above the floor (output 4x the input)
        {-6.0, 0.95e-7 * 4.0, 1.0},                 // the output power settles under 1e-7: no change
        {-6.0, 1.05e-7 * 4.0, std::pow(10.0, 6.0 / 20.0)},
    };
    for (const auto& c : cases) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 0, 1, 2000.0, c.shelfDb, 0.7071);
        setPlain(v, params::ids::kEqAutoGain, 1.0);
        auto eq = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
        const double x = std::sqrt(c.power);
        const KeyFrame none{};
        // 72000 frames is 1.5 s at 48 kHz, so the smoothed powers settle before the gain is read
        // with a relative tolerance of 0.2 percent.
        for (int i = 0; i < 72000; ++i) eq->processFrame({x, x}, true, true, none, v);
        const double shelf = std::pow(10.0, bandPlainValue(v, 0, band_slot::kGain) / 20.0);
        EXPECT_NEAR(eq->autoGain(), c.gain, 2e-3 * c.gain) << c.shelfDb << " " << c.power;
        const StereoFrame y = eq->processFrame({x, x}, true, true, none, v);
        // The first output after settling must be the constant input times the shelf's linear DC
        // gain times the auto gain.
        EXPECT_NEAR(y.left, x * shelf * eq->autoGain(), 1e-6 * x) << c.shelfDb << " " << c.power;
        // switched off: back to unity within the 40 ms ramp
        const auto index = static_cast<std::size_t>(params::indexOf(params::ids::kEqAutoGain));
        const double previous = v[index];
        setPlain(v, params::ids::kEqAutoGain, 0.0);
        eq->setParameter(index, previous, v);
        // 1920 frames is 40 ms at 48 kHz. The gain must then be exactly 1.0f, so the ramp back to
        // unity ends on the value itself.
        for (int i = 0; i < 1920; ++i) eq->processFrame({x, x}, true, true, none, v);
        EXPECT_EQ(eq->autoGain(), 1.0f) << c.shelfDb << " " << c.power;
        setPlain(v, params::ids::kEqAutoGain, 1.0);
    }
}

// An EQ that was never prepared ignores value changes and passes audio
// untouched, frame by frame and by blocks.
TEST(MinimumPhaseEq, UnpreparedEqIgnoresValuesAndPassesAudio) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 1000.0, 9.0, 1.0);
    setPlain(v, params::ids::kEqTrim, -6.0);
    auto eq = std::make_unique<MinimumPhaseEq>();
    // update and setParameter are called without prepare and must change nothing. The +9 dB bell,
    // the -6 dB trim and the new band 1 all stay without effect.
    eq->update(v);
    const auto index = static_cast<std::size_t>(params::indexOf(
        static_cast<params::ParameterId>(params::bandParameterId(1, band_slot::kGain))));
    setBandShape(v, 1, 0, 3000.0, 6.0, 1.0);
    eq->setParameter(index, 0.5, v);
    const KeyFrame none{};
    auto l = dynamicEqNoise(512, 21);
    auto r = dynamicEqNoise(512, 22);
    for (std::size_t i = 0; i < l.size(); ++i) {
        const StereoFrame y = eq->processFrame({l[i], r[i]}, true, true, none, v);
        ASSERT_EQ(y.left, l[i]);
        ASSERT_EQ(y.right, r[i]);
    }
    auto bl = l;
    auto br = r;
    eq->processBlock(bl.data(), br.data(), 512, true, true, nullptr, v);
    EXPECT_EQ(bl, l);
    EXPECT_EQ(br, r);
    // No bands count as active, even though v enables two.
    EXPECT_EQ(eq->activeBands(), 0u);
}

// Where nothing acts on the frame (no band, unity trim and auto gain, stage
// mix 1 or 0) every sample, non-finite ones included, leaves as it came.
TEST(MinimumPhaseEq, UntouchedFramesPassAsTheyCame) {
    // Mix 1 with default bands leaves nothing to act on the frame. Mix 0 turns the stage off over
    // a running +9 dB bell. In both cases NaN and infinities must come back unchanged, not cleaned
    // up.
    for (double mix : {1.0, 0.0}) {
        ParameterValues v = params::defaultValues();
        if (mix == 0.0) setBandShape(v, 0, 0, 1000.0, 9.0, 1.0);  // bands run, the stage is off
        setPlain(v, params::ids::kEqStage, mix);
        auto eq = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
        const KeyFrame none{};
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const StereoFrame y = eq->processFrame({nan, -INFINITY}, true, true, none, v);
        EXPECT_TRUE(std::isnan(y.left)) << mix;
        EXPECT_EQ(y.right, -INFINITY) << mix;
        double bl[3] = {0.25, nan, INFINITY};
        double br[3] = {-INFINITY, 0.5, nan};
        eq->processBlock(bl, br, 3, true, true, nullptr, v);
        EXPECT_EQ(bl[0], 0.25) << mix;
        EXPECT_TRUE(std::isnan(bl[1])) << mix;
        EXPECT_EQ(bl[2], INFINITY) << mix;
        EXPECT_EQ(br[0], -INFINITY) << mix;
        EXPECT_EQ(br[1], 0.5) << mix;
        EXPECT_TRUE(std::isnan(br[2])) << mix;
    }
}

// A dynamic bell routed Right leaves the left channel as it came (and one
// routed Left the right channel).
TEST(MinimumPhaseEq, DynamicBellRoutedLeftOrRightLeavesTheOtherSide) {
    // Route 1 must leave the right channel exactly as it came and route 2 the left. `changed`
    // makes sure the routed side really moved under the -6 dB bell with -12 dB range.
    for (int route : {1, 2}) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 0, 0, 1000.0, -6.0, 1.0);
        setBand(v, 0, band_slot::kRoute, route);
        setBand(v, 0, band_slot::kDynamicEnable, 1);
        setBand(v, 0, band_slot::kDynamicThreshold, -40.0);
        setBand(v, 0, band_slot::kDynamicRange, -12.0);
        auto eq = std::make_unique<MinimumPhaseEq>();
        ASSERT_TRUE(eq->prepare(kDynamicEqRate, v));
        const auto l = dynamicEqNoise(4800, 31);
        const auto r = dynamicEqNoise(4800, 32);
        const KeyFrame none{};
        bool changed = false;
        for (std::size_t i = 0; i < l.size(); ++i) {
            const StereoFrame y = eq->processFrame({l[i], r[i]}, true, true, none, v);
            ASSERT_EQ(route == 1 ? y.right : y.left, route == 1 ? r[i] : l[i]) << route << " " << i;
            changed = changed || (route == 1 ? y.left != l[i] : y.right != r[i]);
        }
        EXPECT_TRUE(changed) << route;
    }
}

// Character switched on after blocks at rest, on a hot input (beyond the
// saturator's +-4 clamp at the ends of the blocks): the block path still
// gives exactly the frames of the frame path.
TEST(MinimumPhaseEq, CharacterSwitchedOnAfterARestingBlockMatchesFrames) {
    ParameterValues v = params::defaultValues();
    setBandShape(v, 0, 0, 1000.0, 3.0, 1.0);
    std::vector<double> l(2048), r(2048);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // A 5.0 sine plus a 5.0 spike on every 256th sample (i % 256 == 255), so peaks reach up to
        // 10, past the ±4 saturator clamp. Sample 1023 carries a spike and closes the first block
        // below.
        l[i] = 5.0 * std::sin(0.05 * static_cast<double>(i)) + ((i % 256 == 255) ? 5.0 : 0.0);
        r[i] = -l[i];
    }
    // Plain character values 1 and 2, each switched on from the default at frame 1024.
    for (double type : {1.0, 2.0}) {
        auto f = std::make_unique<MinimumPhaseEq>();
        auto g = std::make_unique<MinimumPhaseEq>();
        ParameterValues w = v;
        ASSERT_TRUE(f->prepare(kDynamicEqRate, w));
        ASSERT_TRUE(g->prepare(kDynamicEqRate, w));
        auto fl = l, fr = r, gl = l, gr = r;
        const KeyFrame none{};
        const auto index = static_cast<std::size_t>(params::indexOf(params::ids::kEqCharacter));
        for (std::size_t i = 0; i < fl.size(); ++i) {
            if (i == 1024) {
                const double previous = w[index];
                setPlain(w, params::ids::kEqCharacter, type);
                f->setParameter(index, previous, w);
            }
            const StereoFrame y = f->processFrame({fl[i], fr[i]}, true, true, none, w);
            fl[i] = y.left;
            fr[i] = y.right;
        }
        // The block path runs its first 1024 frames with the old values, gets the character change
        // with the old value from v, then runs the rest with w. Both results must equal the frame
        // path's exactly.
        g->processBlock(gl.data(), gr.data(), 1024, true, true, nullptr, v);
        g->setParameter(index, v[index], w);
        g->processBlock(gl.data() + 1024, gr.data() + 1024, 1024, true, true, nullptr, w);
        EXPECT_EQ(fl, gl) << type;
        EXPECT_EQ(fr, gr) << type;
    }
}

// ---- The section chain kernel against its plain reference ---------------------------

// A band runs dynamics when it is on and is a Bell with "Dynamic Enable", or
// a Low or High Shelf with any Slope above 0 and "Dynamic Shelf Enable".
TEST(DynamicEqBand, DynamicsRunOnABellOrOnAShelfWithASlope) {
    // Each row sets band 2's shape, on switch, slope and both dynamics switches, then expects
    // refreshFlags to set dynamicActive accordingly.
    struct Row {
        const char* name;
        bool enabled;
        int shape;
        double slope;
        bool bellSwitch, shelfSwitch;
        bool dynamic;
    };
    const Row rows[] = {
        {"bell", true, 0, 12.0, true, false, true},
        {"bell with the shelf switch", true, 0, 12.0, false, true, false},
        {"bell off", false, 0, 12.0, true, true, false},
        {"low shelf", true, 1, 12.0, false, true, true},
        {"low shelf at the gentlest slope", true, 1, 0.05, false, true, true},
        {"low shelf without slope", true, 1, 0.0, true, true, false},
        {"high shelf with the bell switch", true, 2, 24.0, true, false, false},
        {"high shelf", true, 2, 24.0, false, true, true},
        {"low cut", true, 3, 24.0, true, true, false},
    };
    for (const Row& r : rows) {
        ParameterValues v = params::defaultValues();
        setBandShape(v, 2, r.shape, 500.0, 6.0, 1.0);
        setBand(v, 2, band_slot::kEnable, r.enabled ? 1.0 : 0.0);
        setBand(v, 2, band_slot::kSlope, r.slope);
        setBand(v, 2, band_slot::kDynamicEnable, r.bellSwitch ? 1.0 : 0.0);
        setBand(v, 2, band_slot::kDynamicShelfEnable, r.shelfSwitch ? 1.0 : 0.0);
        // A bare EqBandState without prepare: refreshFlags reads band 2's values from v alone.
        EqBandState band;
        band.refreshFlags(v, 2);
        EXPECT_EQ(band.dynamicActive, r.dynamic) << r.name;
    }
}

// The vectorised runChain must give exactly the same samples and integrator states as
// runChainReference. This covers chain lengths that are not multiples of a vector width, a buffer
// offset by one double, and block lengths from 1 to 1001.
TEST(SectionChain, VectorKernelMatchesReferenceOnOddLengthsAndUnalignedBuffers) {
    testing::forEachFeatureLevel([] {
    for (int count : {2, 3, 5, 8, 9, 17, 24, 40, 64}) {
        std::vector<SvfSection> sections(static_cast<std::size_t>(count));
        std::mt19937 rng(static_cast<unsigned>(count));
        std::uniform_real_distribution<double> f(0.0005, 0.45);
        std::uniform_real_distribution<double> g(-12.0, 12.0);
        std::uniform_real_distribution<double> q(0.5, 8.0);
        for (int i = 0; i < count; ++i) {
            // Section shapes cycle through 0 to 5, with shape 8 for each i where i % 7 == 6.
            // Designs use random frequency, gain and Q from fixed seeds.
            const auto shape = static_cast<BandShape>(i % 7 == 6 ? 8 : i % 6);
            sections[static_cast<std::size_t>(i)] = designSvfSection(shape, f(rng), g(rng), q(rng));
            // Every fifth section goes through applyNaturalPhase as a one-section design, so
            // altered coefficients are in the mix too.
            if (i % 5 == 4) {
                BandDesign d;
                d.sectionCount = 1;
                d.sections[0] = sections[static_cast<std::size_t>(i)];
                applyNaturalPhase(d, f(rng), false);
                sections[static_cast<std::size_t>(i)] = d.sections[0];
            }
        }
        for (int n : {1, 3, 63, 200, 1001}) {
            std::vector<SectionState> s1(static_cast<std::size_t>(count)), s2(static_cast<std::size_t>(count));
            std::vector<ChainStage> fast(static_cast<std::size_t>(count)), ref(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                const auto k = static_cast<std::size_t>(i);
                // Both state pointers of a stage point at the same SectionState. The stage flag is
                // set for every third section in both chains alike.
                fast[k] = {&sections[k], {&s1[k], &s1[k]}, i % 3 == 0};
                ref[k] = {&sections[k], {&s2[k], &s2[k]}, i % 3 == 0};
            }
            std::vector<double> buffer(static_cast<std::size_t>(n) + 1);
            // Starting one element into the vector puts `a` off the vector's own start, while the
            // reference works on `b` in place.
            double* a = buffer.data() + 1;  // unaligned
            auto b = dynamicEqNoise(static_cast<std::size_t>(n), static_cast<unsigned>(n));
            // For blocks over 50 samples, zero, NaN, 1e250, infinity and the most negative double
            // are placed mid-block. Since ASSERT_EQ uses ==, a NaN output would fail, so both
            // chains must produce numbers there.
            if (n > 50) {
                b[20] = 0.0;
                b[21] = std::numeric_limits<double>::quiet_NaN();
                b[22] = 1e250;
                b[23] = std::numeric_limits<double>::infinity();
                b[24] = -std::numeric_limits<double>::max();  // the largest finite sample is clamped, not zeroed
            }
            std::copy(b.begin(), b.end(), a);
            // Each pass runs in place, so the second pass filters the first pass's output,
            // starting from the integrator states it left behind.
            for (int pass = 0; pass < 2; ++pass) {  // the second pass starts from carried states
                runChain(fast.data(), count, 0, a, n);
                runChainReference(ref.data(), count, 0, b.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(a[i], b[static_cast<std::size_t>(i)]) << count << " " << n << " " << i;
                // States ic1 and ic2 are compared exactly after each pass, so the kernel must
                // carry the same state the reference does, not just produce the same samples.
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(s1[static_cast<std::size_t>(i)].ic1, s2[static_cast<std::size_t>(i)].ic1);
                    ASSERT_EQ(s1[static_cast<std::size_t>(i)].ic2, s2[static_cast<std::size_t>(i)].ic2);
                }
            }
        }
    }
    });
}

}  // namespace
}  // namespace tavro::dsp
