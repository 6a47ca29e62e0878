#include "lattis/messages/time_codecs.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/messages/record_attribute.h"
#include "lattis/processor/time/slice_map.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

bool same(const char* a, const char* b) noexcept { return a && b && std::strcmp(a, b) == 0; }

const char* idOf(IMessage* message) noexcept {
    if (!message) return nullptr;
    try {
        return message->getMessageID();
    } catch (...) {
        return nullptr;
    }
}

std::uint64_t flag(std::uint8_t f) noexcept { return f ? 1u : 0u; }
std::uint64_t signExtended(std::int32_t v) noexcept { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
std::uint64_t bits(double v) noexcept { return std::bit_cast<std::uint64_t>(v); }
double real(std::uint64_t w) noexcept { return std::bit_cast<double>(w); }

// Words written in order into a fixed buffer.
template <std::size_t Words>
struct WordWriter {
    std::array<std::uint8_t, Words * 8> bytes{};
    std::size_t count = 0;
    void put(std::uint64_t w) noexcept {
        if (count < Words) vask::core::storeU64(bytes.data() + 8 * count, w);
        ++count;
    }
    bool store(IMessage* message, const char* key) const noexcept {
        return count <= Words && lattis_records::setRecord(message, key, bytes.data(), count * 8);
    }
};

// Slices in the record's bounds; the words are length, start, fade and
// direction + 1.
bool sliceWordsInBounds(std::uint64_t length, std::uint64_t start, std::uint64_t fade, std::uint64_t code) noexcept {
    return length <= original_time_map::kMaxFrames && start <= original_time_map::kMaxFrames &&
           fade <= original_time_map::kMaxFade && code <= 2;
}
bool sliceInBounds(const original_time_map::Slice& s) noexcept {
    return s.direction >= -1 && s.direction <= 1 &&
           sliceWordsInBounds(s.length, s.start, s.fade, static_cast<std::uint64_t>(s.direction + 1));
}

template <std::size_t Words>
void putSlices(WordWriter<Words>& w, const original_time_map::Plan& map) noexcept {
    for (const auto& s : map.slices) {
        w.put(s.length);
        w.put(s.start);
        w.put(s.fade);
        w.put(signExtended(s.direction + 1));
    }
}

// Reads the eight slices that start at `words`; false when one is out of bounds.
bool takeSlices(const std::uint64_t* words, original_time_map::Plan& map) noexcept {
    for (std::size_t s = 0; s < 8; ++s) {
        const std::uint64_t* w = words + 4 * s;
        if (!sliceWordsInBounds(w[0], w[1], w[2], w[3])) return false;
        map.slices[s] = {w[0], w[1], w[2], static_cast<std::int32_t>(w[3]) - 1};
    }
    return true;
}

// The bytes of a record padded with zeros to `Words` words.
template <std::size_t Words>
bool loadWords(IMessage* message, const char* id, const char* key, std::size_t minBytes,
               std::array<std::uint64_t, Words>& words, std::size_t& size) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, id, key, record)) return false;
    if (record.size() < minBytes || record.size() > Words * 8) return false;
    std::array<std::uint8_t, Words * 8> padded{};
    std::memcpy(padded.data(), record.data(), record.size());
    for (std::size_t i = 0; i < Words; ++i) words[i] = vask::core::loadU64(padded.data() + 8 * i);
    size = record.size();
    return true;
}

}  // namespace

// --- "fixed" -------------------------------------------------------------------------

