#pragma once
// The editor's exchanges as it runs them on its timer, with the host's loop
// running before each tick: a host that delivers messages later hands over
// what it held there, so an answer shows on a later tick; a host that
// delivers at once holds nothing and the answer is there after the first
// call. Each function gives up after a few ticks.
#include "hosting/plugin_instance.h"
#include "lattis/controller/delegate.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/time_codecs.h"

namespace lattis_test {

// Runs the host's loop until it holds no message (nothing to do without a
// host instance).
inline void runHostLoop(vask::hosting::PluginInstance* host) {
    if (!host) return;
    for (int pass = 0; pass < 16 && host->idle() > 0; ++pass) {
    }
}

// Slot 9, then slot 10 on each tick while slot 8 shows the exchange waiting
// (for the challenge or for the read's answer).
inline lattis_fixed_control::Packet readTime(vask::lattiseditor::Delegate& d, vask::hosting::PluginInstance* host) {
    if (d.refreshPrivateFixedTime())
        for (int tick = 0; tick < 4 && d.observePrivateFixedTime().status == lattis_fixed_control::kInFlight; ++tick) {
            runHostLoop(host);
            d.advancePrivateFixedTime();
        }
    return d.observePrivateFixedTime();
}

// Slot 0, then slot 1 on each tick until slot 2 shows an answer; the default
// packet when the refresh or a step failed.
inline lattis_midi_control::Packet refreshMidiKick(vask::lattiseditor::Delegate& d,
                                                   vask::hosting::PluginInstance* host) {
    if (!d.refreshPrivateMidiKick()) return {};
    for (int tick = 0; tick < 4; ++tick) {
        const lattis_midi_control::Packet seen = d.observePrivateMidiKick();
        if (seen.status != 0 && seen.status != lattis_midi_control::kInFlight) return seen;
        runHostLoop(host);
        if (!d.advancePrivateMidiKick()) return {};
    }
    return d.observePrivateMidiKick();
}

}  // namespace lattis_test
