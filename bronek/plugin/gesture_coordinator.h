#pragma once
// Edit-gesture bookkeeping of an edit controller: one slot per parameter
// (Idle, Reserved while beginEdit runs, Open) owned by a 64-bit token, the
// host's component handler, and generations that make every token issued
// before a handler change or a state load stale. Every host call is made
// under leases and followed by a check of what it could have changed, so a
// host that re-enters the controller cannot leave a gesture half open.
// UI thread only; counters never wrap (the coordinator poisons instead).
#include <array>
#include <cstdint>

#include "bronek/messages/callback_lease.h"
#include "foundation/clear_on_exit.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace vask::proposals {

enum class GestureState : std::int32_t { Idle = 0, Reserved = 1, Open = 2 };

struct GestureSlot {
    GestureState state = GestureState::Idle;
    std::uint64_t ownerToken = 0;
};

template <std::size_t N>
class GestureCoordinator {
public:
    static constexpr std::uint64_t kMax = ~std::uint64_t{0};

    std::array<Steinberg::Vst::ParamID, N> ids{};
    std::array<GestureSlot, N> slots{};
    std::array<bool, N> inBegin{};
    std::array<bool, N> inPerform{};
    Steinberg::Vst::IComponentHandler* handler = nullptr;
    std::uint64_t handlerGeneration = 0;
    std::uint64_t cancelGeneration = 0;
    std::uint64_t tokenCounter = 0;
    bool poisoned = false;

    // Opens a host gesture for `row`; true when the slot is Open.
    bool begin(Steinberg::FUnknown* owner, int row) {
        if (!owner || !validRow(row) || poisoned || !handler) return false;
        GestureSlot& slot = slots[static_cast<std::size_t>(row)];
        if (slot.state != GestureState::Idle || inBegin[static_cast<std::size_t>(row)]) return false;
        CallbackLease<> ownerLease(owner);
        Steinberg::Vst::IComponentHandler* h = handler;
        CallbackLease<Steinberg::Vst::IComponentHandler> handlerLease(h);
        if (tokenCounter == kMax) {
            poisoned = true;
            return false;
        }
        const std::uint64_t token = ++tokenCounter;
        const std::uint64_t handlers = handlerGeneration, cancels = cancelGeneration;
        slot = {GestureState::Reserved, token};
        inBegin[static_cast<std::size_t>(row)] = true;
        // A host that throws from beginEdit must not leave the row marked as
        // beginning (it would refuse every later gesture) nor the slot held.
        struct BeginGuard {
            GestureCoordinator& self;
            std::size_t index;
            std::uint64_t token;
            bool done = false;
            ~BeginGuard() {
                if (done) return;
                self.inBegin[index] = false;
                if (self.slots[index].ownerToken == token) self.slots[index] = {};
            }
        } beginGuard{*this, static_cast<std::size_t>(row), token};
        const Steinberg::tresult r = h->beginEdit(ids[static_cast<std::size_t>(row)]);
        beginGuard.done = true;
        bool result = false;
        if (!poisoned && handler == h && handlerGeneration == handlers && cancelGeneration == cancels &&
            slot.state == GestureState::Reserved && slot.ownerToken == token) {
            if (r == Steinberg::kResultOk) {
                slot.state = GestureState::Open;
                result = true;
            } else {
                slot = {};
            }
        } else {
            if (slot.ownerToken == token) slot = {};
            if (r == Steinberg::kResultOk) h->endEdit(ids[static_cast<std::size_t>(row)]);
        }
        inBegin[static_cast<std::size_t>(row)] = false;
        return result;
    }

    // Reports `value` inside the open gesture; on success runs `commit` and
    // returns true.
    template <class Commit>
    bool perform(Steinberg::FUnknown* owner, int row, double value, Commit&& commit) {
        if (!owner || !validRow(row) || poisoned || !handler) return false;
        GestureSlot& slot = slots[static_cast<std::size_t>(row)];
        if (slot.state != GestureState::Open || inPerform[static_cast<std::size_t>(row)]) return false;
        if (!(value >= 0.0 && value <= 1.0)) return false;
        CallbackLease<> ownerLease(owner);
        Steinberg::Vst::IComponentHandler* h = handler;
        CallbackLease<Steinberg::Vst::IComponentHandler> handlerLease(h);
        const std::uint64_t token = slot.ownerToken;
        const std::uint64_t handlers = handlerGeneration, cancels = cancelGeneration;
        inPerform[static_cast<std::size_t>(row)] = true;
        // Cleared on every way out, a throwing performEdit included.
        vask::core::ClearOnExit performGuard{inPerform[static_cast<std::size_t>(row)]};
        const Steinberg::tresult r = h->performEdit(ids[static_cast<std::size_t>(row)], value);
        if (r != Steinberg::kResultOk || poisoned || handler != h || handlerGeneration != handlers ||
            cancelGeneration != cancels || slot.state != GestureState::Open || slot.ownerToken != token)
            return false;
        commit();
        return true;
    }

    // Closes the row's gesture (a Reserved slot is only released: its
    // pending begin ends the host gesture itself).
    void end(Steinberg::FUnknown* owner, int row) {
        if (!owner || !validRow(row)) return;
        GestureSlot& slot = slots[static_cast<std::size_t>(row)];
        if (slot.state == GestureState::Idle) return;
        CallbackLease<> ownerLease(owner);
        const bool wasOpen = slot.state == GestureState::Open;
        slot = {};
        if (wasOpen && handler) {
            CallbackLease<Steinberg::Vst::IComponentHandler> handlerLease(handler);
            handlerLease.get()->endEdit(ids[static_cast<std::size_t>(row)]);
        }
    }

    // Installs another handler (null: none); every open gesture is ended on
    // the old one.
    bool replaceHandler(Steinberg::FUnknown* owner, Steinberg::Vst::IComponentHandler* next) {
        if (!owner || poisoned) return false;
        CallbackLease<> ownerLease(owner);
        if (next == handler) return true;
        if (handlerGeneration == kMax) {
            poisoned = true;
            return false;
        }
        ++handlerGeneration;
        if (next) next->addRef();
        Steinberg::Vst::IComponentHandler* old = handler;
        handler = next;
        endEverySlot(old);
        if (old) old->release();
        return true;
    }

    // A newly loaded state cancels every gesture; the handler stays.
    void cancelAll() {
        if (poisoned) return;
        if (cancelGeneration == kMax) {
            poisoned = true;
            return;
        }
        ++cancelGeneration;
        CallbackLease<Steinberg::Vst::IComponentHandler> handlerLease(handler);
        endEverySlot(handler);
    }

    // Destruction: no further work, open gestures ended, handler dropped.
    void shutdown() {
        poisoned = true;
        Steinberg::Vst::IComponentHandler* old = handler;
        handler = nullptr;
        endEverySlot(old);
        if (old) old->release();
    }

private:
    static bool validRow(int row) { return row >= 0 && static_cast<std::size_t>(row) < N; }

    void endEverySlot(Steinberg::Vst::IComponentHandler* on) {
        std::array<bool, N> open{};
        for (std::size_t i = 0; i < N; ++i) {
            open[i] = slots[i].state == GestureState::Open;
            slots[i] = {};
        }
        if (!on) return;
        // A host that throws from endEdit still gets every other gesture
        // ended, and nothing leaves the interface method (handler change,
        // state load, terminate, the final release) that ends them.
        for (std::size_t i = 0; i < N; ++i) {
            if (!open[i]) continue;
            try {
                on->endEdit(ids[i]);
            } catch (...) {
            }
        }
    }
};

}  // namespace vask::proposals