namespace lattis_fixed_control {

bool write(IMessage* message, const Packet& p) noexcept {
    const char* id = idOf(message);
    if (!id) return false;
    const bool prepareActive = same(id, prepareActiveId);
    const bool reply = same(id, replyId);
    const bool stage = same(id, stageArrangementId);
    int kind = 0;
    if (prepareActive) {
        if (p.processingEpoch == 0 || (p.processingEpoch & 1u) == 0 || p.status != 0 || p.inactive ||
            p.processRate != 0.0 || p.installState != 0)
            return false;
        kind = 4;
    } else if (p.processingEpoch != 0) {
        if (!reply || p.installState == 0 || p.status != kRead || p.inactive || !std::isfinite(p.processRate) ||
            p.processRate < 8000.0 || p.processRate > 384000.0 || (p.processingEpoch & 1u) == 0)
            return false;
        kind = 3;
    } else {
        const bool rateNonZero = !(p.processRate == 0.0);  // NaN counts as non-zero
        if ((rateNonZero || p.installState != 0) && p.status != kRead) return false;
        kind = p.installState != 0 ? 2 : rateNonZero ? 1 : 0;
    }
    if (!(p.processRate == 0.0) &&
        (!std::isfinite(p.processRate) || p.processRate < 8000.0 || p.processRate > 384000.0))
        return false;
    if (p.installState > 2) return false;

    bool block = false;
    if (stage) {
        if (p.arrangement == 0 || p.arrangement > 2 || p.staged || p.status != 0 || p.processingEpoch != 0) return false;
        block = true;
    } else if (reply && p.arrangement != 0) {
        if (p.arrangement > 2) return false;
        block = true;
    } else if (p.arrangement != 0 || p.arrangementRevision != 0 || p.staged) {
        return false;
    }

    const lattis_new_time::Plan& plan = p.plan;
    WordWriter<kMaxBytes / 8> w;
    w.put(1u + flag(plan.mapped) + 2u * static_cast<std::uint64_t>(kind) + (block ? 16u : 0u));
    for (std::uint64_t word : {p.controllerSession, p.processorSession, p.challengeToken, p.sequence, p.baseRevision,
                               p.revision, p.planRevision, p.status})
        w.put(word);
    w.put(flag(p.inactive));
    w.put(flag(plan.enabled));
    w.put(flag(plan.reverse));
    w.put(flag(plan.passThrough));
    w.put(signExtended(plan.landing));
    w.put(plan.offset);
    w.put(bits(plan.beats));
    w.put(bits(plan.sampleRate));
    w.put(bits(plan.tempo));
    w.put(flag(plan.musical));
    w.put(p.processingEpoch);
    if (plan.mapped) {
        w.put(1u);
        w.put(plan.map.count);
        putSlices(w, plan.map);
    }
    if (kind >= 1 && kind <= 3) w.put(bits(p.processRate));
    if (kind == 2 || kind == 3) w.put(p.installState);
    if (block) {
        w.put(p.arrangement);
        w.put(p.arrangementRevision);
        w.put(flag(p.staged));
    }
    return w.store(message, attribute);
}

bool read(IMessage* message, const char* id, Packet& out) noexcept {
    std::array<std::uint64_t, kMaxBytes / 8> w{};
    std::size_t n = 0;
    if (!loadWords(message, id, attribute, kBodyBytes, w, n)) return false;
    const bool prepareActive = same(id, prepareActiveId);
    const bool reply = same(id, replyId);
    const bool stage = same(id, stageArrangementId);

    std::uint64_t h = w[0];
    const bool block = h >= 17 && h <= 26;
    if (block) {
        if (!stage && !reply) return false;
        h -= 16;
        n -= 24;
    } else if (stage) {
        return false;
    }
    struct Shape {
        std::uint64_t head;
        std::size_t bytes;
    };
    constexpr Shape shapes[] = {{1, 160}, {2, 432}, {3, 168}, {4, 440}, {5, 176},
                                {6, 448}, {7, 176}, {8, 448}, {9, 160}, {10, 432}};
    bool known = false;
    for (const Shape& s : shapes) known = known || (s.head == h && s.bytes == n);
    if (!known) return false;
    const int kind = static_cast<int>((h - 1) / 2);
    const bool mapped = n >= kMappedBytes;

    if (kind == 3 || kind == 4) {
        if ((w[19] & 1u) == 0 || w[9] != 0) return false;
        if (kind == 4 && (!prepareActive || w[8] != 0)) return false;
        if (kind == 3 && prepareActive) return false;
    } else if (w[19] != 0 || prepareActive) {
        return false;
    }
    double rate = 0.0;
    std::uint64_t installState = 0;
    if (kind >= 1 && kind <= 3) {
        if (!reply || w[8] != kRead) return false;
        rate = real(w[(kind == 1 ? n - 8 : n - 16) / 8]);
        if (std::isfinite(rate) && rate >= 8000.0) {
            if (rate > 384000.0) return false;
        } else if (!(rate == 0.0 && kind == 2)) {
            return false;
        }
        if (kind >= 2) {
            installState = w[(n - 8) / 8];
            if (installState != 1 && installState != 2) return false;
        }
    }
    if (w[8] > kAccepted) return false;
    for (std::size_t i = 9; i <= 13; ++i)
        if (w[i] > 1) return false;
    if (w[14] > 63 || w[18] > 1) return false;

    Packet p;
    p.controllerSession = w[1];
    p.processorSession = w[2];
    p.challengeToken = w[3];
    p.sequence = w[4];
    p.baseRevision = w[5];
    p.revision = w[6];
    p.planRevision = w[7];
    p.status = w[8];
    p.inactive = w[9] != 0;
    p.plan.enabled = w[10] != 0;
    p.plan.reverse = w[11] != 0;
    p.plan.passThrough = w[12] != 0;
    p.plan.landing = static_cast<std::int32_t>(w[13]);
    p.plan.offset = static_cast<std::uint32_t>(w[14]);
    p.plan.beats = real(w[15]);
    p.plan.sampleRate = real(w[16]);
    p.plan.tempo = real(w[17]);
    p.plan.musical = w[18] != 0;
    p.processRate = rate;
    p.processingEpoch = w[19];
    p.installState = installState;
    if (mapped) {
        if (w[20] != 1 || w[21] < 1 || w[21] > original_time_map::kMaxSlices) return false;
        p.plan.mapped = 1;
        p.plan.map.count = w[21];
        if (!takeSlices(w.data() + 22, p.plan.map)) return false;
        if (!validPlan(p.plan)) return false;
    }
    if (block) {
        const std::size_t at = n / 8;
        const std::uint64_t arrangement = w[at], revision = w[at + 1], staged = w[at + 2];
        if (arrangement == 0 || arrangement > 2 || staged > 1) return false;
        if (stage && (p.status != 0 || p.processingEpoch != 0 || staged != 0)) return false;
        p.arrangement = arrangement;
        p.arrangementRevision = revision;
        p.staged = staged != 0;
    }
    if (p.controllerSession == 0 || p.processorSession == 0 || p.challengeToken == 0 || p.sequence == 0) return false;
    out = p;
    return true;
}

}  // namespace lattis_fixed_control

