// The MID1 / LFT1 / VMB1 layers: every layer encodes and decodes with its
// checksum, any combination of present layers is recognised, a damaged
// byte anywhere, a wrong size or version or an oversized stream is refused
// with the caller's records untouched, and encoders never drop a layer
// whose content is not at its default.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/byte_io.h"
#include "foundation/crc32.h"
#include "hosting/memory_stream.h"
#include "lattis/state/component_layers.h"
#include "lattis/state/tests/layered_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using lattis_state_test::Layers;
using lattis_state_test::layered;
using lattis_state_test::vll1;
using vask::hosting::MemoryStream;
using vask::lattislab::Parameters;

Parameters::Values someValues() {
    Parameters::Values v = Parameters::defaults();
    v[3] = Parameters::normalized(3, 18.0f);
    v[0] = 1.0f;
    return v;
}

lattis_private::Settings someSettings() {
    lattis_private::Settings s;
    s.mode = 0;
    s.sync.depth = {3.0f, 6.0f, 9.0f};
    s.liveDepth = {50.0f, 60.0f, 70.0f};
    return s;
}

// A one-beat capture at 48 kHz and 120 BPM (24000 frames) cut in two.
lattis_new_time::Plan mappedPlan() {
    lattis_new_time::Plan p;
    p.enabled = 1;
    p.reverse = 1;
    p.landing = 1;
    p.offset = 5;
    p.beats = 1.0;
    p.sampleRate = 48000.0;
    p.tempo = 120.0;
    p.musical = 1;
    p.onTrigger = 1;
    p.mapped = 1;
    p.map.count = 2;
    p.map.slices[0] = {12000, 0, 0, 1};
    p.map.slices[1] = {12000, 23999, 64, -1};
    return p;
}

lattis_new_time::Plan loopPlan() {
    lattis_new_time::Plan p;
    p.enabled = 0;
    p.passThrough = 1;
    p.beats = 0.5;
    p.sampleRate = 44100.0;
    p.tempo = 100.0;
    p.musical = 1;
    p.onTrigger = 1;
    return p;
}

bool read(const Bytes& bytes, lattis_midi_state::Decoded& source, lattis_authored_time::Decoded& time) {
    auto stream = MemoryStream::create(bytes);
    return lattis_midi_state::readComponent(stream.get(), source, time);
}

TEST(ComponentLayers, FullNestRoundTripsWithEveryLayerAndItsChecksum) {
    const Parameters::Values values = someValues();
    const Layers n = layered(vll1(values), someSettings(), true, mappedPlan(), true, true, true, true, 9);
    EXPECT_EQ(n.vmb1.size(), 244u + 1000u);
    EXPECT_EQ(n.lft1.size(), n.vmb1.size() + 20u + 296u);
    EXPECT_EQ(n.mid1.size(), n.lft1.size() + 24u);
    // Each layer: magic first, CRC-32 of everything before it last.
    for (const Bytes* layer : {&n.vmb1, &n.lft1, &n.mid1}) {
        const std::size_t covered = layer->size() - 4;
        EXPECT_EQ(vask::core::crc32(layer->data(), covered), vask::core::loadU32(layer->data() + covered));
    }
    EXPECT_EQ(vask::core::loadU32(n.mid1.data()), vask::core::fourCC("MID1"));
    EXPECT_EQ(vask::core::loadU32(n.lft1.data()), vask::core::fourCC("LFT1"));
    EXPECT_EQ(vask::core::loadU32(n.lft1.data() + 4), 4u);  // arrangement
    EXPECT_EQ(vask::core::loadU32(n.vmb1.data()), vask::core::fourCC("VMB1"));
    EXPECT_EQ(vask::core::loadU32(n.mid1.data() + 16), 10u);  // channel 9 + 1

    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    ASSERT_TRUE(read(n.mid1, source, time));
    EXPECT_TRUE(source.hasSource);
    EXPECT_TRUE(source.enabled);
    EXPECT_EQ(source.channel, 9);
    EXPECT_EQ(source.inner, n.lft1);
    EXPECT_EQ(time.document.values, values);
    EXPECT_TRUE(time.hasSettings);
    EXPECT_TRUE(lattis_envelope_test::sameBytes(time.settings, someSettings()));
    EXPECT_TRUE(time.hasPlan);
    EXPECT_TRUE(time.arrangement);
    EXPECT_EQ(time.plan, mappedPlan());  // onTrigger and musical come back set

    // Re-encoding what was read gives the same bytes.
    const Layers again = layered(vll1(time.document.values), time.settings, time.hasSettings, time.plan, time.hasPlan,
                                 time.arrangement, source.hasSource, source.enabled, source.channel);
    EXPECT_EQ(again.mid1, n.mid1);
}

