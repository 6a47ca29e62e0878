// Every decoder of the private records over arbitrary bytes. The first
// byte picks the decoder, the rest is the record. A record that decodes
// must encode back to bytes that decode to the same values; a refused one
// must leave the output as it was.
#include "lattis/messages/active_depth_record.h"
#include "lattis/messages/challenge.h"
#include "lattis/messages/midi_source_record.h"
#include "lattis/messages/settings_records.h"
#include "lattis/messages/time_codecs.h"

#include "hosting/message.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using vask::hosting::IPtr;
using vask::hosting::Message;

void check(bool condition) {
    if (!condition) std::abort();
}

IPtr<Message> messageWith(const char* id, const char* key, const std::uint8_t* data, std::size_t size) {
    auto m = Message::create();
    m->setMessageID(id);
    m->attributes().setBinary(key, data, static_cast<Steinberg::uint32>(size));
    return m;
}

IPtr<Message> fresh(const char* id) {
    auto m = Message::create();
    m->setMessageID(id);
    return m;
}

bool sameSettings(const lattis_private::Settings& a, const lattis_private::Settings& b) {
    return lattis_envelope_test::sameBytes(a, b);
}

void settings(const std::uint8_t* data, std::size_t size) {
    lattis_private::Settings out;
    out.mode = 2;
    if (!lattis_envelope_test::parseSettings({data, size}, out)) {
        check(out.mode == 2);
        return;
    }
    check(lattis_envelope_test::valid(out));
    const auto bytes = lattis_envelope_test::settingsBytes(out);
    check(bytes.size() == size && std::memcmp(bytes.data(), data, size) == 0);
}

void submission(const std::uint8_t* data, std::size_t size, bool request, bool staged) {
    const char* id = request ? lattis_submit::requestId : lattis_submit::replyId;
    lattis_submit::Header h;
    std::vector<std::uint8_t> bytes;
    if (!lattis_submit::read(messageWith(id, lattis_submit::attribute, data, size), id, h, bytes, request, staged))
        return;
    lattis_private::Settings parsed;
    const bool withSettings = request && lattis_envelope_test::parseSettings(bytes, parsed);
    auto again = fresh(id);
    check(lattis_submit::write(again, h, withSettings ? &parsed : nullptr));
    if (request && !withSettings) return;  // settings bytes are not checked by this reader
    lattis_submit::Header h2;
    std::vector<std::uint8_t> bytes2;
    check(lattis_submit::read(again, id, h2, bytes2, request, staged));
    check(h2 == h && bytes2 == bytes);
}

void snapshot(const std::uint8_t* data, std::size_t size, bool reply) {
    const char* id = reply ? lattis_snapshot::replyId : lattis_snapshot::requestId;
    lattis_snapshot::Header h;
    lattis_private::Settings s;
    if (!lattis_snapshot::read(messageWith(id, lattis_snapshot::attribute, data, size), id, h, reply ? &s : nullptr))
        return;
    auto again = fresh(id);
    check(lattis_snapshot::write(again, h, reply ? &s : nullptr));
    lattis_snapshot::Header h2;
    lattis_private::Settings s2;
    check(lattis_snapshot::read(again, id, h2, reply ? &s2 : nullptr));
    check(h2 == h && (!reply || sameSettings(s, s2)));
}

void activeDepth(const std::uint8_t* data, std::size_t size) {
    lattis_active_depth::Packet p;
    if (!lattis_active_depth::read(
            messageWith(lattis_active_depth::replyId, lattis_active_depth::attribute, data, size),
            lattis_active_depth::replyId, p))
        return;
    auto again = fresh(lattis_active_depth::replyId);
    check(lattis_active_depth::write(again, p));
    lattis_active_depth::Packet p2;
    check(lattis_active_depth::read(again, lattis_active_depth::replyId, p2));
    check(p2 == p);
}

void midiSource(const std::uint8_t* data, std::size_t size) {
    lattis_midi_control::Packet p;
    p.request = 7;
    if (!lattis_midi_control::read(
            messageWith(lattis_midi_control::replyId, lattis_midi_control::attribute, data, size),
            lattis_midi_control::replyId, p)) {
        check(p.request == 7);
        return;
    }
    auto again = fresh(lattis_midi_control::replyId);
    check(lattis_midi_control::write(again, p));
    lattis_midi_control::Packet p2;
    check(lattis_midi_control::read(again, lattis_midi_control::replyId, p2));
    check(p2 == p);
}

