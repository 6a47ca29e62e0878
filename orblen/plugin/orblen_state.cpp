// ORBLEN's saved state: the parameter tree as framed XML with the schema
// number, the module orders in text form and the latency mode; loading
// migrates schema 1, fills missing parameters with their defaults and
// restores the order word.
#include <cmath>
#include <charconv>
#include <set>
#include <vector>

#include "orblen/dsp/formant_shifter.h"
#include "orblen/plugin/instance_link.h"
#include "orblen/plugin/orblen_processor.h"
#include "orblen/plugin/precise_float_parameter.h"
#include "orblen/plugin/state_write_guard.h"

namespace vask::orblen {

namespace {

const juce::Identifier kSchema("schema");
const juce::Identifier kLatency("latency_v1");
const juce::Identifier kRackOrder("rackOrder");
const juce::Identifier kPendingRackOrder("pendingRackOrder");
const juce::Identifier kArmedRackOrder("armedRackOrder");
const juce::Identifier kApplyPendingOrder("applyPendingOrder");
const juce::Identifier kId("id");
const juce::Identifier kValue("value");
constexpr int kHostWaitMs = 1000;

// A whole-text number (no trailing garbage), finite; independent of the
// host process's locale.
bool parseNumber(const juce::String& text, double& out) {
    const std::string s = text.trim().toStdString();
    if (s.empty()) return false;
    const char* first = s.c_str();
    if (*first == '+') ++first;
    const char* last = s.c_str() + s.size();
    const auto result = std::from_chars(first, last, out);
    return result.ec == std::errc() && result.ptr == last && std::isfinite(out);
}

std::uint32_t rankOrIdentity(const ModuleOrderArray& order) {
    std::uint32_t rank = 0;
    return encodeOrder(order, rank) ? rank : 0;
}

}  // namespace

void OrblenProcessor::writeState(juce::MemoryBlock& block) {
    juce::ValueTree tree = parameters_.copyState();
    // Float parameters write their plain value in double precision, from
    // the exact normalised value (PreciseFloatParameter). Any other
    // parameter's child may lack its value: the tree's flush timer runs on
    // the framework's message thread, and a tick that comes while the
    // constructor on the host's thread is still adding parameters marks
    // them as written before their children exist, so an unmoved switch or
    // choice never gets a value in the tree. Such a child takes the value
    // the parameter holds. A value that is not a finite number (a host that
    // sent a switch NaN) is written as the parameter's default. A saved
    // state therefore always loads again.
    for (int i = 0; i < tree.getNumChildren(); ++i) {
        juce::ValueTree child = tree.getChild(i);
        auto* parameter = parameters_.getParameter(child[kId].toString());
        if (auto* precise = dynamic_cast<PreciseFloatParameter*>(parameter)) {
            child.setProperty(kValue, precise->plainExact(precise->getValue()), nullptr);
        } else if (parameter != nullptr) {
            const bool written = child.hasProperty(kValue);
            double value = written ? static_cast<double>(child[kValue])
                                   : static_cast<double>(parameter->convertFrom0to1(parameter->getValue()));
            if (!std::isfinite(value)) value = parameter->convertFrom0to1(parameter->getDefaultValue());
            if (!written || value != static_cast<double>(child[kValue])) child.setProperty(kValue, value, nullptr);
        }
    }
    tree.setProperty(kSchema, 2, nullptr);
    const OrderWord w = engine_.order().load();
    tree.setProperty(kRackOrder, juce::String(orderToText(w.sounding())), nullptr);
    tree.removeProperty(kPendingRackOrder, nullptr);
    tree.removeProperty(kApplyPendingOrder, nullptr);
    tree.removeProperty(kArmedRackOrder, nullptr);
    if (w.queueMode() && w.queued() != w.sounding()) {
        const juce::String queued(orderToText(w.queued()));
        tree.setProperty(kPendingRackOrder, queued, nullptr);
        if (w.armed()) tree.setProperty(kArmedRackOrder, queued, nullptr);
    }
    if (const auto xml = tree.createXml()) copyXmlToBinary(*xml, block);
}

void OrblenProcessor::getStateInformation(juce::MemoryBlock& destData) {
    try {
        std::lock_guard<std::recursive_mutex> lock(stateMutex_);
        if (!stateCacheValid_ && !stateCacheBusy_) {
            stateCacheBusy_ = true;
            juce::MemoryBlock block;
            writeState(block);
            stateCacheBusy_ = false;
            stateCache_ = block;
            destData = std::move(block);
        } else {
            destData = stateCache_;
        }
    } catch (...) {
        stateCacheBusy_ = false;
        destData.reset();
    }
}

void OrblenProcessor::setStateInformation(const void* data, int sizeInBytes) {
    try {
        setStateChecked(data, sizeInBytes);
    } catch (...) {
        // A failed load leaves the previous state in place.
    }
}

bool OrblenProcessor::setStateChecked(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 0) return false;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameters_.state.getType().toString())) return false;
    juce::ValueTree tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid()) return false;

    // Validate everything before anything changes: a schema that is not a
    // number, or a value of a known parameter that is not a finite number,
    // refuses the whole state. A known parameter's child without a value,
    // or with an empty one, counts as missing: earlier builds saved the
    // switches and choices a user never moved so (the tree's early flush,
    // see writeState), and the parameter takes its default like any other
    // the state lacks.
    int schema = 1;
    if (tree.hasProperty(kSchema)) {
        double s = 0;
        if (!parseNumber(tree[kSchema].toString(), s) || s != std::floor(s) || std::abs(s) > 1e6) return false;
        schema = static_cast<int>(s);
    }
    std::set<juce::String> known;
    for (auto* p : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p)) known.insert(withId->paramID);
    std::set<juce::String> present;
    std::vector<juce::ValueTree> valueless;
    for (int i = 0; i < tree.getNumChildren(); ++i) {
        const juce::ValueTree child = tree.getChild(i);
        const juce::String id = child[kId].toString();
        if (id.isEmpty() || known.count(id) == 0) continue;
        if (!child.hasProperty(kValue) || child[kValue].toString().trim().isEmpty()) {
            valueless.push_back(child);
            continue;
        }
        present.insert(id);
        double v = 0;
        if (!parseNumber(child[kValue].toString(), v)) return false;
    }
    for (auto& child : valueless) tree.removeChild(child, nullptr);

    // Schema 1 had three clock sources (Host Sync, Free Run, MIDI Reset),
    // now items 0, 2 and 4.
    if (schema < 2) {
        for (int i = 0; i < tree.getNumChildren(); ++i) {
            juce::ValueTree child = tree.getChild(i);
            if (child[kId].toString() == "clock") {
                child.setProperty(kValue, static_cast<int>(child[kValue]) * 2, nullptr);
                break;
            }
        }
    }
    // Parameters the state lacks are set to their defaults.
    for (auto* p : getParameters()) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr || present.count(ranged->paramID) != 0) continue;
        juce::ValueTree child("PARAM");
        child.setProperty(kId, ranged->paramID, nullptr);
        child.setProperty(kValue, ranged->convertFrom0to1(ranged->getDefaultValue()), nullptr);
        tree.appendChild(child, nullptr);
    }

    const ModuleOrderArray sounding =
        textToOrder(tree.hasProperty(kRackOrder) ? tree[kRackOrder].toString().toStdString() : std::string());
    const ModuleOrderArray queued =
        tree.hasProperty(kPendingRackOrder) ? textToOrder(tree[kPendingRackOrder].toString().toStdString()) : sounding;
    bool hasArmed = false;
    ModuleOrderArray armed{};
    if (tree.hasProperty(kArmedRackOrder)) {
        armed = textToOrder(tree[kArmedRackOrder].toString().toStdString());
        hasArmed = true;
    } else if (static_cast<bool>(tree.getProperty(kApplyPendingOrder, false))) {
        armed = queued;
        hasArmed = true;
    }
    for (const auto& name : {kRackOrder, kPendingRackOrder, kApplyPendingOrder, kArmedRackOrder})
        tree.removeProperty(name, nullptr);

    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    bool latency = false;
    {
        StateWriteGuard write(*this);
        if (!write.started()) {
            engine_.order().setBusyFlag(true);
            return false;
        }
        latency = static_cast<bool>(tree.getProperty(kLatency, false));
        std::uint32_t soundingRank = rankOrIdentity(sounding);
        const std::uint32_t queuedRank = rankOrIdentity(queued);
        if (latency && hasArmed) soundingRank = rankOrIdentity(armed);

        // A host call waits briefly for a prepare that holds the word.
        OrderBusyGuard busy(engine_.order(), kHostWaitMs);
        if (!busy.owner()) {
            engine_.order().setBusyFlag(true);
            return false;
        }
        const OrderWord previous = busy.previous();
        const bool resetNeeded = latency && soundingRank != previous.sounding();
        // The parameter tree gets its own copy: the tree it holds is written
        // by its flush timer on the message thread, while this thread goes on
        // reading `tree` below.
        parameters_.replaceState(tree.createCopy());
        // The tree's float values went through float precision; set each
        // float parameter from its double-precision text so that it takes
        // back exactly the value that was saved.
        for (int i = 0; i < tree.getNumChildren(); ++i) {
            const juce::ValueTree child = tree.getChild(i);
            auto* precise = dynamic_cast<PreciseFloatParameter*>(parameters_.getParameter(child[kId].toString()));
            double plainValue = 0.0;
            if (precise == nullptr || !parseNumber(child[kValue].toString(), plainValue)) continue;
            const float normalised = precise->normalisedExact(plainValue);
            if (normalised != precise->getValue()) precise->setValueNotifyingHost(normalised);
        }
        stateLatency_.store(latency);
        busy.commit(OrderWord::make(soundingRank, latency ? queuedRank : soundingRank, false, latency));
        if (latency != previous.queueMode() || resetNeeded) engine_.resetGeneration().fetch_add(1);
    }
    const int figure = latencyFigure(latencyRate_.load());
    setLatencySamples(figure);
    link_->stateAccepted();
    link_->stateSetLatency(figure, engine_.prepared());
    return true;
}

}  // namespace vask::orblen
