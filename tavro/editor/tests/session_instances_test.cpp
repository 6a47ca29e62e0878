// Two whole TAVRO instances in this process, each with its editor open in
// its plug-in view (headless): each editor's session browser lists both,
// marks its own, shows the host's channel names, and once both play
// compares their live output spectra. The browser is kept as a PNG in
// build/tavro/editor-shots to be looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/vst_strings.h"
#include "platform/headless_window_system.h"
#include "platform/image_codec.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/session_browser.h"
#include "tavro/editor/tests/playing_instance.h"
#include "testsupport/test_paths.h"

namespace {

namespace vp = vask::platform;
namespace sb = tavro::ui::session_browser;

// An instance playing a sine at `hz` (-12 dBFS) under the host's channel name and colour.
struct PlayingInstance : tavro_editor_test::HeadlessPlayingTavro {
    PlayingInstance(const char16_t* channel, std::int64_t colour, double hz) : HeadlessPlayingTavro(channel, colour) {
        tavro.signal = [hz](std::int32_t, float* in, std::int32_t frames, long first) {
            for (int i = 0; i < frames; ++i)
                in[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * (first + i) / 48000.0));
        };
    }
    bool start() { return tavro.start(); }
    bool play(int blocks) { return tavro.play(blocks); }
    // Without an editor the controller learns its registry key (and hands
    // its channel name to the registry) when telemetry is asked for.
    bool registered() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (tavro.connected.host().sessionKey() != 0) return true;
            if (!play(1)) return false;
        }
        return false;
    }
};

std::vector<std::string> listItems(vp::Dialog& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.itemCount(sb::kInstanceList); ++i) out.push_back(d.itemText(sb::kInstanceList, i));
    return out;
}

int indexOf(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

TEST(TavroSessionBrowserInstances, TwoEditorsInOneProcessSeeEachOtherAndCompareTheirOutputs) {
    PlayingInstance drums(u"Drum bus", 0xFFE0603A, 90.0);
    PlayingInstance vocals(u"Lead vocal", 0xFF4A90E2, 2000.0);
    ASSERT_TRUE(drums.attach());
    ASSERT_TRUE(vocals.attach());
    ASSERT_TRUE(drums.start());
    ASSERT_TRUE(vocals.start());
    ASSERT_TRUE(drums.play(1));
    ASSERT_TRUE(vocals.play(1));

    drums.editor().openSessionBrowser();
    vocals.editor().openSessionBrowser();
    ASSERT_NE(drums.editor().sessionBrowser(), nullptr);
    ASSERT_NE(vocals.editor().sessionBrowser(), nullptr);
    vp::Dialog* dd = drums.editor().sessionBrowser()->dialog();
    vp::Dialog* vd = vocals.editor().sessionBrowser()->dialog();
    ASSERT_NE(dd, nullptr);
    ASSERT_NE(vd, nullptr);

    // Each lists both (other instances of the test program may be listed too), and marks itself.
    const auto fromDrums = listItems(*dd);
    const auto fromVocals = listItems(*vd);
    EXPECT_GE(indexOf(fromDrums, "Drum bus  (this instance)"), 0);
    EXPECT_GE(indexOf(fromDrums, "Lead vocal"), 0);
    EXPECT_GE(indexOf(fromVocals, "Lead vocal  (this instance)"), 0);
    EXPECT_GE(indexOf(fromVocals, "Drum bus"), 0);
    const tavro::ui::SessionKey drumsKey = drums.editor().sessionBrowser()->thisKey();
    const tavro::ui::SessionKey vocalsKey = vocals.editor().sessionBrowser()->thisKey();
    EXPECT_NE(drumsKey, 0u);
    EXPECT_NE(vocalsKey, 0u);
    EXPECT_NE(drumsKey, vocalsKey);

    // An alias given in one editor shows in the other's list at its next refresh.
    vd->setFocus(sb::kSearchEdit);
    const int drumsRow = indexOf(fromVocals, "Drum bus");
    const vp::IRect list = vd->controlBounds(sb::kInstanceList);
    vocals.system().click(vd->window(), static_cast<float>(list.x + 10), list.y + 2 + (drumsRow + 0.5f) * 20);
    ASSERT_EQ(vocals.editor().sessionBrowser()->selectedKey(), drumsKey);
    vd->setText(sb::kAliasEdit, "Drums");
    vocals.system().clickControl(*vd, sb::kSaveAliasButton);
    drums.system().advance(sb::kRefreshPeriodMs);
    EXPECT_GE(indexOf(listItems(*dd), "Drums  (this instance)"), 0);

    // Both play; the vocal editor compares with the drums.
    bool compared = false;
    for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
        ASSERT_TRUE(drums.play(12));
        ASSERT_TRUE(vocals.play(12));
        vocals.system().advance(sb::kRefreshPeriodMs);
        compared = vocals.editor().sessionBrowser()->comparison().overlap.valid;
    }
    ASSERT_TRUE(compared);
    const auto& c = vocals.editor().sessionBrowser()->comparison();
    EXPECT_TRUE(c.own.valid);
    EXPECT_TRUE(c.other.valid);
    // The loudest band of each side sits at its own tone: 2 kHz here (band 17), 90 Hz there (band 3 or 4).
    const auto loudest = [](const auto& v) {
        int best = 0;
        for (int i = 1; i < sb::kBands; ++i)
            if (std::isfinite(v[static_cast<std::size_t>(i)]) && !(v[static_cast<std::size_t>(i)] <= v[static_cast<std::size_t>(best)]))
                best = i;
        return best;
    };
    EXPECT_NEAR(loudest(c.own.value), 17, 1);
    EXPECT_NEAR(loudest(c.other.value), 3.5, 1);
    const std::string status = vd->text(sb::kStatusText);
    EXPECT_TRUE(status == sb::kNoOverlapText || status.rfind("Possible overlap near ", 0) == 0) << status;

    // The browser, as the user sees it.
    vd->window().invalidate();
    vd->window().update();
    const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
    std::filesystem::create_directories(folder);
    vp::savePng(vd->window().backBuffer().view(), (folder / "tavro-session-browser.png").string());

    // Closing one editor with its browser open leaves the other one working.
    drums.tavro.view->removed();
    vocals.system().advance(3 * sb::kRefreshPeriodMs);
    EXPECT_NE(vocals.editor().sessionBrowser()->dialog(), nullptr);
}


