// The session browser against a scripted host: list labels and
// decorations, pins and "Pinned only", search, aliases, the status texts,
// the graph's colours and overlap bars, the 100 ms refresh that rebuilds
// the list only on change, and the dialog going with the editor window.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "platform/headless_window_system.h"
#include "platform/raster_canvas.h"
#include "platform/recording_canvas.h"
#include "platform/tests/testkit.h"
#include "tavro/editor/session_browser.h"
#include "tavro/editor/tests/dialog_host.h"

namespace tavro::ui::session_browser {
namespace {

namespace vp = vask::platform;
using testing::DialogHost;

SessionInstance instance(SessionKey key, std::u16string name, std::u16string alias = {}, std::int32_t colour = 0) {
    return {key, std::move(name), std::move(alias), colour};
}

struct BrowserFixture : ::testing::Test {
    vp::HeadlessWindowSystem system;
    vp::WindowListener listener;
    std::unique_ptr<vp::Window> owner =
        system.createChild(vp::HeadlessWindowSystem::kHostWindow, {1120, 680}, &listener);
    DialogHost host;
    std::shared_ptr<Browser> browser = Browser::create(*owner, host);

    BrowserFixture() {
        host.key = 2;
        host.instances = {instance(1, u"Kick"), instance(2, u"Mix bus"), instance(3, u"Bass", u"Sub bass"),
                          instance(4, u"")};
    }
    vp::Dialog& open() {
        EXPECT_TRUE(browser->open());
        EXPECT_NE(browser->dialog(), nullptr);
        return *browser->dialog();
    }
    std::vector<std::string> items(vp::Dialog& d) const {
        std::vector<std::string> out;
        for (int i = 0; i < d.itemCount(kInstanceList); ++i) out.push_back(d.itemText(kInstanceList, i));
        return out;
    }
    // Clicks the list's item (as the user does: the selection notifies).
    void clickItem(vp::Dialog& d, int index) {
        const vp::IRect r = d.controlBounds(kInstanceList);
        const float s = static_cast<float>(system.contentScale());
        system.click(d.window(), static_cast<float>(r.x + 10), r.y + 2 + (index + 0.5f) * 20 * s);
    }
    void type(vp::Dialog& d, int id, std::string_view text) {
        d.setFocus(id);
        system.typeText(d.window(), text);
    }
};

TEST_F(BrowserFixture, ListsEveryInstanceWithLabelsAndTheLocalMark) {
    vp::Dialog& d = open();
    EXPECT_EQ(d.window().title(), "TAVRO Session");
    EXPECT_EQ(items(d), (std::vector<std::string>{"Kick", "Mix bus  (this instance)", "Sub bass", "TAVRO 4"}));
    EXPECT_EQ(browser->thisKey(), 2u);
    EXPECT_EQ(browser->selectedKey(), 0u);
    EXPECT_EQ(d.text(kStatusText), kSelectOtherText);
    EXPECT_FALSE(d.enabled(kPinButton));
    EXPECT_FALSE(d.enabled(kSaveAliasButton));
    EXPECT_EQ(d.focusedControl(), kSearchEdit);

    // Selecting this instance still asks for another one.
    clickItem(d, 1);
    EXPECT_EQ(browser->selectedKey(), 2u);
    EXPECT_TRUE(d.enabled(kPinButton));
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(d.text(kStatusText), kSelectOtherText);

    // Selecting another: the alias edit shows its alias; the host is asked to compare with it.
    clickItem(d, 2);
    EXPECT_EQ(browser->selectedKey(), 3u);
    EXPECT_EQ(d.text(kAliasEdit), "Sub bass");
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(host.compared.back(), 3u);
    EXPECT_EQ(d.text(kStatusText), kWaitingText);

    // Without a key of its own (no telemetry yet) the browser says so and lists nothing.
    host.key = 0;
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(d.itemCount(kInstanceList), 0);
    EXPECT_EQ(browser->selectedKey(), 0u);
    EXPECT_EQ(d.text(kStatusText), kNoLocalText);
}

TEST_F(BrowserFixture, PinsMoveToTheTopAndPinnedOnlyHidesTheRest) {
    vp::Dialog& d = open();
    clickItem(d, 3);  // "TAVRO 4"
    system.clickControl(d, kPinButton);
    EXPECT_EQ(items(d), (std::vector<std::string>{"\xE2\x98\x85  TAVRO 4", "Kick", "Mix bus  (this instance)",
                                                  "Sub bass"}));
    EXPECT_EQ(browser->pinnedKeys(), (std::vector<SessionKey>{4}));
    EXPECT_EQ(d.selection(kInstanceList), 0);  // the selection follows the instance
    EXPECT_EQ(d.text(kPinButton), "Unpin");
    clickItem(d, 1);  // "Kick"
    EXPECT_EQ(d.text(kPinButton), "Pin");
    system.clickControl(d, kPinButton);
    // Pinned ones keep the host's order among themselves.
    EXPECT_EQ(items(d)[0], "\xE2\x98\x85  Kick");
    EXPECT_EQ(items(d)[1], "\xE2\x98\x85  TAVRO 4");

    system.clickControl(d, kPinnedOnlyBox);
    EXPECT_TRUE(browser->pinnedOnly());
    EXPECT_EQ(items(d).size(), 2u);
    system.clickControl(d, kPinnedOnlyBox);
    clickItem(d, 0);
    system.clickControl(d, kPinButton);  // unpin Kick: back in host order
    EXPECT_EQ(items(d), (std::vector<std::string>{"\xE2\x98\x85  TAVRO 4", "Kick", "Mix bus  (this instance)",
                                                  "Sub bass"}));

    // Closing the dialog keeps pins and "Pinned only"; reopening shows them.
    system.clickControl(d, kPinnedOnlyBox);
    system.clickControl(d, kCloseButton);
    EXPECT_FALSE(browser->isOpen());
    vp::Dialog& again = open();
    EXPECT_TRUE(again.checked(kPinnedOnlyBox));
    EXPECT_EQ(items(again), (std::vector<std::string>{"\xE2\x98\x85  TAVRO 4"}));

    // An instance that left the process loses its pin at the next change of the list.
    host.instances.pop_back();
    system.advance(kRefreshPeriodMs);
    EXPECT_TRUE(browser->pinnedKeys().empty());
    EXPECT_EQ(again.itemCount(kInstanceList), 0);
}

TEST_F(BrowserFixture, SearchMatchesLabelOrNameIgnoringCaseAndDropsAHiddenSelection) {
    vp::Dialog& d = open();
    clickItem(d, 2);  // Sub bass (name Bass)
    ASSERT_EQ(browser->selectedKey(), 3u);
    const struct { const char* search; std::vector<std::string> listed; SessionKey selected; } cases[] = {
        {"SUB", {"Sub bass"}, 3},
        {"bass", {"Sub bass"}, 3},
        {"mIx", {"Mix bus  (this instance)"}, 0},  // hides the selected one: selection gone
        {"instance", {}, 0},                       // decorations are not searched
        {"tavro 4", {"TAVRO 4"}, 0},
        {"", {"Kick", "Mix bus  (this instance)", "Sub bass", "TAVRO 4"}, 0},
    };
    for (const auto& c : cases) {
        d.setText(kSearchEdit, c.search);  // raises the edit's change, as typing does
        EXPECT_EQ(items(d), c.listed) << c.search;
        EXPECT_EQ(browser->selectedKey(), c.selected) << c.search;
    }
    type(d, kSearchEdit, "KI");
    EXPECT_EQ(items(d), (std::vector<std::string>{"Kick"}));
    EXPECT_FALSE(d.enabled(kAliasEdit));
    EXPECT_EQ(d.text(kAliasEdit), "");
}

TEST_F(BrowserFixture, SavedAliasRelabelsTheInstanceAndARefusedOneChangesNothing) {
    vp::Dialog& d = open();
    clickItem(d, 0);  // Kick
    d.setText(kAliasEdit, "Kick in");
    system.clickControl(d, kSaveAliasButton);
    ASSERT_EQ(host.aliases.size(), 1u);
    EXPECT_EQ(host.aliases[0], (std::pair<SessionKey, std::u16string>{1, u"Kick in"}));
    EXPECT_EQ(items(d)[0], "Kick in");
    EXPECT_EQ(browser->selectedKey(), 1u);

    host.aliasAccepted = false;
    d.setText(kAliasEdit, "Refused");
    const std::uint64_t fills = browser->listFills();
    system.clickControl(d, kSaveAliasButton);
    EXPECT_EQ(items(d)[0], "Kick in");
    EXPECT_EQ(browser->listFills(), fills);

    // At most 80 UTF-16 units reach the host.
    host.aliasAccepted = true;
    d.setText(kAliasEdit, std::string(100, 'x'));
    system.clickControl(d, kSaveAliasButton);
    EXPECT_EQ(host.aliases.back().second.size(), 80u);
}

TEST_F(BrowserFixture, RefreshRebuildsTheListOnlyWhenTheHostsListChanged) {
    vp::Dialog& d = open();
    const std::uint64_t fills = browser->listFills();
    system.advance(10 * kRefreshPeriodMs);
    EXPECT_EQ(browser->listFills(), fills);
    host.instances[0].colour = 0x00FF0000;  // a colour change is a change
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(browser->listFills(), fills + 1);
    host.instances.push_back(instance(9, u"Vocals"));
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(items(d).back(), "Vocals");
}

TEST_F(BrowserFixture, RefreshRepaintsNothingWhileNothingMovesAndANewComparisonOnlyTheGraph) {
    vp::Dialog& d = open();
    clickItem(d, 2);  // "Bass" (key 3): another instance, compared every refresh
    ASSERT_EQ(browser->selectedKey(), 3u);
    host.comparison.own.valid = host.comparison.other.valid = true;
    host.comparison.own.value.fill(-20.0f);
    system.advance(kRefreshPeriodMs);
    d.window().update();
    const int paints = system.paintCount(d.window());
    system.advance(10 * kRefreshPeriodMs);
    d.window().update();
    EXPECT_EQ(system.paintCount(d.window()), paints);
    EXPECT_TRUE(d.window().invalidArea().empty());
    // A new level in one band: only the two curve segments meeting there are repainted.
    host.comparison.own.value[4] = -12.0f;
    system.advance(kRefreshPeriodMs);
    EXPECT_EQ(system.paintCount(d.window()), paints + 1);
    const vp::IRect graph = d.controlBounds(kGraph);
    const vp::IRect shown = system.lastPresentedArea(d.window());
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(vp::intersect(shown, graph), shown);
    EXPECT_LT(shown.width, graph.width / 6);  // two of 27 segments, a few pixels of margin
}

// The graph's still parts are kept as pixels and each refresh repaints only
// where bars and curve segments moved: over many irregular refreshes at 1x
// and 1.5x (levels moving in a few bands or all, NaN bands, sides turning
// invalid, bars crossing their threshold, the selected curve's colour
// changing, timers firing late), the dialog shows exactly the graph drawn
// whole.
TEST(SessionBrowserKeptGraph, RepaintedWhereItMovedItEqualsTheGraphDrawnWhole) {
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        vp::HeadlessWindowSystem system;
        system.setContentScale(scale);
        vp::WindowListener listener;
        const auto owner = system.createChild(vp::HeadlessWindowSystem::kHostWindow, {1120, 680}, &listener);
        DialogHost host;
        host.key = 2;
        host.instances = {instance(1, u"Kick", u"", 0x00C03020), instance(2, u"Mix bus", u"", 0x00336699),
                          instance(3, u"Bass", u"", 0x0020A040)};
        SessionComparison& c = host.comparison;
        c.own.valid = c.other.valid = c.overlap.valid = true;
        c.own.value.fill(-30.0f);
        c.other.value.fill(-50.0f);
        c.overlap.value.fill(0.0f);
        const std::shared_ptr<Browser> browser = Browser::create(*owner, host);
        ASSERT_TRUE(browser->open());
        vp::Dialog& d = *browser->dialog();
        const vp::IRect list = d.controlBounds(kInstanceList);
        system.click(d.window(), static_cast<float>(list.x + 10), list.y + 2 + 2.5f * 20 * static_cast<float>(scale));  // "Bass"
        system.advance(kRefreshPeriodMs);
        ASSERT_EQ(browser->selectedKey(), 3u);

        const vp::IRect graph = d.controlBounds(kGraph);
        const vp::RectF graphF{static_cast<float>(graph.x), static_cast<float>(graph.y),
                               static_cast<float>(graph.width), static_cast<float>(graph.height)};
        std::mt19937 rng(11);
        const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
        const auto band = [&] { return static_cast<std::size_t>(std::uniform_int_distribution<int>(0, kBands - 1)(rng)); };
        int partial = 0, compared = 0;
        for (int tick = 0; tick < 200; ++tick) {
            if (chance(30)) {  // everywhere, as with music
                for (float& v : c.own.value) v = std::clamp(v + uniform(-9.0f, 9.0f), -110.0f, 6.0f);
                for (float& v : c.other.value) v = std::clamp(v + uniform(-9.0f, 9.0f), -110.0f, 6.0f);
            } else {  // a few bands
                for (int k = chance(50) ? 1 : 3; k > 0; --k) c.own.value[band()] = uniform(-100.0f, 3.0f);
                if (chance(40)) c.other.value[band()] = uniform(-100.0f, 3.0f);
            }
            if (chance(8)) c.own.value[band()] = std::numeric_limits<float>::quiet_NaN();
            if (chance(8)) c.other.value[band()] = std::numeric_limits<float>::infinity();
            if (chance(5)) c.own.valid = !c.own.valid;
            if (chance(5)) c.other.valid = !c.other.valid;
            if (chance(5)) c.overlap.valid = !c.overlap.valid;
            for (int k = chance(50) ? 2 : 0; k > 0; --k) c.overlap.value[band()] = uniform(0.0f, 1.0f);
            if (tick % 70 == 35) host.instances[2].colour ^= 0x00400000;  // the selected curve's colour
            // Refreshes on time, late, or none before the next change.
            const std::uint64_t step = chance(15) ? 40 : chance(30) ? 260 : kRefreshPeriodMs;
            system.advance(step);
            d.window().update();

            const vp::IRect shown = system.lastPresentedArea(d.window());
            if (!shown.empty() && shown != graph) ++partial;
            GraphData whole;
            whole.comparison = browser->comparison();
            chooseCurveColours(whole, browser->instances(), browser->thisKey(), browser->selectedKey());
            vp::Image expected = vp::Image::create(d.window().size().width, d.window().size().height);
            {
                vp::RasterCanvas canvas(expected);
                canvas.clipRect(graphF);
                drawComparisonGraph(canvas, graphF, whole);
                canvas.flush();
            }
            const vp::Image& buffer = d.window().backBuffer();
            int differing = 0;
            vp::IPoint first{-1, -1};
            for (int y = graph.y; y < graph.bottom(); ++y)
                for (int x = graph.x; x < graph.right(); ++x)
                    if (buffer.pixel(x, y) != expected.pixel(x, y) && differing++ == 0) first = {x, y};
            ASSERT_EQ(differing, 0) << "tick " << tick << ", first at " << first.x << "," << first.y;
            ++compared;
        }
        EXPECT_EQ(compared, 200);
        EXPECT_GT(partial, 100);  // most refreshes repaint part of the graph
        EXPECT_LE(browser->graphStillBuilds(), 4);  // once, and once per colour change
    }
}

TEST_F(BrowserFixture, StatusNamesTheBandOfTheLargestOverlap) {
    SessionComparison c;
    c.own.valid = c.other.valid = true;
    c.overlap.valid = true;
    const auto status = [&](int band, float value, int tieBand = -1) {
        c.overlap.value.fill(0.0f);
        c.overlap.value[static_cast<std::size_t>(band)] = value;
        if (tieBand >= 0) c.overlap.value[static_cast<std::size_t>(tieBand)] = value;
        return comparisonStatus(2, 3, c);
    };
    EXPECT_EQ(status(9, 0.3f), "Possible overlap near 320 Hz");
    EXPECT_EQ(status(9, 0.2f), kNoOverlapText);
    EXPECT_EQ(status(0, 0.25f), "Possible overlap near 40 Hz");
    EXPECT_EQ(status(27, 1.0f), "Possible overlap near 20480 Hz");
    EXPECT_EQ(status(1, 0.5f), "Possible overlap near 50 Hz");  // lround(50.3968)
    EXPECT_EQ(status(20, 0.9f, 4), "Possible overlap near 101 Hz");  // the first band on ties
    c.overlap.valid = false;
    EXPECT_EQ(comparisonStatus(2, 3, c), kWaitingText);
    EXPECT_EQ(comparisonStatus(2, 2, c), kSelectOtherText);
    EXPECT_EQ(comparisonStatus(2, 0, c), kSelectOtherText);
    EXPECT_EQ(comparisonStatus(0, 3, c), kNoLocalText);
}

TEST(SessionBrowserGraph, CurveColoursAreLightenedChannelColoursWithDefaults) {
    const std::vector<SessionInstance> list = {instance(1, u"a", u"", 0x00336699), instance(2, u"b", u"", 0x00336699),
                                               instance(3, u"c"), instance(4, u"d", u"", 0x00FF0000)};
    const struct { SessionKey local, selected; vp::Argb localColour, selectedColour; } cases[] = {
        // floor(2c / 3) + 85: 0x33 -> 119, 0x66 -> 153, 0x99 -> 187.
        {1, 4, 0xFF7799BB, 0xFFFF5555},
        {1, 2, 0xFF7799BB, 0xFFDBADF3},  // same channel colour: the selected curve changes
        {3, 5, 0xFF95DBBC, 0xFF97C3F2},  // no colour, not listed: the defaults
        {4, 0, 0xFFFF5555, 0xFF97C3F2},
    };
    for (const auto& c : cases) {
        GraphData data;
        chooseCurveColours(data, list, c.local, c.selected);
        EXPECT_EQ(data.localColour, c.localColour) << c.local << " " << c.selected;
        EXPECT_EQ(data.selectedColour, c.selectedColour) << c.local << " " << c.selected;
    }
}

TEST(SessionBrowserGraph, DrawsGridLabelsCurvesAndOnlyBarsOfRealOverlap) {
    vp::RecordingCanvas canvas({500, 300});
    GraphData data;
    SessionComparison& c = data.comparison;
    c.own.valid = c.other.valid = c.overlap.valid = true;
    for (int i = 0; i < kBands; ++i) {
        c.own.value[static_cast<std::size_t>(i)] = -30.0f;
        c.other.value[static_cast<std::size_t>(i)] = -40.0f;
    }
    c.own.value[5] = std::numeric_limits<float>::quiet_NaN();  // two segments fewer
    c.overlap.value[9] = 0.2f;   // a bar, below the hint
    c.overlap.value[10] = 0.1f;  // no bar
    drawComparisonGraph(canvas, {10, 20, 400, 260}, data);
    EXPECT_NE(canvas.find("Production output"), "");
    for (const char* label : {"\"-96\"", "\"-72\"", "\"-48\"", "\"-24\"", "\"0\"", "\"40\"", "\"320\"", "\"2.56k\"",
                              "\"20k\"", "\"Local\"", "\"Selected\""})
        EXPECT_NE(canvas.find(label), "") << label;
    EXPECT_EQ(canvas.count("drawLine"), 5u + 25u + 27u);  // grid, local curve without band 5, selected curve
    EXPECT_EQ(canvas.count("fillRect"), 2u);              // the background and one bar
    // Invalid sides draw no curve and no bars.
    canvas.clearLog();
    c.own.valid = c.overlap.valid = false;
    drawComparisonGraph(canvas, {10, 20, 400, 260}, data);
    EXPECT_EQ(canvas.count("drawLine"), 5u + 27u);
    EXPECT_EQ(canvas.count("fillRect"), 1u);
}

TEST_F(BrowserFixture, TheDialogGoesWithTheEditorWindowAndAsksTheHostNothingMore) {
    vp::Dialog& d = open();
    vp::Window& dialogWindow = d.window();
    EXPECT_TRUE(dialogWindow.alive());
    system.destroyFromOutside(*owner);
    EXPECT_FALSE(browser->isOpen());
    EXPECT_EQ(browser->dialog(), nullptr);
    const int calls = host.sessionCalls;
    system.advance(5 * kRefreshPeriodMs);
    EXPECT_EQ(host.sessionCalls, calls);
    EXPECT_FALSE(browser->open());  // no window to own it
    // The browser may go while nothing else holds it.
    browser.reset();
}

TEST_F(BrowserFixture, OpenTwiceActivatesTheOneDialog) {
    vp::Dialog& d = open();
    EXPECT_TRUE(browser->open());
    EXPECT_EQ(browser->dialog(), &d);
    // The browser going first takes its dialog with it, silently.
    browser.reset();
    system.advance(3 * kRefreshPeriodMs);
}

}  // namespace
}  // namespace tavro::ui::session_browser
