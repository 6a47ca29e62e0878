// Every reader of persisted state and of display data over arbitrary bytes:
// the inner block readers, the three state layers and the stream reader,
// the editor session record, the telemetry packet and block meter, the
// scope wire and the two wave wires. The first byte picks the reader, the
// rest is its input. Accepted input must encode back to what was read (for
// the layers, byte for byte); refused input must leave the output as it
// was.
#include "lattis/messages/catalogue.h"
#include "lattis/messages/telemetry_packet.h"
#include "lattis/controller/session_record.h"
#include "lattis/state/compat_document.h"
#include "lattis/state/component_layers.h"

#include "foundation/byte_io.h"
#include "foundation/scope_wire.h"
#include "hosting/memory_stream.h"
#include "hosting/message.h"
#include "lattis/controller/delegate.h"
#include "lattis/processor/engine/kick_wave.h"
#include "lattis/processor/engine/sync_wave.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

void check(bool condition) {
    if (!condition) std::abort();
}

vask::lattiscompat::Document sentinelDocument() {
    vask::lattiscompat::Document d;
    d.editorWidth = -77;
    return d;
}

void innerBlock(Span bytes, bool legacyOnly) {
    auto d = sentinelDocument();
    const bool ok = legacyOnly ? vask::lattiscompat::decodeLegacy(bytes, d) : vask::lattiscompat::decodeState(bytes, d);
    if (!ok) {
        check(d.editorWidth == -77);
        return;
    }
    for (float v : d.values) check(std::isfinite(v) && v >= 0.0f && v <= 1.0f);
    if (legacyOnly) check(Bytes(bytes.begin(), bytes.end()) == d.legacyBytes);
    // Written back as a VSB1 block (or a plain block), it reads the same.
    Bytes again;
    if (!d.legacyBytes.empty()) {
        check(vask::lattiscompat::encodeState(d.values, d.legacyBytes, again));
        vask::lattiscompat::Document d2;
        check(vask::lattiscompat::decodeState(again, d2));
        check(d2.legacyBytes == d.legacyBytes && d2.editorWidth == d.editorWidth &&
              d2.hasComparison == d.hasComparison && d2.comparison == d.comparison);
        for (std::size_t i = 0; i < d.values.size(); ++i) check(std::fabs(d2.values[i] - d.values[i]) < 1e-6f);
    }
}

void vmb1(Span bytes) {
    lattis_component_state::Candidate c;
    c.hasSettings = true;
    c.settings.mode = 3;
    if (!lattis_component_state::decode(bytes, c)) {
        check(c.hasSettings && c.settings.mode == 3);
        return;
    }
    Bytes inner, settingsBytes;
    if (!lattis_envelope_test::unwrap(bytes, lattis_component_state::kKind, inner, settingsBytes)) {
        check(!c.hasSettings);  // a bare inner block
        return;
    }
    Bytes again;
    check(lattis_component_state::encode(inner, c.settings, true, again));
    check(again == Bytes(bytes.begin(), bytes.end()));
}

void lft1(Span bytes) {
    lattis_authored_time::Decoded d;
    d.plan.offset = 99;
    if (!lattis_authored_time::decode(bytes, d)) {
        check(d.plan.offset == 99);
        return;
    }
    if (!d.hasPlan) return;
    check(lattis_fixed_control::validPlan(d.plan) && d.plan.onTrigger && d.plan.musical);
    const std::uint32_t p = vask::core::loadU32(bytes.data() + 8);
    const std::uint32_t n = vask::core::loadU32(bytes.data() + 12);
    Bytes again;
    check(lattis_authored_time::encode(bytes.subspan(16 + p, n), d.plan, true, again, d.arrangement));
    check(again == Bytes(bytes.begin(), bytes.end()));
}

void mid1(Span bytes) {
    lattis_midi_state::Decoded d;
    d.channel = 77;
    if (!lattis_midi_state::decode(bytes, d)) {
        check(d.channel == 77);
        return;
    }
    Bytes again;
    check(lattis_midi_state::encode(d.inner, d.hasSource, d.enabled, d.channel, again));
    check(again == Bytes(bytes.begin(), bytes.end()));
}

void component(Span bytes) {
    auto stream = vask::hosting::MemoryStream::create(Bytes(bytes.begin(), bytes.end()));
    lattis_midi_state::Decoded source;
    source.channel = 77;
    lattis_authored_time::Decoded time;
    time.hasPlan = true;
    if (!lattis_midi_state::readComponent(stream, source, time)) {
        check(source.channel == 77 && time.hasPlan);
        return;
    }
    check(source.channel >= -1 && source.channel <= 15);
}

void sessionRecord(Span bytes) {
    vask::lattissession::Data d;
    d.settings.snap = 16;
    d.settings.width = 700;
    if (!vask::lattissession::Codec::decode(bytes, d)) {
        check(d.settings.snap == 16 && d.settings.width == 700);
        return;
    }
    check(vask::lattissession::valid(d.settings));
    std::array<std::uint8_t, vask::lattissession::Codec::kSize> out{};
    check(vask::lattissession::Codec::encode(d, out));
    vask::lattissession::Data d2;
    check(vask::lattissession::Codec::decode(out, d2));
    d.settings.width = std::max(d.settings.width, vask::lattissession::Codec::kMinimumWrittenWidth);
    check(d2 == d);
}

void sessionStream(Span bytes) {
    auto stream = vask::hosting::MemoryStream::create(Bytes(bytes.begin(), bytes.end()));
    vask::lattissession::Read r;
    r.data.settings.snap = 16;
    if (!vask::lattissession::read(stream, r)) {
        check(r.data.settings.snap == 16);
        return;
    }
    check(vask::lattissession::valid(r.data.settings));
}

