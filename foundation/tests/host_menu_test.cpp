// The host's parameter context menu with appended entries: what reaches
// the host, which choice is reported, and every way the request gives up.
#include "foundation/host_menu.h"

#include "foundation/tests/menu_host.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;
using vask::foundation::hostmenu::Entry;
using vask::foundation::hostmenu::popup;
using vask::foundation::hostmenu::Result;
using vask::foundation::hostmenu::StabilityCheck;
using vask::foundation::hostmenu::Target;
using vask::testing::MenuHost;

namespace {

// Returns a non-null view pointer that is the same on every call; it points at a static int, not
// at a view.
IPlugView* fakeView() {
    static int token = 0;
    return reinterpret_cast<IPlugView*>(&token);
}

// Three entries with the middle one disabled; each entry's tag is its index.
const Entry kEntries[3] = {{"Copy", true}, {"Paste", false}, {"Reset", true}};

// A stability check whose answer a test can flip, even while the popup is open.
struct Stable {
    bool holds = true;
    bool operator()() const { return holds; }
};

// Parameter 4242 and position (10, 20) are what the first test finds reaching the host.
Result run(MenuHost& host, const Entry* entries, int count, const Stable& stable) {
    return popup(&host, fakeView(), 4242, 10, 20, entries, count, StabilityCheck::of(stable));
}

}  // namespace

TEST(HostMenu, EntriesAreAppendedAndTheChoiceReported) {
    auto host = MenuHost::create();
    // The script acts as the user; executing tag 2 picks the third entry.
    host->popupScript = [](vask::hosting::ContextMenu& m) { return m.execute(2); };
    Stable stable;
    const Result r = run(*host, kEntries, 3, stable);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.chosen, 2);

    const auto& entries = host->last->entries();
    // The host's own item comes first, so entry k+1 holds our entry k with tag k; a disabled entry
    // carries kIsDisabled and an enabled one has flags 0.
    ASSERT_EQ(entries.size(), 4u);  // the host's own item, then ours
    EXPECT_TRUE(entries[0].fromHost);
    EXPECT_EQ(entries[1].name(), "Copy");
    EXPECT_EQ(entries[2].item.flags, IContextMenuItem::kIsDisabled);
    EXPECT_EQ(entries[3].item.tag, 2);
    EXPECT_EQ(entries[3].item.flags, 0);
    EXPECT_EQ(host->last->parameter(), 4242u);
    EXPECT_EQ(host->last->lastX(), 10);
    EXPECT_EQ(host->last->lastY(), 20);
}

TEST(HostMenu, NoValidChoiceGivesHandledWithoutAChoice) {
    struct Case {
        const char* what;
        std::function<tresult(vask::hosting::ContextMenu&)> script;
    };
    // Each script shows a menu but ends without a valid choice: none made, a disabled entry, a tag
    // that is not ours, a choice followed by a failing popup, or a choice followed by a throw,
    // which does not escape popup.
    const Case cases[] = {
        {"dismissed", [](vask::hosting::ContextMenu&) { return kResultOk; }},
        {"disabled entry", [](vask::hosting::ContextMenu& m) { return m.execute(1); }},
        {"host item", [](vask::hosting::ContextMenu& m) { return m.execute(1000); }},
        {"popup fails",
         [](vask::hosting::ContextMenu& m) {
             m.execute(0);
             return kResultFalse;
         }},
        {"popup throws",
         [](vask::hosting::ContextMenu& m) -> tresult {
             m.execute(0);
             throw std::runtime_error("host");
         }},
    };
    for (const auto& c : cases) {
        auto host = MenuHost::create();
        host->popupScript = c.script;
        Stable stable;
        const Result r = run(*host, kEntries, 3, stable);
        // A menu was shown, so the request counts as handled, but chosen stays -1.
        EXPECT_TRUE(r.handled) << c.what;
        EXPECT_EQ(r.chosen, -1) << c.what;
    }
}