TEST(ComponentLayers, EveryCombinationOfOuterLayersIsRecognised) {
    const Parameters::Values values = someValues();
    for (int mask = 0; mask < 8; ++mask) {
        SCOPED_TRACE(mask);
        const bool withSettings = mask & 1, withPlan = mask & 2, withSource = mask & 4;
        const Layers n = layered(vll1(values), withSettings ? someSettings() : lattis_private::Settings{},
                                 withSettings, loopPlan(), withPlan, false, withSource, false, withSource ? 3 : -1);
        lattis_midi_state::Decoded source;
        lattis_authored_time::Decoded time;
        ASSERT_TRUE(read(n.mid1, source, time));
        EXPECT_EQ(time.document.values, values);
        EXPECT_EQ(time.hasSettings, withSettings);
        EXPECT_EQ(time.hasPlan, withPlan);
        EXPECT_EQ(time.plan, withPlan ? loopPlan() : lattis_new_time::Plan{});
        EXPECT_FALSE(time.arrangement);
        EXPECT_EQ(source.hasSource, withSource);
        EXPECT_EQ(source.channel, withSource ? 3 : -1);
        if (mask == 0) {
            EXPECT_EQ(n.mid1, vll1(values));  // nothing but the block
        }
    }
}

TEST(ComponentLayers, BareBlockReadsWithEveryDefault) {
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    ASSERT_TRUE(read(vll1(Parameters::defaults()), source, time));
    EXPECT_FALSE(source.hasSource);
    EXPECT_FALSE(source.enabled);
    EXPECT_EQ(source.channel, -1);
    EXPECT_FALSE(time.hasSettings);
    EXPECT_FALSE(time.hasPlan);
    EXPECT_EQ(time.plan, lattis_new_time::Plan{});
    EXPECT_TRUE(lattis_envelope_test::sameBytes(time.settings, lattis_private::Settings{}));
}

TEST(ComponentLayers, AnySingleDamagedByteFailsTheWholeRead) {
    const Layers n = layered(vll1(someValues()), someSettings(), true, mappedPlan(), true, false, true, false, 0);
    lattis_midi_state::Decoded source;
    source.channel = 7;
    lattis_authored_time::Decoded time;
    time.hasPlan = true;
    for (std::size_t i = 0; i < n.mid1.size(); ++i) {
        Bytes damaged = n.mid1;
        damaged[i] ^= 0x5A;
        ASSERT_FALSE(read(damaged, source, time)) << "byte " << i;
    }
    EXPECT_EQ(source.channel, 7);
    EXPECT_TRUE(time.hasPlan);
    // Each layer on its own catches damage inside what it wraps.
    for (const Bytes* layer : {&n.vmb1, &n.lft1}) {
        Bytes damaged = *layer;
        damaged[100] ^= 1;
        lattis_authored_time::Decoded d;
        EXPECT_FALSE(lattis_authored_time::decode(damaged, d));
    }
}

// Rewrites a field and the layer's CRC, so only the field's rule can refuse.
Bytes withField(Bytes layer, std::size_t offset, std::uint32_t value) {
    vask::core::storeU32(layer.data() + offset, value);
    const std::size_t covered = layer.size() - 4;
    vask::core::storeU32(layer.data() + covered, vask::core::crc32(layer.data(), covered));
    return layer;
}

Bytes resealed(Bytes layer) {
    const std::size_t covered = layer.size() - 4;
    vask::core::storeU32(layer.data() + covered, vask::core::crc32(layer.data(), covered));
    return layer;
}

