#pragma once
// One TAVRO instance set up through our host: processor and controller
// created in process, initialized, connected and given a recording
// component handler, as the editor's host interface sees them.
#include <memory>

#include "hosting/component_handler.h"
#include "hosting/connection.h"
#include "hosting/host_application.h"
#include "hosting/plugin_instance.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "tavro/controller/controller.h"
#include "tavro/controller/host.h"
#include "tavro/processor/processor.h"

namespace tavro::vst3::testing {

using HandlerCall = vask::hosting::ComponentHandler::Kind;

struct ConnectedInstance {
    // `connection` Proxy logs every message between the two; `habits` are
    // the host's (hosting/host_habits.h).
    explicit ConnectedInstance(vask::hosting::Connection::Mode connection = vask::hosting::Connection::Mode::Direct,
                               const vask::hosting::HostHabits& habits = {}) {
        hostApplication = vask::hosting::HostApplication::create();
        handler = vask::hosting::ComponentHandler::create();
        vask::hosting::PluginInstance::Options options;
        options.handler = handler;
        options.connection = connection;
        options.habits = habits;
        instance = vask::hosting::PluginInstance::fromObjects(
            vask::hosting::owned(createProcessor()),
            vask::hosting::owned(static_cast<Steinberg::Vst::IEditController*>(new Controller())), *hostApplication,
            options);
    }
    Controller& controller() const { return *static_cast<Controller*>(instance->controller()); }
    ui::Host& host() const { return controller(); }
    const vask::hosting::HostHabits& habits() const { return instance->habits(); }
    std::size_t calls(HandlerCall kind) const { return handler->count(kind); }
    std::size_t calls(HandlerCall kind, Steinberg::Vst::ParamID id) const { return handler->count(kind, id); }
    // Messages from the controller to the processor (the proxy modes log them).
    std::size_t sent(const char* id) const {
        return instance->connection()->count(vask::hosting::Connection::Direction::ControllerToProcessor, id);
    }
    // The processor activated at 48 kHz (latency restarts are asked only then).
    void activate() const {
        instance->setupProcessing(48000.0, 512);
        instance->setActive(true);
    }

    vask::hosting::IPtr<vask::hosting::HostApplication> hostApplication;
    vask::hosting::IPtr<vask::hosting::ComponentHandler> handler;
    std::unique_ptr<vask::hosting::PluginInstance> instance;
};

}  // namespace tavro::vst3::testing
