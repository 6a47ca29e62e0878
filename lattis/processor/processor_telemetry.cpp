// The processor's answers to the editor's display requests (scope,
// history, sync wave, kick wave), sent from inside notify with what the
// audio thread last published. On the private runtime a scope request is
// answered with the block meter instead.
//
// A reply is built from one picture of the processor (session, activation
// epoch, runtime mode, active, processing) and is sent only while that
// picture still holds; a deactivation, a new activation, a mode change, a
// stop, a termination or a reconnection during the reply suppresses it or
// makes the call report kResultFalse.
#include <array>
#include <bit>
#include <exception>
#include <limits>
#include <memory>

#include "foundation/clear_on_exit.h"
#include "foundation/scope_wire.h"
#include "lattis/messages/catalogue.h"
#include "lattis/messages/telemetry_packet.h"
#include "lattis/processor/processor.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattismodule {

namespace {

namespace telemetry = lattis_legacy_telemetry;

struct Picture {
    std::uint64_t session = 0;
    std::uint64_t epoch = 0;
    std::int32_t mode = 0;
    bool active = false;
    bool processing = false;
};

bool validSpan(std::uint64_t argument) noexcept {
    return argument <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
           (argument == 500 || argument == 1000 || argument == 2000);
}

}  // namespace

const vask::lattiskick::Snapshot* Processor::takeKickRecord() {
    const std::uint64_t epoch = loop_.kickEpoch();
    // A newer record is copied beside the cache, which stays as it was
    // until the newer one is taken.
    const std::size_t spare = 1 - kickCacheIndex_;
    vask::lattiskick::Snapshot& candidate = kickRecords_[spare];
    bool taken = false;
    for (KickWaveSlot& slot : loop_.kickSlots()) {
        std::int32_t ready = KickWaveSlot::kReady;
        if (!slot.state.compare_exchange_strong(ready, KickWaveSlot::kReading, std::memory_order_acquire)) continue;
        if (slot.record.epoch == epoch && slot.record.publishSequence > lastKickSequence_) {
            candidate = slot.record;
            kickRecordStamps_[spare] = ++kickStampCounter_;
            lastKickSequence_ = slot.record.publishSequence;
            taken = true;
        }
        slot.state.store(KickWaveSlot::kFree, std::memory_order_release);
    }
    if (taken && candidate.epoch == loop_.kickEpoch()) {
        kickCacheIndex_ = spare;
        kickCacheValid_ = true;
        return &candidate;
    }
    const vask::lattiskick::Snapshot& cache = kickRecords_[kickCacheIndex_];
    if (kickCacheValid_ && cache.epoch == loop_.kickEpoch()) return &cache;
    return nullptr;
}