TEST(ComponentLayers, WrongFieldsSizesAndVersionsAreRefused) {
    const Bytes block = vll1(someValues());
    const Layers loop = layered(block, someSettings(), true, loopPlan(), true, false, true, true, 4);
    const Layers mapped = layered(block, someSettings(), true, mappedPlan(), true, false, false, false, -1);
    const Layers arranged = layered(block, someSettings(), true, mappedPlan(), true, true, false, false, -1);

    Bytes shortPlanV2 = loop.lft1;  // a 32-byte record under version 2
    vask::core::storeU32(shortPlanV2.data() + 4, 2);
    Bytes longPlanV1 = mapped.lft1;  // a 296-byte record under version 1
    vask::core::storeU32(longPlanV1.data() + 4, 1);
    Bytes vmb1Longer = loop.vmb1;
    vmb1Longer.insert(vmb1Longer.end() - 4, 0);
    Bytes eighthSliceFade = mapped.lft1;  // count 2, slice 8 (unused) fades over 257
    vask::core::storeU64(eighthSliceFade.data() + 16 + 40 + 7 * 32 + 16, 257);
    Bytes sliceDirection3 = mapped.lft1;
    vask::core::storeU64(sliceDirection3.data() + 16 + 40 + 24, 3);
    const std::uint32_t v2Flags = vask::core::loadU32(mapped.lft1.data() + 16);
    const std::uint32_t v4Flags = vask::core::loadU32(arranged.lft1.data() + 16);

    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"VMB1 settings length 975", withField(loop.vmb1, 16, 975)},
        {"VMB1 settings length 977", withField(loop.vmb1, 16, 977)},
        {"VMB1 kind 2", withField(loop.vmb1, 8, 2)},
        {"VMB1 version 2", withField(loop.vmb1, 4, 2)},
        {"VMB1 inner length off by one", withField(loop.vmb1, 12, 245)},
        {"VMB1 total not inner + 1000", resealed(vmb1Longer)},
        {"VMB1 settings refused", withField(loop.vmb1, 20 + 244, 9)},  // mode 9
        {"LFT1 version 3", withField(mapped.lft1, 4, 3)},
        {"LFT1 version 1 with a 296-byte record", resealed(longPlanV1)},
        {"LFT1 version 2 with a 32-byte record", resealed(shortPlanV2)},
        {"LFT1 plan length 33", withField(loop.lft1, 8, 33)},
        {"LFT1 bit 4 in version 2", withField(mapped.lft1, 16, v2Flags | 0x10u)},
        {"LFT1 bit 4 clear in version 4", withField(arranged.lft1, 16, v4Flags & ~0x10u)},
        {"LFT1 bit 5", withField(loop.lft1, 16, 0x20u)},
        {"LFT1 version 4 not enabled", withField(arranged.lft1, 16, v4Flags & ~0x1u)},
        {"LFT1 slice map version 2", withField(mapped.lft1, 16 + 32, 2)},
        {"LFT1 slice count 0", withField(mapped.lft1, 16 + 36, 0)},
        {"LFT1 slice count 9", withField(mapped.lft1, 16 + 36, 9)},
        {"LFT1 unused slice fading over 257", resealed(eighthSliceFade)},
        {"LFT1 direction code 3", resealed(sliceDirection3)},
        {"LFT1 offset 64", withField(loop.lft1, 16 + 4, 64)},
        {"LFT1 plan the rule refuses", withField(loop.lft1, 16 + 24 + 4, 0x405E2000u)},  // tempo 120.5
        {"MID1 channel field 17", withField(loop.mid1, 16, 17)},
        {"MID1 enabled field 2", withField(loop.mid1, 12, 2)},
        {"MID1 version 2", withField(loop.mid1, 4, 2)},
        {"MID1 inner length off by one", withField(loop.mid1, 8, static_cast<std::uint32_t>(loop.lft1.size() - 1))},
    };
    for (const Case& c : cases) {
        lattis_midi_state::Decoded source;
        lattis_authored_time::Decoded time;
        EXPECT_FALSE(read(c.bytes, source, time)) << c.name;
    }

    // A MID1 layer with a right CRC around bytes that are no state.
    Bytes garbage(300, 0xAB);
    Bytes mid1{'M', 'I', 'D', '1', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    vask::core::storeU32(mid1.data() + 8, static_cast<std::uint32_t>(garbage.size()));
    mid1.insert(mid1.end(), garbage.begin(), garbage.end());
    mid1.resize(mid1.size() + 4);
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    EXPECT_FALSE(read(resealed(mid1), source, time));

    // Channel field 0 reads as any channel.
    ASSERT_TRUE(read(withField(loop.mid1, 16, 0), source, time));
    EXPECT_EQ(source.channel, -1);
}

