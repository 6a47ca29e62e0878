#pragma once
// Connects a processor and a controller through IConnectionPoint the ways
// hosts do:
//  - Direct: each side gets the other's connection point (JUCE's way);
//  - Proxy:  each side gets a host proxy that forwards notify at once, on
//            the calling thread (Cubase's way); after disconnect the proxy
//            refuses to forward;
//  - Queued: each side gets a proxy that keeps the messages until the test
//            calls deliverPending() (a host that delivers later; a reply
//            then arrives after the sender's notify returned).
// Every message that passes a proxy is logged by ID and direction. The
// destructor disconnects.
#include <memory>
#include <string>
#include <vector>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Connection {
public:
    enum class Mode { Direct, Proxy, Queued };
    enum class Direction { ProcessorToController, ControllerToProcessor };
    struct Logged {
        Direction direction;
        std::string id;
    };

    // Queries IConnectionPoint on both objects and connects them. Returns
    // null when either side has no connection point; `result` gets the
    // first failing connect result (both sides are disconnected again).
    static std::unique_ptr<Connection> connect(Steinberg::FUnknown* processor, Steinberg::FUnknown* controller,
                                               Mode mode, tresult* result = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void disconnect();
    bool connected() const { return connected_; }
    Mode mode() const { return mode_; }

    // Queued mode: delivers the held messages in arrival order (including
    // those sent while delivering); returns how many were delivered.
    std::size_t deliverPending();
    // Queued mode: one pass of a host's loop: delivers the messages held
    // when it began, in arrival order; those sent while delivering wait
    // for the next pass. Returns how many were delivered.
    std::size_t deliverHeld();
    std::size_t pending() const;
    // Drops held messages without delivering them.
    void dropPending();

    const std::vector<Logged>& log() const;
    std::size_t count(Direction direction, const std::string& id) const;

    class Proxy;

private:
    Connection() = default;

    Mode mode_ = Mode::Direct;
    bool connected_ = false;
    IPtr<Steinberg::Vst::IConnectionPoint> processor_;
    IPtr<Steinberg::Vst::IConnectionPoint> controller_;
    IPtr<Proxy> toController_;  // given to the processor
    IPtr<Proxy> toProcessor_;   // given to the controller
    std::shared_ptr<struct ConnectionShared> shared_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