// --- "trigger" --------------------------------------------------------------------------

namespace lattis_fixed_trigger {

bool write(IMessage* message, const Packet& p) noexcept {
    WordWriter<kBytes / 8> w;
    w.put(1u);
    for (std::uint64_t word : {p.controllerSession, p.processorSession, p.challengeToken, p.sequence, p.planRevision,
                               p.activationEpoch, p.trigger, p.status, static_cast<std::uint64_t>(p.landingSample),
                               static_cast<std::uint64_t>(p.landedSample)})
        w.put(word);
    return w.store(message, attribute);
}

bool read(IMessage* message, const char* id, Packet& out) noexcept {
    std::array<std::uint64_t, kBytes / 8> w{};
    std::size_t n = 0;
    if (!loadWords(message, id, attribute, kBytes, w, n) || n != kBytes) return false;
    if (w[0] != 1 || w[8] > kPreparedWaiting) return false;
    for (std::size_t i = 1; i <= 4; ++i)
        if (w[i] == 0) return false;
    Packet p;
    p.controllerSession = w[1];
    p.processorSession = w[2];
    p.challengeToken = w[3];
    p.sequence = w[4];
    p.planRevision = w[5];
    p.activationEpoch = w[6];
    p.trigger = w[7];
    p.status = w[8];
    p.landingSample = static_cast<std::int64_t>(w[9]);
    p.landedSample = static_cast<std::int64_t>(w[10]);
    out = p;
    return true;
}

}  // namespace lattis_fixed_trigger

// --- "editedPreview", "previewCompletion", "previewAdmission" ----------------------------

namespace lattis_edited_preview {

namespace {

bool authorityValid(const Authority& a) noexcept {
    return a.controllerSession != 0 && a.processorSession != 0 && a.challengeToken != 0 && a.claimToken != 0 &&
           a.claimOwner != 0 && a.editSequence != 0 && a.revision != 0 && (a.processingEpoch & 1u) == 1 &&
           a.stampEpoch != 0 && a.stampGeneration != 0;
}

template <std::size_t Words>
void putAuthority(WordWriter<Words>& w, const Authority& a) noexcept {
    for (std::uint64_t word : {a.controllerSession, a.processorSession, a.challengeToken, a.claimToken, a.claimOwner,
                               a.editSequence, a.revision, a.processingEpoch, a.stampEpoch, a.stampGeneration})
        w.put(word);
}

Authority takeAuthority(const std::uint64_t* w) noexcept {
    return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]};
}

bool completionValid(const Completion& c) noexcept {
    if (!authorityValid(c.authority) || c.admission == 0 || c.completionSequence == 0 || c.status > kFailed)
        return false;
    return c.status == kLanded ? c.landing != -1 : c.landing == -1;
}

}  // namespace

bool validEdit(const lattis_new_time::Plan& plan) noexcept {
    if (!plan.enabled || !plan.mapped || plan.passThrough || !plan.onTrigger || !plan.musical ||
        plan.targetSample >= kTopBit)
        return false;
    if (!lattis_fixed_control::validPlan(plan)) return false;
    for (const auto& s : plan.map.slices)
        if (!sliceInBounds(s)) return false;
    return true;
}

