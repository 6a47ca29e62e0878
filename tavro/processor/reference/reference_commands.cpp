#include "tavro/processor/reference/reference_commands.h"

namespace tavro::vst3 {

bool carryOutTransport(ReferenceLoader& loader, ReferencePlayer& player, const TransportRequest& request,
                       const ReferenceRunState& state) {
    if (request.action == kTransportUnload) {
        player.discardQueuedCommands();
        player.requestRelease();
        loader.clear();
        return true;
    }
    if (request.action < kTransportPlay || request.action > kTransportLoopOff) return false;
    const ReferenceStatus status = loader.copyStatus();
    if (!state.active || state.offline || status.loadedSampleRate == 0.0 || status.loadedSampleRate != state.sampleRate)
        return false;
    if (request.action == kTransportSeek &&
        (status.generation == 0 || (request.hasRevision && request.revision != status.generation)))
        return false;
    return player.queueCommand(request.action, request.seconds, status.generation);
}

ReferenceGroup composeReferenceGroup(const ReferenceLoader& loader, const ReferencePlayer& player,
                                     double processorRate) {
    const ReferenceStatus status = loader.copyStatus();
    PlayerStatus played;
    player.readStatus(played);
    const std::uint32_t settings = player.monitorSettings();

    ReferenceGroup group;
    group.playbackSettings = settings;
    group.referenceStatus = status.state;
    group.matching = status.loadedSampleRate != 0.0 && status.loadedSampleRate == processorRate;
    const bool held = group.matching && played.generation == status.generation;
    const bool queued = player.commandQueued();
    const bool dry = (played.flags & kPlayerDryAudible) != 0;
    const bool wet = (played.flags & kPlayerReferenceAudible) != 0;
    const std::int64_t alternate = dry == wet ? -1 : (wet ? 1 : 0);
    bool match = (played.flags & kPlayerMatchValid) != 0 && (played.flags & 15u) == settings;
    bool playing = false;
    bool looping = false;
    bool busy = queued;
    bool audible = dry || wet;
    if (held) {
        playing = (played.flags & kPlayerPlaying) != 0;
        looping = (played.flags & kPlayerLooping) != 0;
        group.seconds = played.positionSeconds;
        group.duration = played.durationSeconds;
        group.alternate = alternate;
    } else {
        group.duration = group.matching ? status.duration : 0.0;
        busy = queued || group.matching;  // a loaded track not yet taken over
        if ((settings & kMonitorReferenceB) != 0) match = false;
        if (alternate == 0) {
            group.alternate = 0;
        } else {
            group.alternate = -1;
            audible = false;
        }
    }
    group.playbackFlags = (busy ? kPlaybackBusy : 0) | (playing ? kPlaybackPlaying : 0) |
                          (looping ? kPlaybackLooping : 0) | (group.matching ? kPlaybackMatching : 0) |
                          (match ? kPlaybackMatch : 0) | (audible ? kPlaybackAudible : 0);
    group.revision = group.matching ? static_cast<std::int64_t>(status.generation) : 0;
    if (group.matching) {
        group.name = status.name;
        group.waveform = status.waveform;
    }
    return group;
}

}  // namespace tavro::vst3
