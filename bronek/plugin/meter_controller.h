#pragma once
// The controller's meter link: on each editor refresh it sends one meter
// request through the host, accepts the processor's reply in notify, and
// keeps the newest reading with a status (Live, Held after 500 ms without a
// new block, Unavailable). A request left unanswered for 250 ms is
// abandoned and its session retired, so a late reply is refused.
#include <cstdint>

#include "bronek/messages/meter_endpoint.h"
#include "bronek/plugin/edit_controller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::bronek060::editor {

VASK_COM_CLASS_BEGIN
class MeterController : public Controller, public Steinberg::Vst::IConnectionPoint {
public:
    // FUnknown (both faces)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    bool pollMeters(MeterValues& values, std::uint64_t& blockCounter) override;
    MeterStatus meterStatus() override;
    virtual std::uint64_t meterTimeMs();

    // IConnectionPoint
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* peer) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* peer) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    const meter::Endpoint& endpoint() const { return endpoint_; }

protected:
    MeterController() = default;
    // Destruction: the link closed for good, host and peer released.
    void closeMeterLink();
    // The deleting step, run by the release that reaches zero.
    virtual void destroy() = 0;

private:
    void resetExchange();
    void becomeUnavailable();
    bool store(MeterValues& values, std::uint64_t& blockCounter, std::uint64_t t);
    bool write(MeterStatus status, MeterValues& values, std::uint64_t& blockCounter);

    meter::Endpoint endpoint_;
    meter::Packet reading_;
    bool hasReading_ = false;
    bool meterInitialized_ = false;
    bool meterClosing_ = false;
    bool polling_ = false;
    std::uint64_t lastSeenSession_ = 0;
    std::uint64_t lastBlockCounter_ = 0;
    std::uint64_t lastChangeTime_ = 0;
    std::uint64_t lastTime_ = 0;
    bool everLive_ = false;
    bool interrupted_ = false;
    MeterStatus status_ = MeterStatus::Unavailable;
    std::uint64_t sentTime_ = 0;
};
VASK_COM_CLASS_END

}  // namespace vask::bronek060::editor