bool valid(const Packet& p) noexcept {
    if (!authorityValid(p.authority) || !validEdit(p.plan)) return false;
    if (p.status == kAdmitted) return p.admission != 0;
    if (p.status == kSubmit || p.status == kRefused) return p.admission == 0;
    return false;
}

bool write(IMessage* message, const Packet& p) noexcept {
    if (!valid(p)) return false;
    if (!same(idOf(message), p.status != 0 ? replyId : submitId)) return false;
    WordWriter<kBytes / 8> w;
    w.put(1u);
    putAuthority(w, p.authority);
    w.put(p.status);
    w.put(p.admission);
    w.put(signExtended(p.plan.landing));
    w.put(p.plan.offset);
    w.put(flag(p.plan.reverse));
    w.put(p.plan.targetSample);
    w.put(bits(p.plan.beats));
    w.put(bits(p.plan.sampleRate));
    w.put(bits(p.plan.tempo));
    w.put(p.plan.map.count);
    putSlices(w, p.plan.map);
    return w.store(message, attribute);
}

bool read(IMessage* message, bool submit, Packet& out) noexcept {
    std::array<std::uint64_t, kBytes / 8> w{};
    std::size_t n = 0;
    if (!loadWords(message, submit ? submitId : replyId, attribute, kBytes, w, n) || n != kBytes) return false;
    if (w[0] != 1 || w[11] > kRefused || (w[11] == 0) != submit) return false;
    if (w[13] > 1 || w[14] > 63 || w[15] > 1 || w[16] >= kTopBit) return false;
    if (w[20] < 1 || w[20] > original_time_map::kMaxSlices) return false;
    Packet p;
    p.authority = takeAuthority(w.data() + 1);
    p.status = w[11];
    p.admission = w[12];
    p.plan.mapped = 1;
    p.plan.enabled = 1;
    p.plan.onTrigger = 1;
    p.plan.musical = 1;
    p.plan.passThrough = 0;
    p.plan.landing = static_cast<std::int32_t>(w[13]);
    p.plan.offset = static_cast<std::uint32_t>(w[14]);
    p.plan.reverse = w[15] != 0;
    p.plan.targetSample = w[16];
    p.plan.beats = real(w[17]);
    p.plan.sampleRate = real(w[18]);
    p.plan.tempo = real(w[19]);
    p.plan.map.count = w[20];
    if (!takeSlices(w.data() + 21, p.plan.map)) return false;
    if (!valid(p)) return false;
    out = p;
    return true;
}

bool writeCompletion(IMessage* message, const Completion& c) noexcept {
    if (!completionValid(c)) return false;
    if (!same(idOf(message), c.status != 0 ? completionReplyId : completionReadId)) return false;
    WordWriter<kCompletionBytes / 8> w;
    w.put(1u);
    putAuthority(w, c.authority);
    w.put(c.admission);
    w.put(c.completionSequence);
    w.put(static_cast<std::uint64_t>(c.landing));
    w.put(c.status);
    return w.store(message, completionAttribute);
}

bool readCompletion(IMessage* message, bool request, Completion& out) noexcept {
    std::array<std::uint64_t, kCompletionBytes / 8> w{};
    std::size_t n = 0;
    if (!loadWords(message, request ? completionReadId : completionReplyId, completionAttribute, kCompletionBytes, w,
                   n) ||
        n != kCompletionBytes)
        return false;
    if (w[0] != 1 || w[14] > kFailed || (w[14] == 0) != request) return false;
    Completion c;
    c.authority = takeAuthority(w.data() + 1);
    c.admission = w[11];
    c.completionSequence = w[12];
    c.landing = static_cast<std::int64_t>(w[13]);
    c.status = w[14];
    if (!completionValid(c)) return false;
    out = c;
    return true;
}

std::pair<std::uint64_t, std::uint64_t> readStamp(IMessage* message) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, lattis_fixed_control::previewAdmissionAttribute, record) ||
        record.size() != kStampBytes)
        return {0, 0};
    return {vask::core::loadU64(record.data()), vask::core::loadU64(record.data() + 8)};
}

bool writeStamp(IMessage* message, std::uint64_t stampEpoch, std::uint64_t stampGeneration) noexcept {
    std::array<std::uint8_t, kStampBytes> bytes{};
    vask::core::storeU64(bytes.data(), stampEpoch);
    vask::core::storeU64(bytes.data() + 8, stampGeneration);
    return lattis_records::setRecord(message, lattis_fixed_control::previewAdmissionAttribute, bytes.data(),
                                     bytes.size());
}

}  // namespace lattis_edited_preview