// The user picks a row and types an alias; before the next refresh that
// instance leaves the process and a new one takes its row. "Save alias",
// "Pin" and the comparison were made for the instance that left: they go
// to its key, which no other instance ever gets, so they reach nobody, and
// the refresh then drops the selection, the pin and the typed alias.
TEST(TavroSessionBrowserInstances, ActionsForARowWhoseInstanceLeftReachNoOtherInstance) {
    PlayingInstance mix(u"Mix bus", 0, 1000.0);
    auto bass = std::make_unique<PlayingInstance>(u"Bass", 0, 60.0);
    ASSERT_TRUE(mix.attach());
    ASSERT_TRUE(mix.start());
    ASSERT_TRUE(bass->start());
    ASSERT_TRUE(mix.play(1));
    ASSERT_TRUE(bass->play(1));
    ASSERT_TRUE(bass->registered());

    mix.editor().openSessionBrowser();
    sb::Browser* browser = mix.editor().sessionBrowser();
    ASSERT_NE(browser, nullptr);
    vp::Dialog* d = browser->dialog();
    ASSERT_NE(d, nullptr);
    const int row = indexOf(listItems(*d), "Bass");
    ASSERT_GE(row, 0);
    const vp::IRect list = d->controlBounds(sb::kInstanceList);
    mix.system().click(d->window(), static_cast<float>(list.x + 10), list.y + 2 + (row + 0.5f) * 20);
    const tavro::ui::SessionKey bassKey = browser->selectedKey();
    ASSERT_NE(bassKey, 0u);
    d->setText(sb::kAliasEdit, "Sub");

    // The bass instance goes; the keys instance comes and is listed in its row.
    bass.reset();
    PlayingInstance keys(u"Keys", 0, 500.0);
    ASSERT_TRUE(keys.start());
    ASSERT_TRUE(keys.play(1));
    ASSERT_TRUE(keys.registered());
    tavro::ui::Host& host = mix.tavro.connected.host();
    const auto registered = [&] { return host.sessionInstances(host.sessionKey()); };
    {
        const auto now = registered();
        ASSERT_LT(static_cast<std::size_t>(row), now.size());
        ASSERT_EQ(now[static_cast<std::size_t>(row)].name, u"Keys");
    }
    const tavro::ui::SessionKey keysKey = registered()[static_cast<std::size_t>(row)].key;
    EXPECT_NE(keysKey, bassKey);

    // Still showing the old row (no refresh yet): the actions reach nobody.
    ASSERT_EQ(browser->selectedKey(), bassKey);
    mix.system().clickControl(*d, sb::kSaveAliasButton);
    for (const auto& i : registered()) EXPECT_TRUE(i.alias.empty()) << vask::core::toUtf8(i.name);
    mix.system().clickControl(*d, sb::kPinButton);
    ASSERT_TRUE(mix.play(2));
    ASSERT_TRUE(keys.play(2));
    mix.system().advance(sb::kRefreshPeriodMs);

    // The refresh: the row shows the newcomer, unselected and unpinned; nothing was typed for it.
    EXPECT_EQ(listItems(*d)[static_cast<std::size_t>(row)], "Keys");
    EXPECT_EQ(browser->selectedKey(), 0u);
    EXPECT_TRUE(browser->pinnedKeys().empty());
    EXPECT_EQ(d->text(sb::kAliasEdit), "");
    EXPECT_FALSE(d->enabled(sb::kSaveAliasButton));
    EXPECT_FALSE(browser->comparison().other.valid);
    mix.system().clickControl(*d, sb::kSaveAliasButton);
    mix.system().clickControl(*d, sb::kPinButton);
    EXPECT_TRUE(browser->pinnedKeys().empty());
    for (const auto& i : registered()) EXPECT_TRUE(i.alias.empty()) << vask::core::toUtf8(i.name);
}

}  // namespace
