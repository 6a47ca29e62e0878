// A host that ends with its plug-in instances alive: loads one bundle,
// makes two instances, plays a few blocks through each, and returns from
// main without releasing anything (no terminate, no release), as a host
// that quits without tearing its session down. How the library goes then:
//
//   leave-loaded             the process exits with the library loaded:
//                            the exit runs the library's static destructors;
//   unload-at-exit           the host's module list, a static object
//                            destroyed at exit, closes the library without
//                            calling ModuleExit;
//   exit-and-unload-at-exit  the same list calls ModuleExit first;
//   unload-before-exit       the host closes the library (no ModuleExit)
//                            before it returns from main.
//
//     live-instances-exit <bundle.vst3> <way> [with-views]
//
// with-views: each instance also has an editor view the host made and
// never attached (so no host run loop drives the plug-in) nor released.
//
// Once the library's static objects are destroyed (an exit handler the host
// registered before loading it runs after them), and again once it is
// unloaded, no thread of the plug-in may still run: the host waits until
// the process has only the threads it had before loading the bundle.
//
// Exit status 0 when everything up to the exit worked and the exit was
// clean, 1 when the bundle could not be loaded or played, 2 for usage, 3
// when threads of the plug-in still ran 30 s after one of those points. A
// crash at exit shows as a signal. The objects the host keeps stay
// reachable from the globals below.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "hosting/module.h"
#include "hosting/plugin_instance.h"
#include "hosting/process_data.h"
#include "hosting/transport.h"
#include "pluginterfaces/gui/iplugview.h"

namespace vask::liveexit {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The threads of the process.
int threadCount() {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error))
        ++count;
    return count;
}

int hostThreads = 0;  // before the bundle was loaded

// Ends the process with status 3 unless, within 30 s, only the host's own
// threads are left (a thread told to stop may take a moment to end).
void expectNoPluginThreads(const char* when) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int count = threadCount();
    while (count > hostThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadCount();
    }
    if (count <= hostThreads) return;
    std::fprintf(stderr, "%d thread(s) of the plug-in still ran %s\n", count - hostThreads, when);
    std::_Exit(3);
}

// The host's list of loaded libraries: constructed before any bundle is
// loaded, so the exit destroys it after the library's own static objects,
// as a host's global plug-in registry is. Closing its handle and the
// loader's (hosting::Module keeps its own, never closed here) unloads the
// library.
struct ModuleList {
    void* library = nullptr;
    bool callModuleExit = false;
    void close() {
        if (!library) return;
        if (callModuleExit)
            if (auto exitModule = reinterpret_cast<bool (*)()>(::dlsym(library, "ModuleExit"))) exitModule();
        ::dlclose(library);  // the loader's handle (the same library, opened once more)
        ::dlclose(library);  // the list's own
        library = nullptr;
        expectNoPluginThreads("after the library was unloaded");
    }
    ~ModuleList() { close(); }
};
ModuleList moduleList;

// Never released: what a host still holds when it ends.
hosting::Module* liveModule = nullptr;
hosting::HostApplication* liveHost = nullptr;
constexpr int kInstances = 2;
hosting::PluginInstance* liveInstances[kInstances] = {};
Steinberg::IPlugView* liveViews[kInstances] = {};
struct Playing {
    std::unique_ptr<hosting::ProcessBuffers> buffers;
    std::unique_ptr<hosting::Transport> transport;
    std::unique_ptr<hosting::ProcessDataBuilder> block;
};
Playing* livePlaying[kInstances] = {};

bool play(hosting::PluginInstance& instance, Playing& playing) {
    constexpr int32 kBlock = 256;
    instance.activateAllBuses(true);
    if (instance.setupProcessing(48000, kBlock) != kResultOk || instance.setActive(true) != kResultOk) return false;
    instance.setProcessing(true);
    playing.buffers = std::make_unique<hosting::ProcessBuffers>(instance.audioChannels(kInput),
                                                                instance.audioChannels(kOutput), kBlock);
    playing.transport = std::make_unique<hosting::Transport>(48000, 120);
    playing.block = std::make_unique<hosting::ProcessDataBuilder>(*playing.buffers, playing.transport.get());
    for (int n = 0; n < 8; ++n) {
        for (int32 c = 0; c < playing.buffers->inputChannels(0); ++c)
            for (int32 i = 0; i < kBlock; ++i) playing.buffers->input(0, c)[i] = (i % 64 < 32) ? 0.25f : -0.25f;
        if (instance.processor()->process(playing.block->build(kBlock)) != kResultOk) return false;
        playing.block->nextBlock();
    }
    return true;
}

int run(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[2] : "";
    const bool withViews = argc == 4 && std::strcmp(argv[3], "with-views") == 0;
    if ((mode != "leave-loaded" && mode != "unload-at-exit" && mode != "exit-and-unload-at-exit" &&
         mode != "unload-before-exit") ||
        argc > 4 || (argc == 4 && !withViews)) {
        std::fprintf(stderr,
                     "usage: %s <bundle.vst3> leave-loaded|unload-at-exit|exit-and-unload-at-exit|unload-before-exit"
                     " [with-views]\n",
                     argv[0]);
        return 2;
    }
    hostThreads = threadCount();
    // Runs after every static object the library makes from here on.
    std::atexit([] { expectNoPluginThreads("after the library's static objects were destroyed"); });
    std::string error;
    liveModule = hosting::Module::load(argv[1], &error).release();
    if (!liveModule) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (mode != "leave-loaded") {
        moduleList.library = ::dlopen(hosting::Module::libraryPath(argv[1]).c_str(), RTLD_NOW | RTLD_NOLOAD);
        moduleList.callModuleExit = mode == "exit-and-unload-at-exit";
        if (!moduleList.library) {
            std::fprintf(stderr, "the library of %s is not loaded\n", argv[1]);
            return 1;
        }
    }
    liveHost = hosting::HostApplication::create().take();
    for (int i = 0; i < kInstances; ++i) {
        liveInstances[i] = hosting::PluginInstance::create(*liveModule, *liveHost, {}, &error).release();
        if (!liveInstances[i]) {
            std::fprintf(stderr, "cannot make an instance: %s\n", error.c_str());
            return 1;
        }
        if (withViews && !(liveViews[i] = liveInstances[i]->controller()->createView(ViewType::kEditor))) {
            std::fprintf(stderr, "an instance made no editor view\n");
            return 1;
        }
        livePlaying[i] = new Playing;
        if (!play(*liveInstances[i], *livePlaying[i])) {
            std::fprintf(stderr, "an instance refused to play\n");
            return 1;
        }
    }
    if (mode == "unload-before-exit") moduleList.close();
    return 0;
}

}  // namespace vask::liveexit

int main(int argc, char** argv) { return vask::liveexit::run(argc, argv); }