tresult Processor::receivePrivateLegacyTelemetry(IMessage* message, std::uint32_t kind) {
    // The scratch's records hold the header and a scope, history, sync-wave or kick-wave payload.
    static_assert(ReplyScratch::kHeaderBytes == telemetry::kHeaderBytes);
    static_assert(vask::foundation::ScopeWire::kMaxBytes <= telemetry::kMaxPayload &&
                  vask::lattiswave::Wire::kSize <= telemetry::kMaxPayload &&
                  vask::lattiskick::Wire::kSize <= telemetry::kMaxPayload);
    SelfLease lease(*this);
    if (!link_.callerOwns() || link_.closed() || !link_.hasHost() || !link_.hasPeer() || terminated() ||
        inTelemetryRequest_)
        return kResultFalse;
    const std::uint64_t s = link_.connectionSession();
    if (s == 0) return kResultFalse;
    inTelemetryRequest_ = true;
    vask::core::ClearOnExit clearGuard{inTelemetryRequest_};

    try {
        telemetry::Packet request;
        if (!telemetry::read(message, request)) return kResultFalse;
        if (request.kind != kind || request.processorSession != 0 || request.processorGeneration != 0 ||
            request.flags != 0 || !request.payload.empty())
            return kResultFalse;
        // A history span other than 500, 1000 or 2000 ms gets no reply.
        if (kind == telemetry::kHistory && !validSpan(request.argument)) return kResultFalse;
        if (terminated() || link_.connectionSession() != s) return kResultFalse;

        const Picture picture{s, activationEpoch_.load(), runtimeMode_.load(), active_.load(), processing_.load()};
        const auto stillCurrent = [&] {
            return !terminated() && link_.connectionSession() == s && activationEpoch_.load() == picture.epoch &&
                   runtimeMode_.load() == picture.mode && active_.load() == picture.active &&
                   processing_.load() == picture.processing;
        };

        telemetry::Packet reply;
        // The payload: the reply's own bytes, or scope, history, sync-wave or
        // kick-wave bytes encoded in place in one of the scratch's message
        // records.
        std::span<const std::uint8_t> payload;
        std::span<std::uint8_t> record;
        reply.requestId = request.requestId;
        reply.session = request.session;
        reply.kind = request.kind;
        reply.argument = request.argument;
        reply.processorSession = s;
        reply.processorGeneration = picture.epoch;
        reply.runtimeMode = static_cast<std::uint64_t>(static_cast<std::int64_t>(picture.mode));
        reply.flags = picture.active ? telemetry::kActive : 0;

        if (picture.mode == 0 && picture.active) {
            reply.flags = telemetry::kActive | telemetry::kLive;
            if (!replyScratch_) replyScratch_ = std::make_unique<ReplyScratch>();
            ReplyScratch& scratch = *replyScratch_;
            const auto inRecord = [&](std::span<std::uint8_t> bytes, std::size_t n) {
                record = bytes.first(ReplyScratch::kHeaderBytes + n);
                payload = record.subspan(ReplyScratch::kHeaderBytes);
            };
            // A scope or history wire inside its buffer, the message
            // header in the bytes before it.
            const auto wireInBuffer = [&](std::span<std::uint8_t> wire) {
                if (wire.empty()) return;
                record = std::span<std::uint8_t>(wire.data() - ReplyScratch::kHeaderBytes,
                                                 ReplyScratch::kHeaderBytes + wire.size());
                payload = wire;
            };
            if (kind == telemetry::kScope) {
                // The ring's newest points written straight in wire form,
                // those of the answer before left where they are.
                wireInBuffer(scope_.copyWireOver(static_cast<float>(sampleRate_), scratch.scopeBuffer,
                                                 ReplyScratch::kHeaderBytes, scratch.scopeMark));
            } else if (kind == telemetry::kHistory) {
                // The span's bins written straight in wire form, the whole
                // bins of the answer before left where they are, merged from
                // the points read before and those published since.
                const auto span = static_cast<std::uint32_t>(request.argument);
                wireInBuffer(scope_.copySpanWire(sampleRate_, span, scratch.historyBuffer, ReplyScratch::kHeaderBytes,
                                                 scratch.historyMark, scratch.historyMirror));
            } else if (kind == telemetry::kSyncWave) {
                const int fresh = scratch.syncEncoded == 0 ? 1 : 0;
                vask::lattiswave::Snapshot& copy = scratch.syncCopies[static_cast<std::size_t>(fresh)];
                const vask::lattiswave::Snapshot* sent =
                    scratch.syncEncoded >= 0 ? &scratch.syncCopies[static_cast<std::size_t>(scratch.syncEncoded)] : nullptr;
                vask::lattiswave::Capture::StoppedCopy stopped;
                const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
                if (sent && !sent->capturing && loop_.syncCapture().copyStopped(stopped) &&
                    stopped.sampleCount == sent->sampleCount && bits(stopped.phase) == bits(sent->phase) &&
                    bits(stopped.sampleRate) == bits(sent->sampleRate)) {
                    // Still stopped with the same header: the copy would be
                    // the one the wire encodes (every bin blank).
                    inRecord(scratch.syncRecord, vask::lattiswave::Wire::kSize);
                } else if (loop_.syncCapture().copyOver(copy)) {
                    if (!sent || !vask::lattiswave::sameBits(copy, *sent))
                        scratch.syncEncoded =
                            vask::lattiswave::Wire::encode(copy, scratch.syncPayload()) == vask::lattiswave::Wire::kSize
                                ? fresh
                                : -1;
                    if (scratch.syncEncoded >= 0) inRecord(scratch.syncRecord, vask::lattiswave::Wire::kSize);
                }
            } else {
                namespace kick = vask::lattiskick;
                std::lock_guard<std::mutex> lock(kickMutex_);
                if (const kick::Snapshot* taken = takeKickRecord()) {
                    const std::size_t index = taken == &kickRecords_[0] ? 0 : 1;
                    const std::uint64_t stamp = kickRecordStamps_[index];
                    if (scratch.kickStamp != stamp) {
                        // The record the wire holds, when it is still kept
                        // (the one taken before): with the same bins only the
                        // fields before them are written again (a record is
                        // published every 1/30 s, its bins still while no
                        // kick runs).
                        const kick::Snapshot* encoded =
                            scratch.kickStamp != 0 && kickRecordStamps_[1 - index] == scratch.kickStamp
                                ? &kickRecords_[1 - index]
                                : nullptr;
                        bool written = false;
                        if (encoded && kick::sameBins(*taken, *encoded)) {
                            written = kick::Wire::codecHead<false>(*taken, scratch.kickPayload(), scratch.kickAnyValid) ==
                                      kick::Wire::kHeadSize;
                        } else {
                            written = kick::Wire::codec<false>(*taken, scratch.kickPayload()) == kick::Wire::kSize;
                            scratch.kickAnyValid = kick::anyValidBin(*taken);
                        }
                        scratch.kickStamp = written ? stamp : 0;
                    }
                    if (scratch.kickStamp != 0) inRecord(scratch.kickRecord, kick::Wire::kSize);
                }
            }
        }

        if (picture.active && picture.processing && picture.mode != 0 && kind == telemetry::kScope) {
            vask::core::StateSnapshot<lattis_private::BlockPeaks::kValues> peaks{};
            if (copyPrivateBlockPeaks(peaks)) {
                const auto meter = telemetry::meterBytes(peaks);
                reply.payload.assign(meter.begin(), meter.end());
                payload = reply.payload;
                record = {};
                reply.flags |= telemetry::kBlockMeter;
            }
        }
        if (!payload.empty()) reply.flags |= telemetry::kPayload;

        lattis_challenge::OwnedMessage out(link_.message(lattis_legacy_telemetry::replyIds[kind]));
        if (!out.get()) return kResultFalse;
        if (!stillCurrent()) return kResultFalse;
        const bool written = !record.empty() ? telemetry::writeRecord(out.get(), reply, record)
                                             : telemetry::write(out.get(), reply, payload);
        if (!written) return kResultFalse;
        if (!stillCurrent()) return kResultFalse;
        const tresult sent = link_.send(out.get());
        out.release();
        return stillCurrent() ? sent : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

}  // namespace lattismodule
