#include "tavro/processor/messages/controller_requests.h"

#include <cmath>
#include <vector>

namespace tavro::vst3 {

using Steinberg::int64;
using Steinberg::kResultOk;
using Steinberg::uint32;

namespace {

// A key is present when the list answers it through the call of its kind.
enum class Key { Absent, Present };

Key getInt(AttributeList* list, const char* key, int64& value) noexcept {
    try {
        return list->getInt(key, value) == kResultOk ? Key::Present : Key::Absent;
    } catch (...) {
        return Key::Absent;
    }
}

Key getFloat(AttributeList* list, const char* key, double& value) noexcept {
    try {
        return list->getFloat(key, value) == kResultOk ? Key::Present : Key::Absent;
    } catch (...) {
        return Key::Absent;
    }
}

Key getBinary(AttributeList* list, const char* key, const void*& data, uint32& size) noexcept {
    try {
        return list->getBinary(key, data, size) == kResultOk ? Key::Present : Key::Absent;
    } catch (...) {
        return Key::Absent;
    }
}

bool setInt(AttributeList* list, const char* key, int64 value) noexcept {
    try {
        return list->setInt(key, value) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool setFloat(AttributeList* list, const char* key, double value) noexcept {
    try {
        return list->setFloat(key, value) == kResultOk;
    } catch (...) {
        return false;
    }
}

bool setBinary(AttributeList* list, const char* key, const void* data, uint32 size) noexcept {
    try {
        return list->setBinary(key, data, size) == kResultOk;
    } catch (...) {
        return false;
    }
}

// value within lo..hi, compared as unsigned 64-bit.
bool unsignedIn(int64 value, std::uint64_t lo, std::uint64_t hi) noexcept {
    const auto u = static_cast<std::uint64_t>(value);
    return u >= lo && u <= hi;
}

// A required unsigned key.
bool requiredUnsigned(AttributeList* list, const char* key, std::uint64_t lo, std::uint64_t hi,
                      std::uint64_t& out) noexcept {
    int64 v = 0;
    if (getInt(list, key, v) == Key::Absent || !unsignedIn(v, lo, hi)) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

// An optional unsigned key: true when absent (present stays false) or in range.
bool optionalUnsigned(AttributeList* list, const char* key, std::uint64_t lo, std::uint64_t hi, bool& present,
                      std::uint64_t& out) noexcept {
    int64 v = 0;
    present = getInt(list, key, v) == Key::Present;
    if (!present) return true;
    if (!unsignedIn(v, lo, hi)) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
}

constexpr std::uint64_t kMaxUint32 = 0xFFFFFFFFull;

bool highSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool lowSurrogate(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// ---- Rack.Topology.1 --------------------------------------------------------------------------

bool readRackTopology(AttributeList* list, RackTopologyRequest& out) noexcept {
    if (list == nullptr) return false;
    const void* data = nullptr;
    uint32 size = 0;
    if (getBinary(list, "project", data, size) == Key::Absent || data == nullptr) return false;
    if (size < kMinTopologyBytes || size > kMaxTopologyBytes) return false;
    out.blob = static_cast<const std::uint8_t*>(data);
    out.size = size;
    return true;
}

bool writeRackTopology(AttributeList* list, const std::uint8_t* blob, std::uint32_t size) noexcept {
    return list != nullptr && blob != nullptr && setBinary(list, "project", blob, size);
}

// ---- Rack.Parameter.1 -------------------------------------------------------------------------

bool readRackParameter(AttributeList* list, RackParameterRequest& out) noexcept {
    if (list == nullptr) return false;
    std::uint64_t stage = 0;
    std::uint64_t parameter = 0;
    double value = 0.0;
    if (!requiredUnsigned(list, "stage", 1, kMaxRackNodeId, stage)) return false;
    if (!requiredUnsigned(list, "parameter", 0, 1023, parameter)) return false;
    if (getFloat(list, "value", value) == Key::Absent || !(value >= 0.0 && value <= 1.0)) return false;
    out = {static_cast<std::uint32_t>(stage), static_cast<std::uint32_t>(parameter), value};
    return true;
}

bool writeRackParameter(AttributeList* list, const RackParameterRequest& r) noexcept {
    return list != nullptr && setInt(list, "stage", r.stage) && setInt(list, "parameter", r.parameter) &&
           setFloat(list, "value", r.value);
}

// ---- EqBand.Audition.1 ------------------------------------------------------------------------

bool readBandAudition(AttributeList* list, BandAuditionRequest& out) noexcept {
    if (list == nullptr) return false;
    int64 slot = 0;
    if (getInt(list, "slot", slot) == Key::Absent || slot < -1 || slot > 23) return false;
    bool present = false;
    std::uint64_t stage = 0;
    if (!optionalUnsigned(list, "stage", 0, kMaxRackNodeId, present, stage)) return false;
    out = {static_cast<std::int32_t>(slot), static_cast<std::uint32_t>(stage)};
    return true;
}

bool writeBandAudition(AttributeList* list, const BandAuditionRequest& r) noexcept {
    return list != nullptr && setInt(list, "slot", r.slot) && (r.stage == 0 || setInt(list, "stage", r.stage));
}

// ---- Noise.Learn.1 ----------------------------------------------------------------------------

bool readNoiseLearn(AttributeList* list, NoiseLearnRequest& out) noexcept {
    if (list == nullptr) return false;
    std::uint64_t action = 0;
    if (!requiredUnsigned(list, "action", 0, 3, action)) return false;
    bool present = false;
    std::uint64_t stage = 0;
    if (!optionalUnsigned(list, "noise-stage", 1, kMaxUint32, present, stage)) return false;
    out = {static_cast<std::int32_t>(action), present, static_cast<std::uint32_t>(stage)};
    return true;
}

bool writeNoiseLearn(AttributeList* list, const NoiseLearnRequest& r) noexcept {
    return list != nullptr && setInt(list, "action", r.action) && (!r.hasStage || setInt(list, "noise-stage", r.stage));
}

// ---- Playback.Monitor.1 -----------------------------------------------------------------------

bool readMonitorSettings(AttributeList* list, std::uint32_t& out) noexcept {
    if (list == nullptr) return false;
    std::uint64_t settings = 0;
    if (!requiredUnsigned(list, "settings", 0, 15, settings)) return false;
    out = static_cast<std::uint32_t>(settings);
    return true;
}

bool writeMonitorSettings(AttributeList* list, std::uint32_t settings) noexcept {
    return list != nullptr && setInt(list, "settings", settings);
}

// ---- Playback.Load.1 --------------------------------------------------------------------------

bool readReferencePath(AttributeList* list, std::u16string& out) {
    if (list == nullptr) return false;
    const void* data = nullptr;
    uint32 size = 0;
    if (getBinary(list, "path", data, size) == Key::Absent || data == nullptr) return false;
    if (size < 2 || size > 65534 || size % 2 != 0) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::u16string path(size / 2, u'\0');
    for (std::size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == 0) return false;
        if (highSurrogate(c)) {
            if (i + 1 >= path.size() || !lowSurrogate(path[i + 1])) return false;
            ++i;
        } else if (lowSurrogate(c)) {
            return false;
        }
    }
    if (path.front() != u'/') return false;
    out = std::move(path);
    return true;
}

bool writeReferencePath(AttributeList* list, const std::u16string& path) noexcept {
    if (list == nullptr || path.empty() || path.size() > 32767) return false;
    try {
        std::vector<std::uint8_t> bytes(path.size() * 2);
        for (std::size_t i = 0; i < path.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(path[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
        }
        return setBinary(list, "path", bytes.data(), static_cast<uint32>(bytes.size()));
    } catch (...) {
        return false;
    }
}

// ---- Playback.Transport.1 ---------------------------------------------------------------------

bool readTransport(AttributeList* list, TransportRequest& out) noexcept {
    if (list == nullptr) return false;
    std::uint64_t action = 0;
    if (!requiredUnsigned(list, "action", 0, 6, action)) return false;
    TransportRequest m;
    m.action = static_cast<std::int32_t>(action);
    if (m.action == kTransportSeek) {
        if (getFloat(list, "seconds", m.seconds) == Key::Absent || !std::isfinite(m.seconds) || m.seconds < 0.0)
            return false;
        int64 revision = 0;
        m.hasRevision = getInt(list, "reference-revision", revision) == Key::Present;
        m.revision = static_cast<std::uint64_t>(revision);
    }
    out = m;
    return true;
}

bool writeTransport(AttributeList* list, const TransportRequest& m) noexcept {
    if (list == nullptr || !setInt(list, "action", m.action)) return false;
    if (m.action != kTransportSeek) return true;
    return setFloat(list, "seconds", m.seconds) &&
           (!m.hasRevision || setInt(list, "reference-revision", static_cast<int64>(m.revision)));
}

// ---- Telemetry.Request.1 ----------------------------------------------------------------------

bool readTelemetryRequest(AttributeList* list, TelemetryRequest& out) noexcept {
    if (list == nullptr) return false;
    int64 ticket = 0;
    if (getInt(list, "ticket", ticket) == Key::Absent || ticket < 1) return false;
    bool present = false;
    std::uint64_t meter = 0;
    if (!optionalUnsigned(list, "rack-meter-stage", 0, kMaxUint32, present, meter)) return false;
    bool hasNoise = false;
    std::uint64_t noise = 0;
    if (!optionalUnsigned(list, "noise-stage", 1, kMaxUint32, hasNoise, noise)) return false;
    std::uint64_t sources = 0;
    if (!optionalUnsigned(list, "eq-analyzer-sources", 0, 15, present, sources)) return false;
    out.ticket = ticket;
    out.meterStage = static_cast<std::uint32_t>(meter);
    out.hasNoiseStage = hasNoise;
    out.noiseStage = static_cast<std::uint32_t>(noise);
    out.sources = static_cast<std::uint32_t>(sources);
    return true;
}

bool writeTelemetryRequest(AttributeList* list, const TelemetryRequest& r) noexcept {
    return list != nullptr && setInt(list, "ticket", r.ticket) &&
           (r.meterStage == 0 || setInt(list, "rack-meter-stage", r.meterStage)) &&
           (!r.hasNoiseStage || setInt(list, "noise-stage", r.noiseStage)) &&
           (r.sources == 0 || setInt(list, "eq-analyzer-sources", r.sources));
}

}  // namespace tavro::vst3