void challenge(const std::uint8_t* data, std::size_t size) {
    lattis_challenge::Packet p;
    if (!lattis_challenge::read(messageWith(lattis_challenge::replyId, lattis_challenge::attr, data, size),
                                lattis_challenge::replyId, p))
        return;
    auto again = fresh(lattis_challenge::replyId);
    check(lattis_challenge::write(again, p));
    lattis_challenge::Packet p2;
    check(lattis_challenge::read(again, lattis_challenge::replyId, p2));
    check(p2.tokenA == p.tokenA && p2.tokenB == p.tokenB && p2.session == p.session && p2.count == p.count);
}

// A Time record that decodes re-encodes to the very same bytes.
template <class Read, class Write>
void timeRecord(const char* id, const char* key, const std::uint8_t* data, std::size_t size, Read read, Write write) {
    auto m = messageWith(id, key, data, size);
    auto decoded = read(m.get());
    if (!decoded) return;
    auto again = fresh(id);
    check(write(again.get(), *decoded));
    const auto bytes = again->attributes().binary(key);
    check(bytes && bytes->size() == size && std::memcmp(bytes->data(), data, size) == 0);
}

void fixed(const char* id, const std::uint8_t* data, std::size_t size) {
    timeRecord(
        id, lattis_fixed_control::attribute, data, size,
        [id](Steinberg::Vst::IMessage* m) -> std::optional<lattis_fixed_control::Packet> {
            lattis_fixed_control::Packet p;
            p.sequence = 99;
            if (!lattis_fixed_control::read(m, id, p)) {
                check(p.sequence == 99);
                return std::nullopt;
            }
            return p;
        },
        [](Steinberg::Vst::IMessage* m, const lattis_fixed_control::Packet& p) { return lattis_fixed_control::write(m, p); });
}

void trigger(const std::uint8_t* data, std::size_t size) {
    const char* id = lattis_fixed_trigger::replyId;
    timeRecord(
        id, lattis_fixed_trigger::attribute, data, size,
        [id](Steinberg::Vst::IMessage* m) -> std::optional<lattis_fixed_trigger::Packet> {
            lattis_fixed_trigger::Packet p;
            if (!lattis_fixed_trigger::read(m, id, p)) return std::nullopt;
            return p;
        },
        [](Steinberg::Vst::IMessage* m, const lattis_fixed_trigger::Packet& p) { return lattis_fixed_trigger::write(m, p); });
}

void editedPreview(const std::uint8_t* data, std::size_t size, bool submit) {
    const char* id = submit ? lattis_edited_preview::submitId : lattis_edited_preview::replyId;
    timeRecord(
        id, lattis_edited_preview::attribute, data, size,
        [submit](Steinberg::Vst::IMessage* m) -> std::optional<lattis_edited_preview::Packet> {
            lattis_edited_preview::Packet p;
            if (!lattis_edited_preview::read(m, submit, p)) {
                check(p == lattis_edited_preview::Packet{});
                return std::nullopt;
            }
            check(lattis_edited_preview::valid(p));
            return p;
        },
        [](Steinberg::Vst::IMessage* m, const lattis_edited_preview::Packet& p) { return lattis_edited_preview::write(m, p); });
}

void completion(const std::uint8_t* data, std::size_t size, bool request) {
    const char* id = request ? lattis_edited_preview::completionReadId : lattis_edited_preview::completionReplyId;
    timeRecord(
        id, lattis_edited_preview::completionAttribute, data, size,
        [request](Steinberg::Vst::IMessage* m) -> std::optional<lattis_edited_preview::Completion> {
            lattis_edited_preview::Completion c;
            if (!lattis_edited_preview::readCompletion(m, request, c)) return std::nullopt;
            return c;
        },
        [](Steinberg::Vst::IMessage* m, const lattis_edited_preview::Completion& c) {
            return lattis_edited_preview::writeCompletion(m, c);
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const std::uint8_t* record = data + 1;
    const std::size_t n = size - 1;
    switch (selector % 17) {
        case 0: settings(record, n); break;
        case 1: submission(record, n, true, false); break;
        case 2: submission(record, n, true, true); break;
        case 3: submission(record, n, false, false); break;
        case 4: snapshot(record, n, false); break;
        case 5: snapshot(record, n, true); break;
        case 6: activeDepth(record, n); break;
        case 7: midiSource(record, n); break;
        case 8: challenge(record, n); break;
        case 9: fixed(lattis_fixed_control::replyId, record, n); break;
        case 10: fixed(lattis_fixed_control::stageArrangementId, record, n); break;
        case 11: fixed(lattis_fixed_control::prepareActiveId, record, n); break;
        case 12: trigger(record, n); break;
        case 13: editedPreview(record, n, true); break;
        case 14: editedPreview(record, n, false); break;
        case 15: completion(record, n, true); break;
        default: completion(record, n, false); break;
    }
    return 0;
}