TEST(ComponentLayers, StreamsLongerThanTheLargestStateAndFailingStreamsAreRefused) {
    const Layers n = layered(vll1(someValues()), someSettings(), true, loopPlan(), true, false, true, true, 1);
    Bytes padded = n.mid1;
    padded.resize(lattis_midi_state::kMaxBytes + 1, 0);
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    EXPECT_FALSE(read(padded, source, time));
    EXPECT_FALSE(lattis_midi_state::readComponent(nullptr, source, time));
    // Short reads are fine; a read that fails midway is not.
    auto shortReads = MemoryStream::create(n.mid1);
    shortReads->faults().maxBytesPerRead = 7;
    EXPECT_TRUE(lattis_midi_state::readComponent(shortReads.get(), source, time));
    auto failing = MemoryStream::create(n.mid1);
    failing->faults().failReadsAt = 100;
    lattis_midi_state::Decoded untouched;
    untouched.channel = 12;
    EXPECT_FALSE(lattis_midi_state::readComponent(failing.get(), untouched, time));
    EXPECT_EQ(untouched.channel, 12);
    // The chained limits: the largest layers add up to exactly 66876 bytes.
    EXPECT_EQ(lattis_component_state::kMaxBytes, 66536u);
    EXPECT_EQ(lattis_authored_time::kMaxBytes, 66852u);
    EXPECT_EQ(lattis_midi_state::kMaxBytes, 66876u);
}

TEST(ComponentLayers, EncodersNeverDropALayerThatIsNotAtItsDefault) {
    const Bytes block = vll1(someValues());
    Bytes out{9};
    EXPECT_FALSE(lattis_component_state::encode(block, someSettings(), false, out));
    lattis_private::Settings negativeZero;
    negativeZero.sync.depth[0] = -0.0f;  // differs from the defaults in one byte
    EXPECT_FALSE(lattis_component_state::encode(block, negativeZero, false, out));
    EXPECT_FALSE(lattis_component_state::encode(Bytes{1, 2, 3}, lattis_private::Settings{}, false, out));
    lattis_private::Settings invalid;
    invalid.mode = 7;
    EXPECT_FALSE(lattis_component_state::encode(block, invalid, true, out));
    EXPECT_EQ(out, Bytes{9});

    EXPECT_FALSE(lattis_authored_time::encode(block, mappedPlan(), false, out, true));  // arrangement without plan
    lattis_new_time::Plan unmapped = loopPlan();
    unmapped.enabled = 1;
    EXPECT_FALSE(lattis_authored_time::encode(block, unmapped, true, out, true));  // arrangement not mapped
    lattis_new_time::Plan badTempo = loopPlan();
    badTempo.tempo = 120.5;
    EXPECT_FALSE(lattis_authored_time::encode(block, badTempo, true, out, false));
    lattis_new_time::Plan wildSlice = mappedPlan();
    wildSlice.map.slices[7].fade = 300;  // unused, but written
    EXPECT_FALSE(lattis_authored_time::encode(block, wildSlice, true, out, false));
    EXPECT_EQ(out, Bytes{9});
    ASSERT_TRUE(lattis_authored_time::encode(block, badTempo, false, out, false));
    EXPECT_EQ(out, block);

    Bytes out2{9};
    EXPECT_FALSE(lattis_midi_state::encode(block, false, false, 3, out2));
    EXPECT_FALSE(lattis_midi_state::encode(block, false, true, -1, out2));
    EXPECT_FALSE(lattis_midi_state::encode(block, true, true, 16, out2));
    EXPECT_FALSE(lattis_midi_state::encode(Bytes{1, 2}, true, true, 1, out2));
    EXPECT_EQ(out2, Bytes{9});
    ASSERT_TRUE(lattis_midi_state::encode(block, false, false, -1, out2));
    EXPECT_EQ(out2, block);
}

TEST(ComponentLayers, OlderInnerBlocksInsideTheLayers) {
    // A VSB1 block keeping a document, wrapped with settings.
    std::string doc = "<LATTIS><PARAM id='depth' value='30'/></LATTIS>";
    Bytes kept(doc.begin(), doc.end());
    Bytes vsb1;
    ASSERT_TRUE(vask::lattiscompat::encodeState(someValues(), kept, vsb1));
    const Layers n = layered(vsb1, someSettings(), true, loopPlan(), true, false, true, false, -1);
    lattis_midi_state::Decoded source;
    lattis_authored_time::Decoded time;
    ASSERT_TRUE(read(n.mid1, source, time));
    EXPECT_EQ(time.document.legacyBytes, kept);
    EXPECT_EQ(time.document.values, someValues());
    // The document alone, as the only content of a state.
    ASSERT_TRUE(read(kept, source, time));
    EXPECT_FLOAT_EQ(time.document.values[3], Parameters::normalized(3, 30.0f));
}

}  // namespace
