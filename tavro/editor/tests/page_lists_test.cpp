// The page's control list (no overlay) for every page at the design size,
// as tables: header, bottom bar, page controls.
#include <gtest/gtest.h>

#include "tavro/editor/layout.h"
#include "tavro/editor/tests/fake_host.h"
#include "tavro/editor/tests/list_expectations.h"

namespace tavro::ui {
namespace {

using testing::bar;
using testing::ControlRow;
using testing::expectRows;
using testing::ModelFixture;
using K = ControlKind;
namespace L = layout;

// The header count with every optional button present, including the resize grip.
constexpr std::size_t kHeaderCount = 7;

// The header rows in list order. The Output and Utility tabs pass page numbers 11 and 12 as their
// arguments.
const ControlRow kHeader[kHeaderCount] = {
    {u"Rack", K::openRackPanel, 0, 0, L::rackTab},
    {u"Advanced", K::openAdvancedPanel, 0, 0, L::advancedTab},
    {u"Output", K::selectPage, 0, 11, L::outputTab},
    {u"Utility", K::selectPage, 0, 12, L::utilityTab},
    {u"Chain bypass", K::chainBypass, 16, 0, L::chainBypassButton},
    {u"EQ phase ▾", K::eqPhaseMenu, 22, 0, L::eqPhaseButton},
    {u"Resize", K::sizeMenu, 0, 0, L::resizeGrip},
};

// One page's expected bottom-bar rows and body rows. The header is shared by every page.
struct PageTable {
    PageKind page;
    std::vector<ControlRow> bar;
    std::vector<ControlRow> body;
};

// Every parameter present at its default, a resize callback, compare slot A, the session browser.
TEST(EditorPageLists, EveryPageWithAllParameters) {
    // bar(a, b) spans x from a to b in the bottom bar. With resizing on, the bar's last control
    // ends at 1081.
    const PageTable pages[] = {
        {PageKind::Eq,
         {{u"EQ", K::toggleParameter, 20, 0, bar(1, 145)},
          {u"Bands ▾", K::bandsMenu, 0, 0, bar(145, 289)},
          {u"EQ A", K::selectEqCompareSlot, 0, 0, bar(289, 349)},
          {u"EQ B", K::selectEqCompareSlot, 0, 1, bar(349, 409)},
          {u"EQ trim", K::knob, 17, 0, bar(409, 555)},
          {u"Analyzer ▾", K::analyzerMenu, 0, 0, bar(555, 720)},
          {u"Full range ▾", K::displayRangeMenu, 0, 0, bar(720, 849)},
          {u"Session", K::openSessionBrowser, 0, 0, bar(849, 935)},
          {u"Add band", K::addBand, 0, 0, bar(935, 1081)}},
         {{u"Key", K::toggleSpectrumTrace, 0, 2, L::keyTraceButton},
          {u"Input", K::toggleSpectrumTrace, 0, 0, L::inputTraceButton},
          {u"Delivered", K::toggleSpectrumTrace, 0, 1, L::outputTraceButton}}},
        {PageKind::NoiseReduction,
         {{u"Noise", K::toggleParameter, 976, 0, bar(1, 145)}, {u"Guide", K::toggleGuide, 0, 0, bar(145, 276)}},
         {{u"Learn", K::noiseLearn, 0, 0, L::noiseLearnButton},
          {u"Cancel", K::noiseLearn, 0, 2, {}},
          {u"Amount", K::knob, 977, 0, L::noiseAmountKnob}}},
        {PageKind::Gate,
         {{u"Gate", K::toggleParameter, 816, 0, bar(1, 145)},
          {u"Gate", K::choiceButton, 817, 0, bar(145, 270)},
          {u"Expand", K::choiceButton, 817, 1, bar(270, 395)}},
         {{u"Open", K::knob, 818, 0, {67, 431, 195, 48}, 1},
          {u"Close", K::knob, 824, 0, {276, 431, 195, 48}, 1},
          {u"Range", K::knob, 820, 0, {896, 419, 200, 74}, 6}}},
        {PageKind::TrackComp,
         {{u"Track", K::toggleParameter, 800, 0, bar(1, 145)},
          {u"Internal key", K::choiceButton, 808, 0, bar(145, 295)},
          {u"External key", K::choiceButton, 808, 1, bar(295, 445)}},
         {{u"Threshold", K::knob, 801, 0, {67, 419, 226, 74}, 6},
          {u"Ratio", K::knob, 802, 0, {323, 419, 216, 74}, 6},
          {u"Mix", K::knob, 807, 0, {578, 419, 216, 74}, 6},
          {u"Makeup", K::knob, 806, 0, {841, 419, 229, 74}, 6}}},
        {PageKind::DeEsser,
         {{u"De-esser", K::toggleParameter, 832, 0, bar(1, 145)},
          {u"Wide", K::choiceButton, 833, 0, bar(145, 270)},
          {u"Split", K::choiceButton, 833, 1, bar(270, 395)}},
         {{u"Cutoff", K::knob, 834, 0, {67, 419, 245, 74}, 6},
          {u"Threshold", K::knob, 835, 0, {440, 419, 245, 74}, 6},
          {u"Range", K::knob, 837, 0, {829, 419, 245, 74}, 6}}},
        {PageKind::Multiband,
         {{u"Multiband", K::toggleParameter, 864, 0, bar(1, 145)},
          {u"Amount", K::knob, 865, 0, bar(735, 943)},
          {u"Load OTT", K::loadOttPreset, 0, 0, bar(943, 1081)}},
         {{u"Low", K::selectMultibandBand, 0, 0, {42, 168, 333, 115}},
          {u"Mid", K::selectMultibandBand, 0, 1, {391, 168, 333, 115}},
          {u"High", K::selectMultibandBand, 0, 2, {740, 168, 333, 115}},
          {u"Below mode", K::multibandModeMenu, 880, 0, {622, 301, 140, 92}},
          {u"Threshold", K::knob, 881, 0, {769, 301, 151, 92}},
          {u"Ratio", K::knob, 882, 0, {927, 301, 147, 92}},
          {u"Above mode", K::multibandModeMenu, 883, 0, {622, 404, 140, 92}},
          {u"Threshold", K::knob, 884, 0, {769, 404, 151, 92}},
          {u"Ratio", K::knob, 885, 0, {927, 404, 147, 92}}}},
        {PageKind::Glue,
         {{u"Glue", K::toggleParameter, 768, 0, bar(1, 145)}},
         {{u"Threshold", K::knob, 769, 0, {67, 419, 245, 74}, 6},
          {u"Ratio", K::knob, 770, 0, {440, 419, 245, 74}, 6},
          {u"Blend", K::knob, 773, 0, {829, 419, 245, 74}, 6}}},
        {PageKind::Smooth,
         {{u"Smooth", K::toggleParameter, 784, 0, bar(1, 145)}},
         {{u"Threshold", K::knob, 785, 0, L::smoothThresholdKnob}, {u"Max cut", K::knob, 786, 0, L::smoothMaxCutKnob}}},
        {PageKind::Transient,
         {{u"Transient", K::toggleParameter, 848, 0, bar(1, 145)}},
         {{u"Attack", K::knob, 849, 0, L::transientAttackKnob}, {u"Sustain", K::knob, 850, 0, L::transientSustainKnob}}},
        {PageKind::Clip,
         {{u"Clip", K::toggleParameter, 912, 0, bar(1, 145)},
          {u"Hard", K::choiceButton, 915, 0, bar(145, 275)},
          {u"Rounded", K::choiceButton, 915, 1, bar(275, 405)},
          {u"Quality", K::clipQualityMenu, 917, 0, bar(851, 1081)}},
         {{u"Drive", K::knob, 913, 0, L::clipDriveKnob, 4},
          {u"Threshold", K::knob, 914, 0, {518, 244, 124, 43}, 5},
          {u"Output trim", K::knob, 919, 0, L::clipOutputTrimKnob, 4}}},
        {PageKind::Output,
         {{u"Peaks", K::selectMeterView, 0, 0, bar(643, 752.5f)},
          {u"Loudness", K::selectMeterView, 0, 1, bar(752.5f, 862)},
          {u"Finish", K::selectMeterView, 0, 2, bar(862, 971.5f)},
          {u"Compare", K::selectMeterView, 0, 3, bar(971.5f, 1081)}},
         {}},
        {PageKind::Utility,
         {},
         {{u"Width", K::knob, 950, 0, L::widthKnob, 2},
          {u"Balance", K::knob, 945, 0, L::balanceKnob, 2},
          {u"Bass Mono", K::toggleParameter, 951, 0, L::bassMonoButton},
          {u"Frequency", K::knob, 952, 0, L::bassMonoFrequencyKnob, 1},
          {u"Invert left", K::toggleParameter, 946, 0, {321, 372, 188, 37}},
          {u"Invert right", K::toggleParameter, 947, 0, {514, 372, 188, 37}},
          {u"Swap L/R", K::toggleParameter, 948, 0, {707, 372, 188, 37}},
          {u"Mono fold", K::toggleParameter, 949, 0, {900, 372, 188, 37}},
          {u"Stereo", K::choiceButton, 953, 0, {185, 444, 181, 44}},
          {u"Left", K::choiceButton, 953, 1, {366, 444, 181, 44}},
          {u"Right", K::choiceButton, 953, 2, {547, 444, 181, 44}},
          {u"Mid", K::choiceButton, 953, 3, {728, 444, 181, 44}},
          {u"Side", K::choiceButton, 953, 4, {909, 444, 181, 44}}}},
    };
    // Each page gets a fresh fixture with resizing allowed, so all seven header rows are expected.
    for (const auto& p : pages) {
        ModelFixture f;
        f.state.canResize = true;
        f.state.page = p.page;
        // Every page gets the same clip operating point, so the expected rows, including the Clip
        // Threshold bounds, stay fixed from run to run.
        f.state.clipOperatingPoint = {500, 300};
        const auto list = f.model().layoutPageControls();
        const std::string where = "page " + std::to_string(static_cast<int>(p.page));
        // The list holds exactly the header, bar and body rows, with nothing before, between or
        // after them.
        EXPECT_EQ(list.size(), kHeaderCount + p.bar.size() + p.body.size()) << where;
        expectRows(list, 0, kHeader, false, where);
        expectRows(list, kHeaderCount, p.bar, false, where);
        // Body rows are checked with true where the header and bar use false, following
        // expectList's third argument.
        expectRows(list, kHeaderCount + p.bar.size(), p.body, true, where);
    }
}

// Removing every utility id (944..953) and the EQ phase id (22) drops the Utility tab and the EQ
// phase button. Resizing is off, so the grip is dropped too.
TEST(EditorPageLists, HeaderWithoutOptionalButtons) {
    ModelFixture f;
    for (std::uint32_t id = 944; id <= 953; ++id) f.host.missing.insert(id);
    f.host.missing.insert(22);
    f.state.page = PageKind::Glue;
    const auto list = f.model().layoutPageControls();
    // The Glue bar follows straight after the four remaining header rows.
    const ControlRow rows[] = {kHeader[0], kHeader[1], kHeader[2], kHeader[4],
                               {u"Glue", K::toggleParameter, 768, 0, bar(1, 145)}};
    expectRows(list, 0, rows, false, "header");
    // Removing one utility parameter still leaves the Utility tab at index 3 with page argument
    // 12.
    f.host.missing = {953};  // one utility parameter is enough
    EXPECT_EQ(f.model().layoutPageControls()[3].argument, 12);
}

// Varies the EQ bottom bar by resize, compare slot (-1 for none), session browser and trim
// parameter 17. The EQ bar rows are expected without setting a page.
TEST(EditorPageLists, BottomBarVariants) {
    struct Case {
        const char* what;
        bool resize;
        std::int32_t slot;
        bool session;
        bool trim;
        std::vector<ControlRow> rows;
    } cases[] = {
        {"no compare slots, no session, no resize", false, -1, false, true,
         {{u"EQ", K::toggleParameter, 20, 0, bar(1, 145)},
          {u"Bands ▾", K::bandsMenu, 0, 0, bar(145, 324)},
          {u"EQ trim", K::knob, 17, 0, bar(324, 555)},
          {u"Analyzer ▾", K::analyzerMenu, 0, 0, bar(555, 720)},
          {u"Full range ▾", K::displayRangeMenu, 0, 0, bar(720, 935)},
          {u"Add band", K::addBand, 0, 0, bar(935, 1119)}}},
        {"slot B, no trim", false, 1, true, false,
         {{u"EQ", K::toggleParameter, 20, 0, bar(1, 145)},
          {u"Bands ▾", K::bandsMenu, 0, 0, bar(145, 289)},
          {u"EQ A", K::selectEqCompareSlot, 0, 0, bar(289, 349)},
          {u"EQ B", K::selectEqCompareSlot, 0, 1, bar(349, 409)},
          {u"Analyzer ▾", K::analyzerMenu, 0, 0, bar(555, 720)},
          {u"Full range ▾", K::displayRangeMenu, 0, 0, bar(720, 849)},
          {u"Session", K::openSessionBrowser, 0, 0, bar(849, 935)},
          {u"Add band", K::addBand, 0, 0, bar(935, 1119)}}},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.canResize = c.resize;
        f.host.compareSlot = c.slot;
        f.host.sessionBrowser = c.session;
        if (!c.trim) f.host.missing.insert(17);
        const auto list = f.model().layoutPageControls();
        // No grip, so the header has six rows and the bar starts at index 6.
        expectRows(list, 6, c.rows, false, c.what);  // after Rack, Advanced, Output, Utility, Chain bypass, EQ phase
    }
}

// The meter tabs end at 1119 without the grip or at 1081 with it. They are 119 wide, or 109.5 wide
// with the grip, so the first tab starts at end minus count times width.
TEST(EditorPageLists, OutputTabsByParametersAndGrip) {
    struct Case {
        const char* what;
        bool resize;
        std::set<std::uint32_t> missing;
        std::vector<ControlRow> tabs;
    } cases[] = {
        {"all, no grip: 119 wide ending at 1119", false, {},
         {{u"Peaks", K::selectMeterView, 0, 0, bar(643, 762)},
          {u"Loudness", K::selectMeterView, 0, 1, bar(762, 881)},
          {u"Finish", K::selectMeterView, 0, 2, bar(881, 1000)},
          {u"Compare", K::selectMeterView, 0, 3, bar(1000, 1119)}}},
        {"no limiter, grip", true, {929, 930, 931, 932},
         {{u"Peaks", K::selectMeterView, 0, 0, bar(752.5f, 862)},
          {u"Loudness", K::selectMeterView, 0, 1, bar(862, 971.5f)},
          {u"Compare", K::selectMeterView, 0, 3, bar(971.5f, 1081)}}},
        {"no loudness, no limiter", false, {928, 929, 930, 931, 932},
         {{u"Peaks", K::selectMeterView, 0, 0, bar(881, 1000)}, {u"Compare", K::selectMeterView, 0, 3, bar(1000, 1119)}}},
    };
    for (const auto& c : cases) {
        ModelFixture f;
        f.state.canResize = c.resize;
        f.state.page = PageKind::Output;
        f.host.missing = c.missing;
        const auto list = f.model().layoutPageControls();
        // The header has seven rows with the grip and six without.
        const std::size_t header = c.resize ? 7 : 6;
        EXPECT_EQ(list.size(), header + c.tabs.size()) << c.what;
        expectRows(list, header, c.tabs, false, c.what);
    }
}

}  // namespace
}  // namespace tavro::ui