TEST(HostMenu, RefusalsNeverShowAMenu) {
    Stable stable;
    auto host = MenuHost::create();
    Entry many[25];
    for (auto& e : many) e = {"x", true};
    // Entry counts from 1 to 24 are accepted and 0 and 25 are refused, as are null entries, a null
    // view, a null host, or an entry with no name.
    EXPECT_FALSE(run(*host, kEntries, 0, stable).handled);
    EXPECT_FALSE(run(*host, many, 25, stable).handled);
    EXPECT_TRUE(run(*host, many, 24, stable).handled);
    EXPECT_FALSE(run(*host, nullptr, 3, stable).handled);
    EXPECT_FALSE(popup(host, nullptr, 1, 0, 0, kEntries, 3, StabilityCheck::of(stable)).handled);
    EXPECT_FALSE(popup(nullptr, fakeView(), 1, 0, 0, kEntries, 3, StabilityCheck::of(stable)).handled);
    const Entry untitled[2] = {{"ok", true}, {nullptr, true}};
    EXPECT_FALSE(run(*host, untitled, 2, stable).handled);

    struct HostCase {
        const char* what;
        std::function<void(MenuHost&)> setUp;
    };
    // Refusals from the host side: no version-3 handler, a null menu, or a menu with no items.
    const HostCase hosts[] = {
        {"no IComponentHandler3", [](MenuHost& h) { h.offerVersion3 = false; }},
        {"null menu", [](MenuHost& h) { h.refuse = true; }},
        {"empty menu", [](MenuHost& h) { h.empty = true; }},
    };
    for (const auto& c : hosts) {
        auto h = MenuHost::create();
        c.setUp(*h);
        const Result r = run(*h, kEntries, 3, stable);
        EXPECT_FALSE(r.handled) << c.what;
        EXPECT_EQ(r.chosen, -1) << c.what;
    }
    // A check that already fails before the popup stops the request before any menu is created.
    Stable unstable{false};
    auto h = MenuHost::create();
    EXPECT_FALSE(run(*h, kEntries, 3, unstable).handled);
    EXPECT_EQ(h->created, 0);
}

TEST(HostMenu, AChangeDuringThePopupDropsTheChoice) {
    auto host = MenuHost::create();
    Stable stable;
    host->popupScript = [&](vask::hosting::ContextMenu& m) {
        m.execute(0);
        // The choice was made, but stability failed afterwards, so the choice is dropped while the
        // request still counts as handled.
        stable.holds = false;  // e.g. the editor window closed meanwhile
        return kResultOk;
    };
    const Result r = run(*host, kEntries, 3, stable);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.chosen, -1);
}

TEST(HostMenu, TargetAcceptsOneChoiceOnlyWhileArmed) {
    auto host = MenuHost::create();
    IPtr<IContextMenuTarget> kept;
    host->popupScript = [&](vask::hosting::ContextMenu& m) {
        EXPECT_EQ(m.execute(2), kResultOk);
        // A target takes one choice per popup, and after popup returns it is disarmed, so a
        // reference the host kept can no longer choose.
        EXPECT_EQ(m.execute(0), kResultFalse);  // a second choice is refused
        kept = m.entries()[1].target;           // the host keeps a target past the popup
        return kResultOk;
    };
    Stable stable;
    EXPECT_EQ(run(*host, kEntries, 3, stable).chosen, 2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->executeMenuItem(0), kResultFalse);  // after popup returned

    // A target for 3 entries starts with one reference and unarmed; once armed, only indices 0 to
    // 2 are accepted.
    auto* target = new Target(3);
    void* obj = nullptr;
    EXPECT_EQ(target->queryInterface(IContextMenuTarget::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(target->queryInterface(IComponentHandler::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // This query adds a reference, so the first release returns 1 and the second returns 0.
    ASSERT_EQ(target->queryInterface(FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(target->executeMenuItem(0), kResultFalse);  // never armed
    target->arm(true);
    EXPECT_EQ(target->executeMenuItem(3), kResultFalse);
    EXPECT_EQ(target->executeMenuItem(-1), kResultFalse);
    EXPECT_EQ(target->executeMenuItem(1), kResultOk);
    EXPECT_EQ(target->chosen(), 1);
    EXPECT_EQ(target->release(), 1u);
    EXPECT_EQ(target->release(), 0u);
}
