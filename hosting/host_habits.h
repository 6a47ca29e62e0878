#pragma once
// Habits of real hosts that our host can take on, so that one test body runs
// as each of them would drive the plug-in (GoogleTest value-parameterised
// tests over `everyHostHabit()`):
//  - exact host: values travel as the exact doubles the plug-in wrote, the
//    host never echoes an edit, every call comes from the thread that called
//    initialize;
//  - float host (JUCE's hosting, Ardour): every parameter value is rounded
//    through float on its way to the processor and to the controller;
//    performEdit is echoed at once as setParamNormalized((float) value); and
//    after set-up the host hands each parameter's value back to both sides
//    rounded through float, as Ardour does from its own float controls;
//  - other-thread lifecycle (Ardour reconfigures from its process thread):
//    setupProcessing, setActive, setProcessing, activateBus,
//    setBusArrangements, getState and setState of the component come from a
//    thread other than the one that called initialize;
//  - tick-grid transport (Ardour): song positions are those of the grid
//    tick at or before the play position (1,920 ticks per quarter note, up
//    to 12.5 samples early at 48 kHz and 120 BPM);
//  - short stream reads: the streams of setState and setComponentState
//    hand out at most a few bytes per read, as a host reading from its own
//    file buffers may;
//  - messages delivered later (hosts that run plug-ins out of process or
//    queue IConnectionPoint messages): a message sent through the host
//    waits in the host and reaches the other side when the host's loop
//    next runs (PluginInstance::idle), never inside the sender's notify,
//    so a reply arrives after the request's send returned.
// PluginInstance (Options::habits) and ProcessDataBuilder (setHabits) read
// them; a test names its runs after `name`.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pluginterfaces/vst/vsttypes.h"

namespace vask::hosting {

struct HostHabits {
    const char* name = "exact_host";
    bool floatValues = false;
    bool lifecycleOnOtherThread = false;
    bool tickGridPositions = false;
    std::int32_t maxBytesPerStateRead = 0;  // > 0: each state stream read gives at most this many bytes
    bool messagesLater = false;

    // A parameter value as this host hands it to the plug-in.
    Steinberg::Vst::ParamValue delivered(Steinberg::Vst::ParamValue value) const {
        return floatValues ? static_cast<double>(static_cast<float>(value)) : value;
    }
};

inline HostHabits exactHost() { return {}; }
inline HostHabits floatHost() {
    HostHabits h;
    h.name = "float_host";
    h.floatValues = true;
    return h;
}
inline HostHabits otherThreadLifecycle() {
    HostHabits h;
    h.name = "other_thread_lifecycle";
    h.lifecycleOnOtherThread = true;
    return h;
}

inline HostHabits tickGridTransport() {
    HostHabits h;
    h.name = "tick_grid_transport";
    h.tickGridPositions = true;
    return h;
}
inline HostHabits shortStreamReads() {
    HostHabits h;
    h.name = "short_stream_reads";
    h.maxBytesPerStateRead = 3;
    return h;
}

inline HostHabits messagesDeliveredLater() {
    HostHabits h;
    h.name = "messages_delivered_later";
    h.messagesLater = true;
    return h;
}

// The table the host-facing tests run over (cmake/vask_targets.cmake lists
// the same names as VASK_HOST_HABITS, one CTest entry each).
inline std::vector<HostHabits> everyHostHabit() {
    return {exactHost(),         floatHost(),        otherThreadLifecycle(),
            tickGridTransport(), shortStreamReads(), messagesDeliveredLater()};
}

// GoogleTest prints a parameter with this; test names take `name` through
// `hostHabitName`.
inline void PrintTo(const HostHabits& habits, std::ostream* out) { *out << habits.name; }
template <typename Info>
std::string hostHabitName(const Info& info) {
    return info.param.name;
}

}  // namespace vask::hosting
