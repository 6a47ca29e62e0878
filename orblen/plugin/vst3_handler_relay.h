#pragma once
// The component handler the framework sees in place of the host's.
//
// On Linux JUCE 7.0.5 runs a message thread of its own until a host's run
// loop takes over (an editor is attached), and its wrapper calls the host's
// component handler from that thread: a latency change after a state load
// reaches the host as restartComponent from a thread the host never handed
// the plug-in. A host's handler is only ever called on the host's own
// threads (the host's calls into the controller), so the relay passes a
// call straight on when it comes from the thread that installed the handler
// or from inside a host call into the controller (HostCallScope), and
// otherwise keeps it, in order, until the host next calls the controller:
// it is delivered on that thread as the call returns. restartComponent
// flags kept together are joined into one call; requestOpenEditor from
// another thread is refused. The framework's latency announcements are
// dropped: the layer announces the changes a host must hear of itself.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/com_class.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace orblen::vst3 {

VASK_COM_CLASS_BEGIN
class HandlerRelay final : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IComponentHandler2 {
public:
    // The host's handler (may be null); the calling thread is the host's.
    explicit HandlerRelay(Steinberg::Vst::IComponentHandler* host);

    // The host took its handler back (another one, none, or terminate):
    // nothing reaches it any more and kept calls are dropped. Host thread.
    void detach() noexcept;
    // Delivers the kept calls to the host: on a host thread, inside or at
    // the end of a host call.
    void deliverKept() noexcept;
    // A latency change the layer found (vst3_layer.h): restartComponent
    // with kLatencyChanged, on a host thread now, else kept. The
    // framework's own kLatencyChanged never reaches the host: it raises it
    // for every latency it sets, activation's among them, and from its own
    // thread, long after it means anything.
    void announceLatencyChange() noexcept;

    // IComponentHandler
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    // IComponentHandler2
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    Steinberg::tresult PLUGIN_API startGroupEdit() override;
    Steinberg::tresult PLUGIN_API finishGroupEdit() override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // Marks the calling thread as inside a host call into the controller
    // for the scope's life; the outermost scope delivers what the relay
    // kept as it ends.
    class HostCallScope {
    public:
        explicit HostCallScope(HandlerRelay* relay) noexcept;
        ~HostCallScope();
        HostCallScope(const HostCallScope&) = delete;
        HostCallScope& operator=(const HostCallScope&) = delete;

    private:
        Steinberg::IPtr<HandlerRelay> relay_;
    };

    // Calls kept at most; later edits are dropped (restart flags and the
    // dirty mark are always kept).
    static constexpr std::size_t kKeptCalls = 1024;

private:
    ~HandlerRelay() = default;

    enum class Kind : std::uint8_t { BeginEdit, PerformEdit, EndEdit, Restart, Dirty, StartGroup, FinishGroup };
    struct Call {
        Kind kind;
        Steinberg::Vst::ParamID id = 0;
        Steinberg::Vst::ParamValue value = 0;
        Steinberg::int32 flags = 0;
    };
    // True when the call may go to the host now (a host thread).
    bool onHostThread() const noexcept;
    // Keeps a call for the next host call; kResultOk (the host will get it).
    Steinberg::tresult keep(const Call& call) noexcept;
    Steinberg::tresult send(const Call& call) noexcept;

    std::atomic<Steinberg::uint32> refs_{1};
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler> host_;
    Steinberg::IPtr<Steinberg::Vst::IComponentHandler2> host2_;
    bool offersSecond_ = false;  // the host's handler has IComponentHandler2
    const std::thread::id owner_;
    std::mutex keptMutex_;
    std::vector<Call> kept_;
    std::atomic<bool> anyKept_{false};
    std::atomic<bool> detached_{false};
};
VASK_COM_CLASS_END

}  // namespace orblen::vst3
