#pragma once
// The private link between a plug-in's processor and its controller: one
// object inside each component that keeps the host application (to create
// messages), the peer's connection point (to deliver them), the session
// number of the current connection and a generation counter that changes
// with every connect, disconnect and close.
//
// Thread rule: the link belongs to the first thread that connects it; every
// other thread is refused (null message, kNotInitialized from send,
// kInvalidArgument from connect/disconnect, session 0).
//
// Re-entry: the host may run this component's code again from inside
// createInstance, addRef or notify. Every operation remembers the
// generation before such a call and gives up when it changed, so no message
// is created for, or delivered over, a link that changed meanwhile.
//
// Sessions come from one process-wide counter: unique in the process,
// never 0 and never 2^64 - 1. A reconnect takes a new session.
#include <atomic>
#include <cstdint>
#include <thread>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::foundation {

class PrivateComponentMessages {
public:
    // A scoped holder of one reference (IConnectionPoint, IHostApplication
    // or IMessage).
    template <class I>
    class Hold {
    public:
        Hold() noexcept = default;
        explicit Hold(I* held) noexcept : held_(held) {}  // adopts one reference
        ~Hold() { releaseNow(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Adds a reference to `object` and holds it.
        static Hold retain(I* object) noexcept {
            if (object) object->addRef();
            return Hold(object);
        }
        Hold(Hold&& other) noexcept : held_(other.take()) {}

        I* get() const noexcept { return held_; }
        I* take() noexcept {
            I* p = held_;
            held_ = nullptr;
            return p;
        }
        void releaseNow() noexcept {
            if (I* p = take()) p->release();
        }

    private:
        I* held_ = nullptr;
    };

    // Shared by every link of every instance in the process. Starts at 1.
    static std::atomic<std::uint64_t> nextSession;

    PrivateComponentMessages() noexcept = default;
    ~PrivateComponentMessages() { close(); }
    PrivateComponentMessages(const PrivateComponentMessages&) = delete;
    PrivateComponentMessages& operator=(const PrivateComponentMessages&) = delete;

    // `session` for the owner thread while connected (not closed, host and
    // peer set); 0 otherwise.
    std::uint64_t connectionSession() const noexcept;

    // A new message with `id` set (the caller owns the reference), or null.
    Steinberg::Vst::IMessage* message(const char* id) noexcept;

    // Delivers `message` to the peer's notify. The peer may answer from
    // inside this call. kResultFalse when the link changed during delivery.
    Steinberg::tresult send(Steinberg::Vst::IMessage* message) noexcept;

    // The components' connect/disconnect of the other side's connection
    // point. Connect records the owner thread on first use.
    Steinberg::tresult connect(Steinberg::Vst::IConnectionPoint* other) noexcept;
    Steinberg::tresult disconnect(Steinberg::Vst::IConnectionPoint* other) noexcept;

    // Closes for good: session 0, peer and host released.
    void close() noexcept;

    // Takes the host application from an initialize context (kept only
    // when the link did not change during the query).
    void attachHost(Steinberg::FUnknown* context) noexcept;

    // Takes the peer and the host application out and releases both
    // without closing (a component terminated during its own connect).
    void dropPeerAndHost() noexcept;

    // --- observers (any thread; meaningful on the owner thread) ---
    bool closed() const noexcept { return closed_; }
    bool hasHost() const noexcept { return host_ != nullptr; }
    bool hasPeer() const noexcept { return peer_ != nullptr; }
    bool inHostCall() const noexcept { return inHostCall_; }
    std::uint64_t generation() const noexcept { return generation_; }
    // The owner is recorded and is the calling thread.
    bool callerOwns() const noexcept { return owned_ && ownerThread_ == std::this_thread::get_id(); }
    // Not closed and holding both a host application and a peer.
    bool linked() const noexcept { return !closed_ && host_ && peer_; }
    Steinberg::Vst::IConnectionPoint* peer() const noexcept { return peer_; }

private:
    static constexpr std::uint64_t kLast = ~std::uint64_t{0};

    // Advances the generation; at its last value the link closes instead.
    void advanceGeneration() noexcept;

    Steinberg::Vst::IHostApplication* host_ = nullptr;
    Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
    std::uint64_t session_ = 0;
    std::uint64_t generation_ = 1;
    bool closed_ = false;
    bool inHostCall_ = false;
    std::thread::id ownerThread_{};
    bool owned_ = false;
};

}  // namespace vask::foundation
