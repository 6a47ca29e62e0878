// The meter block and the reference group on the wire: a frame written and
// read back is the same frame; the reader refuses every malformed list
// (a table of cases) and leaves its frame alone; a key that cannot be set
// ends the writing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "hosting/attribute_list.h"
#include "tavro/processor/telemetry/meter_block.h"
#include "tavro/processor/telemetry/reference_group.h"
#include "tavro/processor/telemetry/tests/telemetry_fixtures.h"

namespace tavro::vst3 {
namespace {

using namespace testing;
using HostedAttributeList = vask::hosting::AttributeList;

// A block with every stage active.
void fillFullBlock(TelemetryBuffer& buffer) {
    TelemetrySlot& s = beginSlot(buffer);
    fillSine(s.rows[kRowInputLeft], 1000.0, 0.5);
    fillSine(s.rows[kRowInputRight], 2000.0, 0.5);
    fillSine(s.rows[kRowOutputLeft], 1000.0, 0.25);
    fillSine(s.rows[kRowOutputRight], 2000.0, 0.25);
    for (int r = kRowEqInputLeft; r <= kRowKeyRight; ++r) fillSine(s.rows[r], 500.0, 0.1);
    s.eqCaptureCount = s.sidechainCaptureCount = 2048;
    s.sidechainChannels = 2;
    s.blockSequence = 41;
    s.rackMeterStage = 3;
    s.observedTicket = 12;
    for (int b = 0; b < kEqBands; ++b) {
        s.bandSettingsHashes[b] = 1000u + b;
        s.dynamicBandGains[b] = 0.5f + 0.01f * b;
        s.dynamicBandDetectors[b] = 0.1f * b;
    }
    s.trackSettingsHash = 1;
    s.gateSettingsHash = 2;
    s.deEsserSettingsHash = 3;
    s.transientSettingsHash = 4;
    s.multibandSettingsHash = 5;
    s.noiseSettingsHash = 6;
    s.clipSettingsHash = 7;
    s.finishSettingsHash = 0xFFFFFFFFFFFFFFFFull;
    s.largestGlueReductionDb = 3.0f;
    s.smallestSmoothDb = -2.0f;
    s.gateGain = 0.7;
    s.gateDetectorLevel = 0.2;
    s.gateState = 1;
    s.trackGain = 0.8;
    s.trackDetectorLevel = 0.3f;
    s.deEsserGain = 0.9;
    s.transientGain = 1.2;
    s.multibandGains = {0.9, 1.0, 1.1};
    s.clipInputPeak = 1.2;
    s.clipOutputPeak = 0.9;
    s.finishGain = 0.6;
    s.outputCorrelation = -0.25f;
    s.trackKeyState = 0;
    s.noiseReferencePower = 2.0;
    s.noiseProcessedPower = 0.5;
    s.spectralGainCount = 1025;
    for (std::size_t k = 0; k < 1025; ++k) s.spectralGain[k] = 0.001f * k;
    buffer.publish();
}

// A block whose input is not finite: no spectrum, no EQ or key capture.
void fillEmptyBlock(TelemetryBuffer& buffer) {
    TelemetrySlot& s = beginSlot(buffer);
    s.rows[kRowInputLeft][0] = std::numeric_limits<double>::infinity();
    s.blockSequence = 42;
    buffer.publish();
}

// A frame as a block with every stage active gives it.
std::unique_ptr<TelemetryFrame> fullFrame() {
    auto buffer = configuredBuffer();
    fillFullBlock(*buffer);
    auto frame = std::make_unique<TelemetryFrame>();
    EXPECT_TRUE(buffer->consume(*frame, false));
    return frame;
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
template <std::size_t N>
bool same(const std::array<float, N>& a, const std::array<float, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

void expectSameFrame(const TelemetryFrame& a, const TelemetryFrame& b) {
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.rackMeterStage, b.rackMeterStage);
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.spectrumFftSize, b.spectrumFftSize);
    EXPECT_EQ(a.spectrum, b.spectrum);
    EXPECT_TRUE(same(a.scalars, b.scalars));
    EXPECT_TRUE(same(a.dynamicGainDb, b.dynamicGainDb));
    EXPECT_TRUE(same(a.dynamicDetectorDb, b.dynamicDetectorDb));
    EXPECT_EQ(a.dynamicObservedRequest, b.dynamicObservedRequest);
    EXPECT_EQ(a.dynamicBandSettings, b.dynamicBandSettings);
    EXPECT_EQ(a.trackKeyState, b.trackKeyState);
    EXPECT_EQ(a.trackSettings, b.trackSettings);
    for (auto [x, y] : {std::pair{a.trackReductionDb, b.trackReductionDb}, {a.trackDetectorDb, b.trackDetectorDb},
                        {a.gateReductionDb, b.gateReductionDb}, {a.gateDetectorDb, b.gateDetectorDb},
                        {a.deEsserReductionDb, b.deEsserReductionDb}, {a.transientGainDb, b.transientGainDb},
                        {a.finishReductionDb, b.finishReductionDb}, {a.noiseAppliedReductionDb, b.noiseAppliedReductionDb},
                        {a.outputCorrelation, b.outputCorrelation}, {a.clipInputPeakDb, b.clipInputPeakDb},
                        {a.clipOutputPeakDb, b.clipOutputPeakDb}})
        EXPECT_TRUE(same(x, y)) << x << " " << y;
    EXPECT_EQ(a.gateSettings, b.gateSettings);
    EXPECT_EQ(a.gateState, b.gateState);
    EXPECT_EQ(a.deEsserSettings, b.deEsserSettings);
    EXPECT_EQ(a.transientSettings, b.transientSettings);
    EXPECT_EQ(a.finishSettings, b.finishSettings);
    EXPECT_EQ(a.noiseAppliedSettings, b.noiseAppliedSettings);
    EXPECT_TRUE(same(a.multibandGainDb, b.multibandGainDb));
    EXPECT_EQ(a.multibandSettings, b.multibandSettings);
    EXPECT_EQ(a.clipSettings, b.clipSettings);
    EXPECT_TRUE(same(a.pre, b.pre));
    EXPECT_TRUE(same(a.post, b.post));
    EXPECT_EQ(a.eqSpectra, b.eqSpectra);
    EXPECT_TRUE(same(a.eqPre, b.eqPre));
    EXPECT_TRUE(same(a.eqPost, b.eqPost));
    EXPECT_EQ(a.spectralGainCount, b.spectralGainCount);
    EXPECT_TRUE(same(a.spectralGain, b.spectralGain));
    EXPECT_EQ(a.sidechainSpectrum, b.sidechainSpectrum);
    EXPECT_TRUE(same(a.eqSidechain, b.eqSidechain));
}

TEST(MeterBlock, AFullFrameReadsBackTheSame) {
    const auto written = fullFrame();
    ASSERT_TRUE(written->spectrum && written->eqSpectra && written->sidechainSpectrum);
    auto list = HostedAttributeList::create();
    ASSERT_TRUE(writeMeterBlock(*list, *written));
    EXPECT_EQ(list->binary("pre")->size(), 4100u);
    EXPECT_EQ(list->binary("eq-spectral-gain")->size(), 8196u);
    EXPECT_EQ(list->binary("dynamic-band-settings")->size(), 192u);
    auto read = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(readMeterBlock(*list, *read));
    expectSameFrame(*written, *read);
}

TEST(MeterBlock, AnEmptyBlockCarriesOnlyItsFixedKeys) {
    auto buffer = configuredBuffer();
    fillEmptyBlock(*buffer);
    auto frame = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(buffer->consume(*frame, false));
    auto list = HostedAttributeList::create();
    ASSERT_TRUE(writeMeterBlock(*list, *frame));
    for (const char* absent : {"pre", "post", "eq-pre", "eq-sidechain", "eq-spectral-gain", "gate-reduction-db",
                               "gate-settings", "gate-state", "track-reduction-db", "multiband-gain-db",
                               "clip-settings", "output-correlation", "noise-applied-settings"})
        EXPECT_FALSE(list->has(absent)) << absent;
    EXPECT_EQ(list->size(), 12u);
    auto read = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(readMeterBlock(*list, *read));
    expectSameFrame(*frame, *read);
}

// The reader's frame and the controller's are used again for every block:
// a block without spectra, EQ and key spectra or spectral gains that follows
// one with all of them reads exactly as it would into a new frame, and a
// refused block after it leaves it whole.
TEST(MeterBlock, AFrameUsedAgainHoldsOnlyTheNewBlock) {
    auto fresh = configuredBuffer();
    fillEmptyBlock(*fresh);
    auto expected = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(fresh->consume(*expected, false));
    ASSERT_FALSE(expected->spectrum || expected->eqSpectra || expected->sidechainSpectrum);

    auto buffer = configuredBuffer();
    auto consumed = std::make_unique<TelemetryFrame>();
    fillFullBlock(*buffer);
    ASSERT_TRUE(buffer->consume(*consumed, false));
    ASSERT_TRUE(consumed->spectrum && consumed->eqSpectra && consumed->sidechainSpectrum);
    auto fullList = HostedAttributeList::create();
    ASSERT_TRUE(writeMeterBlock(*fullList, *consumed));
    fillEmptyBlock(*buffer);
    ASSERT_TRUE(buffer->consume(*consumed, false));
    expectSameFrame(*expected, *consumed);

    auto read = std::make_unique<TelemetryFrame>();
    ASSERT_TRUE(readMeterBlock(*fullList, *read));
    auto emptyList = HostedAttributeList::create();
    ASSERT_TRUE(writeMeterBlock(*emptyList, *expected));
    ASSERT_TRUE(readMeterBlock(*emptyList, *read));
    expectSameFrame(*expected, *read);

    ASSERT_TRUE(readMeterBlock(*fullList, *read));
    const auto full = std::make_unique<TelemetryFrame>(*read);
    emptyList->setInt("spectrum", 1);  // the flag without the spectra
    EXPECT_FALSE(readMeterBlock(*emptyList, *read));
    expectSameFrame(*full, *read);
}

struct Corruption {
    const char* name;
    std::function<void(HostedAttributeList&)> apply;
};

std::vector<Corruption> corruptions() {
    auto drop = [](const char* key) { return [key](HostedAttributeList& l) { l.remove(key); }; };
    auto bytes = [](const char* key, std::size_t size) {
        return [key, size](HostedAttributeList& l) {
            const std::vector<std::uint8_t> b(size, 0);
            l.setBinary(key, b.data(), static_cast<Steinberg::uint32>(size));
        };
    };
    auto integer = [](const char* key, std::int64_t v) { return [key, v](HostedAttributeList& l) { l.setInt(key, v); }; };
    auto real = [](const char* key, double v) { return [key, v](HostedAttributeList& l) { l.setFloat(key, v); }; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {"no sequence (a frame with rate only)", drop("sequence")},
        {"negative sequence", integer("sequence", -1)},
        {"rack meter stage above 32 bits", integer("rack-meter-stage", 1ll << 32)},
        {"rate as an int", [](HostedAttributeList& l) { l.remove("rate"); l.setInt("rate", 48000); }},
        {"no rate", drop("rate")},
        {"analyzer size 512", integer("spectrum-fft-size", 512)},
        {"spectrum flag 2", integer("spectrum", 2)},
        {"spectrum flag without spectra", drop("pre")},
        {"spectra without the flag", integer("spectrum", 0)},
        {"scalars of 20 bytes", bytes("scalars", 20)},
        {"no scalars", drop("scalars")},
        {"dynamic gains of 100 bytes", bytes("dynamic-gain-db", 100)},
        {"band settings of 96 bytes", bytes("dynamic-band-settings", 96)},
        {"no observed request", drop("dynamic-observed-request")},
        {"key state 3", integer("track-key-state", 3)},
        {"no track settings", drop("track-settings")},
        {"track reduction NaN", real("track-reduction-db", nan)},
        {"gate reduction without its settings", drop("gate-settings")},
        {"gate settings without the reduction", drop("gate-reduction-db")},
        {"gate state without the detector", drop("gate-detector-db")},
        {"gate state 5", integer("gate-state", 5)},
        {"finish reduction infinite", real("finish-reduction-db", std::numeric_limits<double>::infinity())},
        {"noise settings without the value", drop("noise-applied-reduction-db")},
        {"correlation 1.5", real("output-correlation", 1.5)},
        {"multiband gains of 8 bytes", bytes("multiband-gain-db", 8)},
        {"multiband settings alone", drop("multiband-gain-db")},
        {"clip output peak missing", drop("clip-output-peak-db")},
        {"pre of 4096 bytes", bytes("pre", 4096)},
        {"eq-post without eq-pre", drop("eq-pre")},
        {"eq-sidechain of 4104 bytes", bytes("eq-sidechain", 4104)},
        {"spectral gain count 0", integer("eq-spectral-gain-count", 0)},
        {"spectral gain count 2050", integer("eq-spectral-gain-count", 2050)},
        {"spectral gains without their count", drop("eq-spectral-gain-count")},
        {"spectral gains of 8192 bytes", bytes("eq-spectral-gain", 8192)},
    };
}

TEST(MeterBlock, MalformedBlocksAreRefusedAndChangeNothing) {
    const auto written = fullFrame();
    for (const Corruption& c : corruptions()) {
        auto list = HostedAttributeList::create();
        ASSERT_TRUE(writeMeterBlock(*list, *written));
        c.apply(*list);
        auto read = std::make_unique<TelemetryFrame>();
        read->sequence = 999;
        EXPECT_FALSE(readMeterBlock(*list, *read)) << c.name;
        EXPECT_EQ(read->sequence, 999u) << c.name;
    }
}

TEST(MeterBlock, WritingStopsAtTheFirstKeyThatCannotBeSet) {
    const auto frame = fullFrame();
    auto list = HostedAttributeList::create();
    list->failNextSets(1);
    EXPECT_FALSE(writeMeterBlock(*list, *frame));
    EXPECT_EQ(list->size(), 0u);  // nothing after the failed key was tried
}

TEST(ReferenceGroupKeys, NameAndWaveformOnlyWithAMatchingTrack) {
    ReferenceGroup g;
    g.playbackSettings = 13;
    g.referenceStatus = kReferenceLoaded;
    g.playbackFlags = kPlaybackMatching | kPlaybackPlaying;
    g.seconds = 1.5;
    g.duration = 3.0;
    g.revision = 4;
    g.alternate = 1;
    g.name = {u'a', u'.', u'w', u'a', u'v'};
    g.waveform[127] = 0.75f;
    auto list = HostedAttributeList::create();
    ASSERT_TRUE(writeReferenceGroup(*list, g));
    EXPECT_FALSE(list->has("reference-name"));
    g.matching = true;
    ASSERT_TRUE(writeReferenceGroup(*list, g));
    const auto name = list->binary("reference-name");
    ASSERT_TRUE(name);
    ASSERT_EQ(name->size(), 256u);
    EXPECT_EQ((*name)[0], 'a');
    EXPECT_EQ((*name)[1], 0);
    EXPECT_EQ((*name)[10], 0);
    const auto waveform = list->binary("reference-waveform");
    ASSERT_EQ(waveform->size(), 512u);
    float last = 0.0f;
    std::memcpy(&last, waveform->data() + 508, 4);
    EXPECT_EQ(last, 0.75f);
    Steinberg::int64 value = 0;
    list->getInt("playback-flags", value);
    EXPECT_EQ(value, kPlaybackMatching | kPlaybackPlaying);
    double seconds = 0.0;
    list->getFloat("reference-seconds", seconds);
    EXPECT_EQ(seconds, 1.5);

    auto failing = HostedAttributeList::create();
    failing->failNextSets(1);
    EXPECT_FALSE(writeReferenceGroup(*failing, g));
}

}  // namespace
}  // namespace tavro::vst3
