#pragma once
// Host objects for the TAVRO component tests: a peer connection point and a
// component handler that count their references and run a script when a
// reference is taken (`onAddRef`) or dropped (`onRelease`, once), and a
// probe that tells whether a call into the plug-in had to wait for its mutex.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace tavro_test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface>
class Counting : public Interface {
public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override {
        const int n = ++refs;
        if (onAddRef) onAddRef();
        return static_cast<Steinberg::uint32>(n);
    }
    Steinberg::uint32 PLUGIN_API release() override {
        const int n = --refs;
        if (onRelease) {
            auto run = std::move(onRelease);
            onRelease = nullptr;
            run();
        }
        return static_cast<Steinberg::uint32>(n);
    }
    std::function<void()> onAddRef;
    std::function<void()> onRelease;
    std::atomic<int> refs{1};
};

class CountingPeer : public Counting<Steinberg::Vst::IConnectionPoint> {
public:
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage*) override { return Steinberg::kResultOk; }
};

class CountingHandler : public Counting<Steinberg::Vst::IComponentHandler> {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }
};
#pragma GCC diagnostic pop

// Runs `lockingCall` (a call that takes the plug-in's mutex) on another
// thread from inside a host callback: `blocked` tells whether it had to wait
// there, that is whether the plug-in called the host while holding the
// mutex. The call finishes once the plug-in lets go (waited for at the end).
struct MutexProbe {
    std::future<void> pending;
    bool blocked = false;
    void probe(std::function<void()> lockingCall) {
        if (pending.valid()) return;
        pending = std::async(std::launch::async, std::move(lockingCall));
        blocked = pending.wait_for(std::chrono::seconds(2)) == std::future_status::timeout;
    }
    ~MutexProbe() {
        if (pending.valid()) pending.wait();
    }
};

}  // namespace tavro_test
