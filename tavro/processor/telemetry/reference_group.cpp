#include "tavro/processor/telemetry/reference_group.h"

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

}  // namespace tavro::vst3
