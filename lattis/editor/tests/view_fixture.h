#pragma once
// The fixture of the editor's tests against a real LATTIS processor and
// controller linked through a host (hosting's PluginInstance): the view on
// the platform's headless window system, a private data folder for the
// appearance files, and helpers that set and read parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lattis/controller/tests/linked_instance.h"
#include "lattis/editor/rack_windows_view.h"
#include "lattis/processor/engine/processor_engine.h"
#include "platform/headless_window_system.h"
#include "platform/vst3_keys.h"

namespace lattis_editor_test {

namespace fs = std::filesystem;
using namespace Steinberg;
using lattis_test::LinkedInstance;
using vask::lattiseditor::RackWindowsView;
using vask::platform::HeadlessViewProvider;
using vask::platform::HeadlessWindowSystem;
namespace model = vask::lattislab::model;
namespace keys = vask::platform::vst3keys;
using vask::lattislab::Parameters;

inline void* hostWindow() { return reinterpret_cast<void*>(HeadlessWindowSystem::kHostWindow); }
constexpr const char* kX11 = "X11EmbedWindowID";

// A private data folder for the appearance files of one test.
struct DataFolder {
    fs::path path;
    std::string before;
    bool hadBefore = false;
    DataFolder() {
        std::string pattern = (fs::temp_directory_path() / "lattis-view-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            before = old;
            hadBefore = true;
        }
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataFolder() {
        if (hadBefore) ::setenv("XDG_DATA_HOME", before.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct ViewTest : ::testing::Test {
    DataFolder data;
    LinkedInstance linked;
    std::shared_ptr<HeadlessViewProvider> provider = std::make_shared<HeadlessViewProvider>();
    RackWindowsView* view = nullptr;

    lattismodule::Controller& controller() { return linked.controller(); }
    RackWindowsView* make() { return new RackWindowsView(linked.editor(), provider); }
    void attach() {
        ASSERT_EQ(view->attached(hostWindow(), kX11), kResultOk);
        ASSERT_NE(view->windowHandle(), nullptr);
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->release();
        }
    }
    HeadlessWindowSystem& sys() { return *provider->last; }
    vask::platform::Window& win() { return *view->windowHandle(); }
    Steinberg::uint32 controllerRefs() {
        controller().addRef();
        return controller().release();
    }
    vask::lattiseditor::ParameterValues values() { return controller().parameters(); }
    void setValue(int index, float plain) {
        controller().setParamNormalized(vask::lattislab::HostParameters::ids[static_cast<std::size_t>(index)],
                                        Parameters::normalized(index, plain));
    }
};

}  // namespace lattis_editor_test
