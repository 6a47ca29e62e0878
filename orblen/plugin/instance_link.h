#pragma once
// What one ORBLEN processor shares with our layer over the framework's VST3
// wrapper (vst3_layer.h) and with its editor. The layer reaches it through
// the framework's component and controller: the processor answers this
// object's interface ID when the framework asks it for interfaces it does
// not know itself (the framework's VST3 client extensions). Reference
// counted, so a layer object may hold it past the processor's end; then it
// answers as a link without a processor.
//
// - State verdict: the framework's setState answers success whatever the
//   processor made of the bytes. The processor counts the states it took;
//   a host load that added none was refused.
// - Latency: the figure is set as soon as the host sets up processing (the
//   framework's set-up does not call the processor, and hosts, JUCE's among
//   them, read the figure before activation); the figure the host last read
//   (at set-up and activation) is kept, and a state load that changes the
//   figure while the processor is prepared marks one announcement, which
//   the controller layer makes on the host's thread. The framework's own
//   announcements (asynchronous, and raised by every activation) do not
//   reach the host.
// - Keeper: the component layer, which holds the framework's component and
//   through it the processor. A view retains it: the framework's view and
//   ORBLEN's editor hold the processor by reference only, and a host may
//   release the plug-in before the view.
// - Released: the host terminated the plug-in; an editor that is still
//   open stops reading the processor and draws nothing new.
// - Key withheld: the host's block left the active side-chain bus empty;
//   the framework got a silent stand-in (vst3_key_stand_in.h) and the
//   processor takes the block without a key.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/com_class.h"
#include "pluginterfaces/base/funknown.h"

namespace vask::orblen {

class OrblenProcessor;

VASK_COM_CLASS_BEGIN
class InstanceLink final : public Steinberg::FUnknown {
public:
    static const Steinberg::TUID iid;

    // Whatever holds the processor alive for a view.
    class Keeper {
    public:
        // Adds a reference unless the keeper is already on its way out.
        virtual bool tryRetain() noexcept = 0;
        virtual void dropRetained() noexcept = 0;

    protected:
        ~Keeper() = default;
    };

    explicit InstanceLink(OrblenProcessor& processor) : processor_(&processor) {}
    // The processor ends: the link goes on without it.
    void processorGone() noexcept;

    // ---- the component layer (host threads)
    // The host set up processing at this rate: the processor takes the
    // figure that activation at that rate reports, and the host reads it.
    void setUpLatency(double sampleRate) noexcept;
    std::uint64_t acceptedStates() const noexcept { return acceptedStates_.load(std::memory_order_acquire); }
    void setKeeper(Keeper* keeper) noexcept;
    // Clears the keeper if it is this one.
    void clearKeeper(Keeper* keeper) noexcept;

    // ---- the controller layer (host threads)
    // True once for each change the host is to be told of.
    bool takeLatencyAnnouncement() noexcept { return latencyAnnouncement_.exchange(false, std::memory_order_acq_rel); }
    // The keeper with a reference added (the caller drops it), or null.
    Keeper* retainKeeper() noexcept;

    // ---- the view layer (the host's UI thread)
    // A key the host offered the view, handed to the processor's open
    // editor; true when the editor used it.
    bool hostKey(char16_t character, std::int16_t keyCode, std::int16_t modifiers, bool down) noexcept;

    // ---- both layers and the editor
    void setHostReleased(bool released) noexcept { hostReleased_.store(released, std::memory_order_release); }
    bool hostReleased() const noexcept { return hostReleased_.load(std::memory_order_acquire); }

    // ---- the component layer and the processor (the audio thread)
    void setKeyWithheld(bool withheld) noexcept { keyWithheld_.store(withheld, std::memory_order_relaxed); }
    bool keyWithheld() const noexcept { return keyWithheld_.load(std::memory_order_relaxed); }

    // ---- the processor
    void stateAccepted() noexcept { acceptedStates_.fetch_add(1, std::memory_order_acq_rel); }
    // The figure the host reads (set-up, activation).
    void hostReads(int latency) noexcept { hostLatency_.store(latency, std::memory_order_release); }
    // A state set the figure; while prepared, a change from what the host
    // read is announced once.
    void stateSetLatency(int latency, bool prepared) noexcept;

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override;

private:
    ~InstanceLink() = default;

    std::atomic<Steinberg::uint32> refs_{1};
    std::mutex mutex_;  // processor_ and keeper_
    OrblenProcessor* processor_;
    Keeper* keeper_ = nullptr;
    std::atomic<std::uint64_t> acceptedStates_{0};
    std::atomic<int> hostLatency_{0};
    std::atomic<bool> latencyAnnouncement_{false};
    std::atomic<bool> hostReleased_{false};
    std::atomic<bool> keyWithheld_{false};
};
VASK_COM_CLASS_END

}  // namespace vask::orblen
