// Writes the seed corpus of lattis_state_decoders_fuzz into a folder: one
// valid input of each reader, made with the real encoders, and a few near
// misses. The first byte of each file picks the reader (see the fuzz
// target). Run it after a format changes:
//     lattis_state_corpus_writer lattis/state/tests/corpus
#include "lattis/messages/catalogue.h"
#include "lattis/messages/telemetry_packet.h"
#include "lattis/controller/session_record.h"
#include "lattis/state/component_layers.h"

#include "foundation/lab_state.h"
#include "foundation/scope_wire.h"
#include "hosting/message.h"
#include "lattis/controller/delegate.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/sync_wave.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using vask::lattislab::HostParameters;
using vask::lattislab::Parameters;

std::string folder;
int failures = 0;

void put(const std::string& name, std::uint8_t selector, const Bytes& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        ++failures;
    }
}

void expect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: the seed does not read back\n", what);
    ++failures;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes vll1() {
    vask::core::LabState<59, HostParameters::stateMagic>::Bytes b{};
    vask::core::LabState<59, HostParameters::stateMagic>::encode(Parameters::defaults(), b);
    return Bytes(b.begin(), b.end());
}

Bytes telemetryBytes(const lattis_legacy_telemetry::Packet& p) {
    auto m = vask::hosting::Message::create();
    lattis_legacy_telemetry::write(m, p);
    return m->attributes().binary(lattis_legacy_telemetry::attribute).value_or(Bytes{});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    folder = argv[1];

    const std::string document =
        "<?xml version=\"1.0\"?>\n<LATTIS><PARAM id=\"depth\" value=\"18\"/><EDITOR version=\"1\" width=\"900\"/>"
        "<COMPARISON version=\"1\" active=\"B\" syncHold=\"0.1\" syncReturn=\"0.2\" shape=\"0.5\" division=\"0.3\" "
        "depth=\"0.4\" recovery=\"0.5\" threshold=\"0.6\" customShape=\"1\" mode=\"1\"/></LATTIS>";
    Bytes vsb1;
    vask::lattiscompat::encodeState(Parameters::defaults(), text(document), vsb1);
    Bytes vc2{'V', 'C', '2', '!', 0, 0, 0, 0};
    vask::core::storeU32(vc2.data() + 4, static_cast<std::uint32_t>(document.size()));
    vc2.insert(vc2.end(), document.begin(), document.end());
    vc2.insert(vc2.end(), vask::lattiscompat::detail::observedTrailer.begin(),
               vask::lattiscompat::detail::observedTrailer.end());
    put("inner-vll1.bin", 0, vll1());
    put("inner-vsb1.bin", 0, vsb1);
    put("inner-document.bin", 0, text(document));
    put("legacy-vc2-trailer.bin", 1, vc2);
    put("legacy-wrapper.bin", 1,
        text("<VST3PluginState><IComponent>4.AAAAAA</IComponent></VST3PluginState>"));  // inner is no document

    lattis_private::Settings settings;
    settings.mode = lattis_private::kSyncBands;
    settings.sync.depth = {3.0f, 6.0f, 9.0f};
    lattis_new_time::Plan plan;
    plan.enabled = plan.mapped = plan.musical = plan.onTrigger = 1;
    plan.beats = 1.0;
    plan.map.count = 2;
    plan.map.slices[0] = {12000, 12000, 0, 1};
    plan.map.slices[1] = {12000, 0, 16, 1};
    Bytes layerVmb1, layerLft1, layerMid1, loopLft1;
    lattis_component_state::encode(vsb1, settings, true, layerVmb1);
    lattis_authored_time::encode(layerVmb1, plan, true, layerLft1, true);
    lattis_midi_state::encode(layerLft1, true, true, 9, layerMid1);
    lattis_new_time::Plan loop;
    loop.musical = loop.onTrigger = 1;
    loop.beats = 0.5;
    lattis_authored_time::encode(vll1(), loop, true, loopLft1, false);
    put("vmb1.bin", 2, layerVmb1);
    put("lft1-arrangement.bin", 3, layerLft1);
    put("lft1-loop.bin", 3, loopLft1);
    lattis_midi_state::Decoded check;
    expect(lattis_midi_state::decode(layerMid1, check) && check.hasSource, "state layers");
    lattis_authored_time::Decoded loopCheck;
    expect(lattis_authored_time::decode(loopLft1, loopCheck) && loopCheck.hasPlan, "loop plan");
    put("mid1.bin", 4, layerMid1);
    put("component-full.bin", 5, layerMid1);
    Bytes damaged = layerMid1;
    damaged[40] ^= 1;
    put("component-damaged.bin", 5, damaged);

    vask::lattissession::Data data;
    data.comparison.fill(0.5f);
    data.settings.snap = 8;
    std::array<std::uint8_t, vask::lattissession::Codec::kSize> record{};
    vask::lattissession::Codec::encode(data, record);
    put("session-record.bin", 6, Bytes(record.begin(), record.end()));
    put("session-stream.bin", 7, Bytes(record.begin(), record.end()));
    put("session-document.bin", 7, text(document));

    lattis_legacy_telemetry::Packet request;
    request.requestId = 3;
    request.session = 7;
    request.kind = 1;
    request.argument = 1000;
    put("telemetry-request.bin", 8, telemetryBytes(request));
    vask::core::StateSnapshot<12> peaks;
    peaks.revision = 2;
    peaks.generation = 4096;
    peaks.values = {1.0f, 48000.0f, 512.0f, 2.0f, 0.5f, 0.25f, 0.4f, 0.2f, 1.0f, 1.0f, 0.0f, 1.0f};
    const auto meter = lattis_legacy_telemetry::meterBytes(peaks);
    lattis_legacy_telemetry::Packet reply = request;
    reply.kind = 0;
    reply.argument = 0;
    reply.processorSession = 11;
    reply.processorGeneration = 2;
    reply.runtimeMode = 1;
    reply.flags = 1 | 4 | 8;
    reply.payload.assign(meter.begin(), meter.end());
    vask::lattiseditor::PrivateBlockMeter decoded;
    expect(lattis_legacy_telemetry::decodeMeter(reply, decoded), "block meter");
    put("telemetry-meter.bin", 9, telemetryBytes(reply));

    auto scope = std::make_unique<vask::foundation::ScopeSnapshot>();
    scope->count = 3;
    for (std::uint32_t i = 0; i < 3; ++i) {
        scope->points[i].point = i + 1;
        scope->points[i].frames = 48 * (i + 1);
        scope->points[i].gainMin = scope->points[i].gainMax = 1.0f;
    }
    auto scopeWire = std::make_unique<std::array<std::uint8_t, vask::foundation::ScopeWire::kMaxBytes>>();
    const std::size_t n = vask::foundation::ScopeWire::encode(*scope, 48000.0f, *scopeWire);
    float rate = 0.0f;
    expect(n != 0 && vask::foundation::ScopeWire::decode(std::span<const std::uint8_t>(scopeWire->data(), n),
                                                         *scope, rate, false),
           "scope wire");
    put("scope-wire.bin", 10, Bytes(scopeWire->begin(), scopeWire->begin() + static_cast<std::ptrdiff_t>(n)));
    put("history-wire.bin", 11, Bytes(scopeWire->begin(), scopeWire->begin() + static_cast<std::ptrdiff_t>(n)));

    auto sync = std::make_unique<vask::lattiswave::Snapshot>();
    auto syncWire = std::make_unique<std::array<std::uint8_t, vask::lattiswave::Wire::kSize>>();
    expect(vask::lattiswave::Wire::encode(*sync, *syncWire) == vask::lattiswave::Wire::kSize &&
               vask::lattiswave::Wire::decode(*syncWire, *sync),
           "sync wire");
    put("sync-wire.bin", 12, Bytes(syncWire->begin(), syncWire->end()));
    auto kick = std::make_unique<vask::lattiskick::Snapshot>();
    auto kickWire = std::make_unique<std::array<std::uint8_t, vask::lattiskick::Wire::kSize>>();
    expect(vask::lattiskick::Wire::encode(*kick, *kickWire) == vask::lattiskick::Wire::kSize &&
               vask::lattiskick::Wire::decode(*kickWire, *kick),
           "kick wire");
    put("kick-wire.bin", 13, Bytes(kickWire->begin(), kickWire->end()));
    return failures == 0 ? 0 : 1;
}
