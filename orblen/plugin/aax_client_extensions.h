#pragma once
// The framework release we build on has no AAX client extension base; the
// processor keeps the same second base with its default answers so that
// its interface reads the same. Nothing in a VST3 build calls it.
#include <juce_core/juce_core.h>

namespace vask::orblen {

class AaxClientExtensions {
public:
    virtual ~AaxClientExtensions() = default;
    // The AAX plug-in ID for a main bus layout; 0 lets the wrapper choose.
    virtual int32_t getPluginIDForMainBusConfig(int /*inputChannels*/, int /*outputChannels*/, bool /*idForAudioSuite*/) const {
        return 0;
    }
    // The page table file of a control surface; none.
    virtual juce::String getPageFileName() const { return {}; }
};

}  // namespace vask::orblen
