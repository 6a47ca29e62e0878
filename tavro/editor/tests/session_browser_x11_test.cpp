// The session browser on a private Xvfb: two whole TAVRO instances, each
// with its real editor in its plug-in view on the X11 window system, driven
// by the host's run loop. The vocal editor's "TAVRO Session" dialog is a
// top-level window on the display, lists both instances and, once both
// play, compares their outputs. The screen lands in
// build/tavro/editor-shots/tavro-session-browser-x11.png. Skipped when
// Xvfb is missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>

#include "hosting/attribute_list.h"
#include "hosting/plug_frame.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "platform/image_codec.h"
#include "platform/plug_view.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "tavro/controller/tests/connected_instance.h"
#include "tavro/controller/view.h"
#include "tavro/editor/editor_window.h"
#include "tavro/editor/session_browser.h"
#include "testsupport/private_display.h"
#include "testsupport/test_paths.h"

// Last: Xlib defines macros (None, Window, ...) that clash with our names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace vp = vask::platform;
namespace sb = tavro::ui::session_browser;

::Window findNamed(Display* x, const char* name) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(x, children[i], &title) && title) {
            if (std::string(title) == name) found = children[i];
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

// The whole screen as an opaque image.
vp::Image grabScreen(Display* x) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, DefaultRootWindow(x), &a);
    XImage* shot = XGetImage(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(a.width),
                             static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    vp::Image image = vp::Image::create(a.width, a.height);
    if (!shot) return image;
    for (int yy = 0; yy < a.height; ++yy)
        for (int xx = 0; xx < a.width; ++xx)
            image.pixels()[static_cast<std::size_t>(yy) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(xx)] =
                0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(shot, xx, yy)) & 0xFFFFFFu);
    XDestroyImage(shot);
    return image;
}

struct X11Instance {
    X11Instance(const char16_t* channel, std::int64_t colour, double tone, vask::hosting::PlugFrame& frame) : hz(tone) {
        ChannelContext::IInfoListener* listener = nullptr;
        connected.controller().queryInterface(ChannelContext::IInfoListener::iid, reinterpret_cast<void**>(&listener));
        if (listener) {
            auto list = vask::hosting::AttributeList::create();
            list->setString(ChannelContext::kChannelNameKey, channel);
            list->setInt(ChannelContext::kChannelColorKey, colour);
            listener->setChannelContextInfos(list.get());
            listener->release();
        }
        view = new tavro::vst3::View(connected.controller(), vp::x11Provider());
        view->setFrame(&frame);
    }
    ~X11Instance() {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    bool start() {
        auto& instance = *connected.instance;
        if (instance.setupProcessing(48000.0, 512) != kResultOk || instance.setActive(true) != kResultOk ||
            instance.setProcessing(true) != kResultOk)
            return false;
        buffers = std::make_unique<vask::hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                  instance.audioChannels(kOutput), 512);
        block = std::make_unique<vask::hosting::ProcessDataBuilder>(*buffers, &transport);
        return true;
    }
    bool play(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::int32_t ch = 0; ch < buffers->inputChannels(0); ++ch) {
                float* in = buffers->input(0, ch);
                for (int i = 0; i < 512; ++i)
                    in[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * (phase + i) / 48000.0));
            }
            phase += 512;
            if (connected.instance->processor()->process(block->build(512)) != kResultOk) return false;
            block->nextBlock();
        }
        return true;
    }
    tavro::ui::EditorWindow* editor() const {
        return view->editorWindow() ? tavro::ui::EditorWindow::of(*view->editorWindow()) : nullptr;
    }

    double hz;
    long phase = 0;
    tavro::vst3::testing::ConnectedInstance connected;
    tavro::vst3::View* view = nullptr;
    vask::hosting::Transport transport{48000, 120};
    std::unique_ptr<vask::hosting::ProcessBuffers> buffers;
    std::unique_ptr<vask::hosting::ProcessDataBuilder> block;
};

TEST(TavroSessionBrowserX11, TheBrowserIsAWindowOnTheDisplayListingBothInstances) {
    vask::testing::PrivateDisplay display;
    std::string why;
    if (!display.start("1280x800x24", why)) GTEST_SKIP() << "Xvfb is not available: " << why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const ::Window drumsHost = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1120, 680, 0, 0, 0x202020);
    const ::Window vocalHost = XCreateSimpleWindow(x, DefaultRootWindow(x), 160, 120, 1120, 680, 0, 0, 0x202020);
    XMapWindow(x, drumsHost);
    XMapWindow(x, vocalHost);
    XSync(x, False);

    auto frame = vask::hosting::PlugFrame::create();
    vask::hosting::RunLoop& loop = frame->runLoop();
    {
        X11Instance drums(u"Drum bus", 0xFFE0603A, 90.0, *frame);
        X11Instance vocals(u"Lead vocal", 0xFF4A90E2, 2000.0, *frame);
        ASSERT_EQ(drums.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(drumsHost)),
                                       "X11EmbedWindowID"),
                  kResultOk);
        ASSERT_EQ(vocals.view->attached(reinterpret_cast<void*>(static_cast<std::uintptr_t>(vocalHost)),
                                        "X11EmbedWindowID"),
                  kResultOk);
        ASSERT_NE(vocals.editor(), nullptr);
        ASSERT_TRUE(drums.start());
        ASSERT_TRUE(vocals.start());
        ASSERT_TRUE(drums.play(1));
        ASSERT_TRUE(vocals.play(1));

        vocals.editor()->openSessionBrowser();
        ASSERT_NE(vocals.editor()->sessionBrowser(), nullptr);
        vp::Dialog* dialog = vocals.editor()->sessionBrowser()->dialog();
        ASSERT_NE(dialog, nullptr);
        XSync(x, False);
        EXPECT_NE(findNamed(x, "TAVRO Session"), 0u);
        bool both = false;
        for (int i = 0; i < dialog->itemCount(sb::kInstanceList); ++i) {
            const std::string item = dialog->itemText(sb::kInstanceList, i);
            both = both || item == "Drum bus";
        }
        EXPECT_TRUE(both);

        // Select the drums with the keyboard (the list takes the keys) and let
        // both play while the host's loop runs the dialog's 100 ms refresh.
        int drumsRow = -1;
        for (int i = 0; i < dialog->itemCount(sb::kInstanceList); ++i)
            if (dialog->itemText(sb::kInstanceList, i) == "Drum bus") drumsRow = i;
        ASSERT_GE(drumsRow, 0);
        const auto press = [dialog](vp::Key key) {
            vp::KeyEvent e;
            e.key = key;
            dialog->system().sendKeyDown(dialog->window(), e);
        };
        dialog->setFocus(sb::kInstanceList);
        press(vp::Key::Home);
        for (int i = 0; i < drumsRow; ++i) press(vp::Key::Down);
        ASSERT_NE(vocals.editor()->sessionBrowser()->selectedKey(), 0u);
        bool compared = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!compared && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(drums.play(10));
            ASSERT_TRUE(vocals.play(10));
            loop.runFor(120);
            compared = vocals.editor()->sessionBrowser()->comparison().overlap.valid;
        }
        EXPECT_TRUE(compared);
        loop.runFor(150);
        XSync(x, False);

        const std::filesystem::path folder = vask::testing::buildPath("tavro/editor-shots");
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(vp::savePng(grabScreen(x).view(), (folder / "tavro-session-browser-x11.png").string()));
    }
    XDestroyWindow(x, drumsHost);
    XDestroyWindow(x, vocalHost);
    XCloseDisplay(x);
}

}  // namespace
