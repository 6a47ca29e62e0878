// The validity ranges of the stage settings, bound by bound: each bound is
// accepted and the nearest value beyond it refused (by isValid, or by the
// stage's configure for Glue). And the settings records' own defaults are
// what the default parameter values read as.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tavro/dsp/clip_stage.h"
#include "tavro/dsp/dynamics_stages.h"
#include "tavro/dsp/stage_settings.h"

namespace tavro::dsp {
namespace {

template <class Settings, class Field>
struct Bound {
    const char* what;
    Field Settings::*field;
    double low, high;
};

// Every bound of every field: inside at the bound, outside one step beyond.
template <class Settings, class Field>
void checkBounds(const Settings& base, const std::vector<Bound<Settings, Field>>& bounds,
                 const std::function<bool(const Settings&)>& valid) {
    ASSERT_TRUE(valid(base));
    for (const auto& b : bounds) {
        for (const double edge : {b.low, b.high}) {
            Settings s = base;
            s.*b.field = static_cast<Field>(edge);
            EXPECT_TRUE(valid(s)) << b.what << " at " << edge;
            const Field inf = std::numeric_limits<Field>::infinity();
            s.*b.field = std::nextafter(static_cast<Field>(edge), edge == b.low ? -inf : inf);
            EXPECT_FALSE(valid(s)) << b.what << " beyond " << edge;
        }
    }
}

TEST(StageRanges, GateDeEsserTransientAndGlueRefuseJustOutsideTheirRanges) {
    using G = GateSettings;
    checkBounds<G, float>(G{},
                          {{"threshold", &G::thresholdDb, -80, 0},
                           {"ratio", &G::ratio, 1, 20},
                           {"range", &G::rangeDb, 0, 96},
                           {"attack", &G::attackMs, 0, 100},
                           {"hold", &G::holdMs, 0, 500},
                           {"release", &G::releaseMs, 0, 1000},
                           {"hysteresis", &G::hysteresisDb, 0, 24}},
                          [](const G& s) { return s.isValid(); });
    using D = DeEsserSettings;
    checkBounds<D, float>(D{},
                          {{"frequency", &D::frequencyHz, 2000, 12000},
                           {"threshold", &D::thresholdDb, -60, 0},
                           {"ratio", &D::ratio, 1, 20},
                           {"range", &D::rangeDb, 0, 24},
                           {"attack", &D::attackMs, 0, 100},
                           {"release", &D::releaseMs, 0, 500}},
                          [](const D& s) { return s.isValid(); });
    using T = TransientSettings;
    checkBounds<T, float>(T{},
                          {{"attack", &T::attackDb, -12, 12},
                           {"sustain", &T::sustainDb, -12, 12},
                           {"onset", &T::onsetMs, 6, 40},
                           {"tail", &T::tailMs, 20, 500}},
                          [](const T& s) { return s.isValid(); });
    using L = GlueSettings;
    checkBounds<L, float>(L{},
                          {{"threshold", &L::thresholdDb, -60, 0},
                           {"ratio", &L::ratio, 1, 20},
                           {"attack", &L::attackMs, 0, 250},
                           {"release", &L::releaseMs, 0, 2000},
                           {"blend", &L::blend, 0, 1}},
                          [](const L& s) {
                              Glue glue;
                              return glue.configure(48000.0, s);
                          });
}

TEST(StageRanges, ClipRefusesJustOutsideItsRanges) {
    using C = clip::ClipSettings;
    checkBounds<C, double>(C{},
                           {{"drive", &C::driveDb, 0, 36},
                            {"threshold", &C::thresholdDb, -36, 0},
                            {"mix", &C::mix, 0, 1},
                            {"input trim", &C::inputTrimDb, -24, 24},
                            {"output trim", &C::outputTrimDb, -24, 12}},
                           [](const C& s) { return s.isValid(); });
    C shape;
    shape.shape = 2;
    EXPECT_FALSE(shape.isValid());
    shape.shape = -1;
    EXPECT_FALSE(shape.isValid());
}

TEST(StageRanges, RecordDefaultsAreTheDefaultParameterValues) {
    const ParameterValues v = params::defaultValues();
    EXPECT_EQ(readGateSettings(v), GateSettings{});
    const TrackCompSettings t = readTrackCompSettings(v), td{};
    EXPECT_EQ(t.thresholdDb, td.thresholdDb);
    EXPECT_EQ(t.ratio, td.ratio);
    EXPECT_EQ(t.kneeDb, td.kneeDb);
    EXPECT_EQ(t.attackMs, td.attackMs);
    EXPECT_EQ(t.releaseMs, td.releaseMs);
    EXPECT_EQ(t.makeupDb, td.makeupDb);
    EXPECT_EQ(t.mix, td.mix);
    const DeEsserSettings d = readDeEsserSettings(v), dd{};
    EXPECT_EQ(d.frequencyHz, dd.frequencyHz);
    EXPECT_EQ(d.thresholdDb, dd.thresholdDb);
    EXPECT_EQ(d.ratio, dd.ratio);
    EXPECT_EQ(d.rangeDb, dd.rangeDb);
    EXPECT_EQ(d.attackMs, dd.attackMs);
    EXPECT_EQ(d.releaseMs, dd.releaseMs);
    EXPECT_EQ(d.split, dd.split);
    const GlueSettings g = readGlueSettings(v), gd{};
    EXPECT_EQ(g.thresholdDb, gd.thresholdDb);
    EXPECT_EQ(g.ratio, gd.ratio);
    EXPECT_EQ(g.attackMs, gd.attackMs);
    EXPECT_EQ(g.releaseMs, gd.releaseMs);
    EXPECT_EQ(g.blend, gd.blend);
    const TransientSettings r = readTransientSettings(v), rd{};
    EXPECT_EQ(r.attackDb, rd.attackDb);
    EXPECT_EQ(r.sustainDb, rd.sustainDb);
    EXPECT_EQ(r.onsetMs, rd.onsetMs);
    EXPECT_EQ(r.tailMs, rd.tailMs);
    const clip::ClipSettings c = clip::readClipSettings(v), cd{};
    EXPECT_EQ(c.driveDb, cd.driveDb);
    EXPECT_EQ(c.thresholdDb, cd.thresholdDb);
    EXPECT_EQ(c.mix, cd.mix);
    EXPECT_EQ(c.shape, cd.shape);
    EXPECT_EQ(c.inputTrimDb, cd.inputTrimDb);
    EXPECT_EQ(c.outputTrimDb, cd.outputTrimDb);
}

}  // namespace
}  // namespace tavro::dsp
