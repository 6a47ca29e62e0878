/*
 * Wires a processor and a controller together through IConnectionPoint, either directly or through
 * a pair of Proxy objects placed between them. Both proxies share one ConnectionShared. Each
 * notify through either proxy appends the message ID and direction to its log, and in queued mode
 * the message and its target go into its queue instead of being forwarded. connect queries both
 * sides, builds the proxies when asked, connects processor then controller, and undoes everything
 * on failure. disconnect unbinds the proxies and empties the queue, after which the delivery
 * methods stop.
 */
#include "hosting/connection.h"

#include <deque>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace vask::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

// What both proxies share: the message log and the queue.
struct ConnectionShared {
    // A held message keeps references to its target and to the message, so both outlive the
    // sender's notify call.
    struct Held {
        IPtr<IConnectionPoint> target;
        IPtr<IMessage> message;
    };
    std::vector<Connection::Logged> log;
    std::deque<Held> queue;
};

class Connection::Proxy : public IConnectionPoint {
public:
    Proxy(Direction direction, bool queued, std::shared_ptr<ConnectionShared> shared)
        : direction_(direction), queued_(queued), shared_(std::move(shared)) {}
    virtual ~Proxy() = default;

    void bind(IConnectionPoint* target) { target_ = target; }
    void unbind() { target_ = nullptr; }

    // The plug-in never connects a host proxy to anything itself.
    tresult PLUGIN_API connect(IConnectionPoint* other) override { return other ? kResultFalse : kInvalidArgument; }
    // Accepted for any non-null point, without checking that it was ever connected.
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override { return other ? kResultOk : kInvalidArgument; }

    tresult PLUGIN_API notify(IMessage* message) override {
        if (!message) return kInvalidArgument;
        // After unbind target_ is null, so a send after disconnect gets kResultFalse and is not
        // logged.
        if (!target_) return kResultFalse;
        // Growing the log or queue can throw; the catch turns that into kOutOfMemory instead of
        // letting an exception leave notify.
        try {
            FIDString id = message->getMessageID();
            shared_->log.push_back({direction_, id ? id : ""});
            // Queued mode reports success at once; the receiver sees the message only when the
            // host later delivers it.
            if (queued_) {
                shared_->queue.push_back({target_, IPtr<IMessage>(message)});
                return kResultOk;
            }
        } catch (...) {
            return kOutOfMemory;
        }
        // Hold the target: the notify may end with a disconnect.
        IPtr<IConnectionPoint> target = target_;
        return target->notify(message);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        return queryInterfaces<IConnectionPoint>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

private:
    Direction direction_;
    bool queued_;
    std::shared_ptr<ConnectionShared> shared_;
    IPtr<IConnectionPoint> target_;
    RefCount refs_;
};

std::unique_ptr<Connection> Connection::connect(FUnknown* processor, FUnknown* controller, Mode mode,
                                                tresult* result) {
    if (result) *result = kResultOk;
    if (!processor || !controller) {
        if (result) *result = kInvalidArgument;
        return nullptr;
    }
    IConnectionPoint* p = nullptr;
    IConnectionPoint* c = nullptr;
    // On success each queryInterface leaves a reference; short-circuiting leaves c null when p
    // fails, and whichever pointer was obtained is released.
    if (processor->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&p)) != kResultOk || !p ||
        controller->queryInterface(IConnectionPoint::iid, reinterpret_cast<void**>(&c)) != kResultOk || !c) {
        if (p) p->release();
        if (c) c->release();
        if (result) *result = kNoInterface;
        return nullptr;
    }
    std::unique_ptr<Connection> connection(new Connection());
    connection->mode_ = mode;
    // owned adopts the references queryInterface returned instead of adding more.
    connection->processor_ = owned(p);
    connection->controller_ = owned(c);
    connection->shared_ = std::make_shared<ConnectionShared>();

    // In Direct mode the sides are crossed: the processor receives the controller's point and the
    // controller receives the processor's.
    IConnectionPoint* forProcessor = c;
    IConnectionPoint* forController = p;
    if (mode != Mode::Direct) {
        bool queued = mode == Mode::Queued;
        connection->toController_ =
            owned(new Proxy(Direction::ProcessorToController, queued, connection->shared_));
        connection->toProcessor_ = owned(new Proxy(Direction::ControllerToProcessor, queued, connection->shared_));
        connection->toController_->bind(c);
        connection->toProcessor_->bind(p);
        forProcessor = connection->toController_.get();
        forController = connection->toProcessor_.get();
    }
    // Hosts connect the processor first, then the controller.
    tresult first = p->connect(forProcessor);
    tresult second = first == kResultOk ? c->connect(forController) : first;
    // Set before the results are checked so that disconnect below really runs and undoes a
    // half-made link, such as a processor that accepted while the controller refused.
    connection->connected_ = true;
    if (first != kResultOk || second != kResultOk) {
        if (result) *result = first != kResultOk ? first : second;
        connection->disconnect();
        return nullptr;
    }
    return connection;
}

Connection::~Connection() { disconnect(); }

void Connection::disconnect() {
    if (!connected_) return;
    connected_ = false;
    // Each side is disconnected from the object it was connected to: its proxy in proxy modes,
    // otherwise the peer's point.
    IConnectionPoint* forProcessor = toController_ ? static_cast<IConnectionPoint*>(toController_.get())
                                                   : controller_.get();
    IConnectionPoint* forController = toProcessor_ ? static_cast<IConnectionPoint*>(toProcessor_.get())
                                                   : processor_.get();
    if (processor_) processor_->disconnect(forProcessor);
    if (controller_) controller_->disconnect(forController);
    if (toController_) toController_->unbind();
    if (toProcessor_) toProcessor_->unbind();
    // Messages still held are dropped undelivered once the link is down.
    if (shared_) shared_->queue.clear();
}

std::size_t Connection::deliverPending() {
    std::size_t delivered = 0;
    while (shared_ && !shared_->queue.empty()) {
        // Popping before delivery lets a reply queued during notify land behind and be delivered
        // in the same loop; if a notify disconnected, the popped message is dropped and the loop
        // ends.
        ConnectionShared::Held held = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        if (!connected_) break;
        held.target->notify(held.message.get());
        ++delivered;
    }
    return delivered;
}

std::size_t Connection::deliverHeld() {
    std::size_t delivered = 0;
    // The pass is limited to the queue size at entry, so replies wait: three held messages that
    // each reply deliver 3 now and leave 3 pending.
    for (std::size_t held = shared_ ? shared_->queue.size() : 0; held > 0 && connected_ && !shared_->queue.empty();
         --held) {
        ConnectionShared::Held message = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        message.target->notify(message.message.get());
        ++delivered;
    }
    return delivered;
}

std::size_t Connection::pending() const { return shared_ ? shared_->queue.size() : 0; }

void Connection::dropPending() {
    if (shared_) shared_->queue.clear();
}

const std::vector<Connection::Logged>& Connection::log() const {
    // Returns a shared empty vector when there is no shared state, so callers always get a valid
    // reference.
    static const std::vector<Logged> empty;
    return shared_ ? shared_->log : empty;
}

// A message sent with a null ID was logged with an empty id and is counted under that.
std::size_t Connection::count(Direction direction, const std::string& id) const {
    std::size_t n = 0;
    for (const auto& entry : log())
        if (entry.direction == direction && entry.id == id) ++n;
    return n;
}

}  // namespace vask::hosting
