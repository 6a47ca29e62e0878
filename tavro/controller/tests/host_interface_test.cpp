// The editor calls tavro::ui::Host by position: every operation must sit in
// its slot (the destructor first, then the 47 operations in table order),
// and the controller's Host table must reach the controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tavro/controller/controller.h"
#include "tavro/controller/host.h"

namespace {

using tavro::ui::Host;

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the
// byte offset of its entry in the virtual table.
template <typename F>
std::size_t slotOf(F member) {
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(F) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr - 1) / sizeof(void*);
}

TEST(HostInterface, OperationsSitInTheirSlots) {
    const std::vector<std::size_t> slots = {
        slotOf(&Host::hasParameter),          slotOf(&Host::parameterValue),
        slotOf(&Host::beginEdit),             slotOf(&Host::performEdit),
        slotOf(&Host::endEdit),               slotOf(&Host::isEqBandFree),
        slotOf(&Host::addEqBand),             slotOf(&Host::readTelemetry),
        slotOf(&Host::resetLoudness),         slotOf(&Host::learnNoise),
        slotOf(&Host::setMonitoring),         slotOf(&Host::loadReference),
        slotOf(&Host::controlReference),      slotOf(&Host::computeStageCurve),
        slotOf(&Host::setAnalyzerSources),    slotOf(&Host::canLearnMidi),
        slotOf(&Host::midiAssignment),        slotOf(&Host::beginMidiLearn),
        slotOf(&Host::cancelMidiLearn),       slotOf(&Host::forgetMidiAssignment),
        slotOf(&Host::midiLearnStatus),       slotOf(&Host::auditionEqBand),
        slotOf(&Host::isStageInRack),         slotOf(&Host::setStageInRack),
        slotOf(&Host::rackEntries),           slotOf(&Host::addRackStage),
        slotOf(&Host::moveRackStage),         slotOf(&Host::setRackStageActive),
        slotOf(&Host::removeRackStage),       slotOf(&Host::selectRackStage),
        slotOf(&Host::eqCompareSlot),         slotOf(&Host::selectEqCompareSlot),
        slotOf(&Host::hasComponentHandler),   slotOf(&Host::applyEqBands),
        slotOf(&Host::beginEditGroup),        slotOf(&Host::endEditGroup),
        slotOf(&Host::canStepEqHistory),      slotOf(&Host::stepEqHistory),
        slotOf(&Host::eqPresetContext),       slotOf(&Host::saveEqPreset),
        slotOf(&Host::loadEqPreset),          slotOf(&Host::isSessionBrowserAvailable),
        slotOf(&Host::sessionKey),            slotOf(&Host::sessionInstances),
        slotOf(&Host::compareWithInstance),   slotOf(&Host::setSessionAlias),
        slotOf(&Host::parameterRevision),
    };
    ASSERT_EQ(slots.size(), 47u);
    // The destructor takes the first slot (two table entries in this ABI:
    // the complete and the deleting destructor).
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], 2 + i) << "operation " << i + 1;
}

TEST(HostInterface, TheControllerAnswersThroughIt) {
    auto* controller = new tavro::vst3::Controller();
    Host* host = controller;
    EXPECT_TRUE(host->isSessionBrowserAvailable());
    controller->release();
}

}  // namespace
