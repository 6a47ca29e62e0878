#include "tavro/processor/telemetry/reference_group.h"

#include <cmath>

#include "tavro/processor/telemetry/attribute_io.h"

namespace tavro::vst3 {

bool writeReferenceGroup(Steinberg::Vst::IAttributeList& list, const ReferenceGroup& g) {
    using namespace attributes;
    bool ok = setInt(list, "playback-settings", g.playbackSettings) &&
              setInt(list, "reference-status", g.referenceStatus) &&
              setInt(list, "playback-flags", g.playbackFlags) && setFloat(list, "reference-seconds", g.seconds) &&
              setFloat(list, "reference-duration", g.duration) && setInt(list, "reference-revision", g.revision) &&
              setInt(list, "effective-alternate", g.alternate);
    if (ok && g.matching) ok = setArray(list, "reference-name", g.name) && setArray(list, "reference-waveform", g.waveform);
    return ok;
}

bool readReferenceGroup(Steinberg::Vst::IAttributeList& list, ReferenceGroup& out) {
    using namespace attributes;
    ReferenceGroup g;
    const auto settings = getInt(list, "playback-settings");
    const auto status = getInt(list, "reference-status");
    const auto flags = getInt(list, "playback-flags");
    const auto seconds = getFloat(list, "reference-seconds");
    const auto duration = getFloat(list, "reference-duration");
    const auto revision = getInt(list, "reference-revision");
    const auto alternate = getInt(list, "effective-alternate");
    if (!settings || *settings < 0 || *settings > 15 || !status || *status < 0 || *status > 3 || !flags ||
        *flags < 0 || *flags > 63 || !seconds || !std::isfinite(*seconds) || *seconds < 0.0 || !duration ||
        !std::isfinite(*duration) || *duration < 0.0 || !revision || *revision < 0 || !alternate ||
        *alternate < -1 || *alternate > 1)
        return false;
    const Block name = getArray(list, "reference-name", g.name);
    const Block waveform = getArray(list, "reference-waveform", g.waveform);
    if (name == Block::Malformed || waveform == Block::Malformed || name != waveform) return false;
    g.matching = name == Block::Present;
    if (g.matching != ((*flags & kPlaybackMatching) != 0)) return false;
    g.playbackSettings = *settings;
    g.referenceStatus = *status;
    g.playbackFlags = *flags;
    g.seconds = *seconds;
    g.duration = *duration;
    g.revision = *revision;
    g.alternate = *alternate;
    out = g;
    return true;
}

}  // namespace tavro::vst3
