#include "lattis/messages/settings_records.h"

#include <array>
#include <cstring>
#include <span>

#include "foundation/byte_io.h"
#include "lattis/messages/record_attribute.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace lattis_snapshot {

bool write(IMessage* message, const Header& h, const lattis_private::Settings* settings) noexcept {
    std::array<std::uint8_t, replySize> bytes{};
    vask::core::ByteWriter w(bytes);
    for (std::uint64_t word : {version, h.tokenA, h.tokenB, h.request, h.session, h.revision}) w.u64(word);
    for (bool flag : {h.canReplace, h.canStage, h.canUnstage, h.canReturnFullBand, h.canCancelFullBand, h.active})
        w.u64(flag ? 1u : 0u);
    for (std::uint64_t word : {h.runtimeMode, h.pendingBands, h.epoch}) w.u64(word);
    std::size_t size = requestSize;
    if (settings) {
        lattis_envelope_test::SettingsBytes s{};
        lattis_envelope_test::writeSettings(*settings, s);
        w.bytes(s.data(), s.size());
        size = replySize;
    }
    return lattis_records::setRecord(message, attribute, bytes.data(), size);
}

bool read(IMessage* message, const char* id, Header& h, lattis_private::Settings* settings) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, id, attribute, record)) return false;
    if (record.size() != (settings ? replySize : requestSize)) return false;
    vask::core::ByteReader r(record);
    if (r.u64() != version) return false;
    Header local;
    local.tokenA = r.u64();
    local.tokenB = r.u64();
    local.request = r.u64();
    local.session = r.u64();
    local.revision = r.u64();
    bool* flags[] = {&local.canReplace, &local.canStage, &local.canUnstage,
                     &local.canReturnFullBand, &local.canCancelFullBand, &local.active};
    for (bool* flag : flags) {
        const std::uint64_t word = r.u64();
        if (word > 1) return false;
        *flag = word == 1;
    }
    local.runtimeMode = r.u64();
    local.pendingBands = r.u64();
    local.epoch = r.u64();
    if (local.runtimeMode > 3 || local.pendingBands > 7) return false;
    h = local;
    if (local.tokenA == 0 || local.tokenB == 0 || local.request == 0 || local.session == 0) return false;
    if (settings) return lattis_envelope_test::parseSettings(record.subspan(requestSize), *settings);
    return local.revision == 0 && !local.canReplace && !local.canStage && !local.canUnstage &&
           !local.canReturnFullBand && !local.canCancelFullBand && !local.active && local.runtimeMode == 0 &&
           local.pendingBands == 0 && local.epoch == 0;
}

}  // namespace lattis_snapshot

namespace lattis_submit {

bool write(IMessage* message, const Header& h, const lattis_private::Settings* settings) noexcept {
    std::array<std::uint8_t, requestSize> bytes{};
    vask::core::ByteWriter w(bytes);
    for (std::uint64_t word : {version, h.tokenA, h.tokenB, h.request, h.session, h.revision, h.status, h.stamp})
        w.u64(word);
    std::size_t size = replySize;
    if (settings) {
        lattis_envelope_test::SettingsBytes s{};
        lattis_envelope_test::writeSettings(*settings, s);
        w.bytes(s.data(), s.size());
        size = requestSize;
    }
    return lattis_records::setRecord(message, attribute, bytes.data(), size);
}

bool read(IMessage* message, const char* id, Header& h, std::vector<std::uint8_t>& bytes, bool withSettings,
          bool staged) noexcept {
    std::span<const std::uint8_t> record;
    if (!lattis_records::getRecord(message, id, attribute, record)) return false;
    if (record.size() != (withSettings ? requestSize : replySize)) return false;
    vask::core::ByteReader r(record);
    if (r.u64() != version) return false;
    Header local;
    local.tokenA = r.u64();
    local.tokenB = r.u64();
    local.request = r.u64();
    local.session = r.u64();
    local.revision = r.u64();
    local.status = r.u64();
    local.stamp = r.u64();
    h = local;
    if (local.tokenA == 0 || local.tokenB == 0 || local.request == 0 || local.session == 0) return false;
    if (withSettings) {
        if (local.status != 0 || (local.stamp != 0) != staged) return false;
    } else if (local.status != kApplied && local.status != kRefused) {
        return false;
    }
    try {
        bytes.assign(record.begin() + static_cast<std::ptrdiff_t>(replySize), record.end());
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace lattis_submit