Steinberg::IPtr<vask::hosting::Message> telemetryMessage(Span bytes) {
    auto m = vask::hosting::Message::create();
    m->setMessageID(lattis_legacy_telemetry::replyIds[0]);
    m->attributes().setBinary(lattis_legacy_telemetry::attribute, bytes.data(),
                              static_cast<Steinberg::uint32>(bytes.size()));
    return m;
}

void telemetryPacket(Span bytes) {
    lattis_legacy_telemetry::Packet p;
    p.argument = 12345;
    if (!lattis_legacy_telemetry::read(telemetryMessage(bytes), p)) {
        check(p.argument == 12345);
        return;
    }
    auto again = vask::hosting::Message::create();
    check(lattis_legacy_telemetry::write(again, p));
    lattis_legacy_telemetry::Packet p2;
    check(lattis_legacy_telemetry::read(again, p2));
    check(p2 == p);
}

void blockMeter(Span bytes) {
    lattis_legacy_telemetry::Packet p;
    if (!lattis_legacy_telemetry::read(telemetryMessage(bytes), p)) return;
    vask::lattiseditor::PrivateBlockMeter m;
    m.blockSize = -5;
    if (!lattis_legacy_telemetry::decodeMeter(p, m)) {
        check(m.blockSize == -5);
        return;
    }
    // The meter holds every value of the payload.
    vask::core::StateSnapshot<12> peaks;
    peaks.revision = m.route.processorGeneration;
    peaks.generation = m.totalSamples;
    peaks.values = {1.0f,
                    m.sampleRate,
                    static_cast<float>(m.blockSize),
                    static_cast<float>(m.channels),
                    m.inputPeaks[0],
                    m.inputPeaks[1],
                    m.outputPeaks[0],
                    m.outputPeaks[1],
                    m.inputMeasured ? 1.0f : 0.0f,
                    m.outputMeasured ? 1.0f : 0.0f,
                    static_cast<float>(m.nonFiniteMask),
                    static_cast<float>(m.route.runtimeMode)};
    const auto written = lattis_legacy_telemetry::meterBytes(peaks);
    check(vask::core::loadU64(written.data()) == vask::core::loadU64(p.payload.data()));
    check(vask::core::loadU64(written.data() + 8) == vask::core::loadU64(p.payload.data() + 8));
    for (int i = 0; i < 12; ++i)
        check(vask::core::loadF32(written.data() + 16 + 4 * i) == vask::core::loadF32(p.payload.data() + 16 + 4 * i));
}

void scopeWire(Span bytes, bool history) {
    auto s = std::make_unique<vask::foundation::ScopeSnapshot>();
    s->count = 1234;
    float rate = -1.0f;
    if (!vask::foundation::ScopeWire::decode(bytes, *s, rate, history)) {
        check(s->count == 1234 && rate == -1.0f);
        return;
    }
    auto wire = std::make_unique<std::array<std::uint8_t, vask::foundation::ScopeWire::kMaxBytes>>();
    const std::size_t n = vask::foundation::ScopeWire::encode(*s, rate, *wire);
    check(n != 0);
    auto s2 = std::make_unique<vask::foundation::ScopeSnapshot>();
    float rate2 = 0.0f;
    check(vask::foundation::ScopeWire::decode(Span(wire->data(), n), *s2, rate2, history));
    check(*s2 == *s && rate2 == rate);
}

void syncWire(Span bytes) {
    auto s = std::make_unique<vask::lattiswave::Snapshot>();
    s->sampleCount = 4321;
    if (!vask::lattiswave::Wire::decode(bytes, *s)) {
        check(s->sampleCount == 4321);
        return;
    }
    auto wire = std::make_unique<std::array<std::uint8_t, vask::lattiswave::Wire::kSize>>();
    check(vask::lattiswave::Wire::encode(*s, *wire) == vask::lattiswave::Wire::kSize);
    auto s2 = std::make_unique<vask::lattiswave::Snapshot>();
    check(vask::lattiswave::Wire::decode(*wire, *s2));
    check(*s2 == *s);
}

void kickWire(Span bytes) {
    auto s = std::make_unique<vask::lattiskick::Snapshot>();
    s->epoch = 4321;
    if (!vask::lattiskick::Wire::decode(bytes, *s)) {
        check(s->epoch == 4321);
        return;
    }
    auto wire = std::make_unique<std::array<std::uint8_t, vask::lattiskick::Wire::kSize>>();
    check(vask::lattiskick::Wire::encode(*s, *wire) == vask::lattiskick::Wire::kSize);
    auto s2 = std::make_unique<vask::lattiskick::Snapshot>();
    check(vask::lattiskick::Wire::decode(*wire, *s2));
    check(*s2 == *s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Span input(data + 1, size - 1);
    switch (data[0] % 14) {
        case 0: innerBlock(input, false); break;
        case 1: innerBlock(input, true); break;
        case 2: vmb1(input); break;
        case 3: lft1(input); break;
        case 4: mid1(input); break;
        case 5: component(input); break;
        case 6: sessionRecord(input); break;
        case 7: sessionStream(input); break;
        case 8: telemetryPacket(input); break;
        case 9: blockMeter(input); break;
        case 10: scopeWire(input, false); break;
        case 11: scopeWire(input, true); break;
        case 12: syncWire(input); break;
        default: kickWire(input); break;
    }
    return 0;
}
