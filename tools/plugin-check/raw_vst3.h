#pragma once
// What plugin-check reads from a module below JUCE: the factory's class
// list, the component's buses, and direct state calls with their result
// codes. Works on the IComponent that JUCE's VST3 host made
// (AudioPluginInstance::getPlatformSpecificData) and on the module JUCE
// already loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vask::pluginchecker {

struct ClassRow {
    std::string cid;
    std::string category;
    std::string name;
    int cardinality = 0;
    bool hasInfo2 = false;
    std::uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

struct FactoryRow {
    std::string vendor;
    std::string url;
    std::string email;
    int flags = 0;
};

// Lists the classes of the module at `library` (the .so). The library is
// opened with dlopen (sharing JUCE's handle when it is loaded already).
bool listClasses(const std::string& library, FactoryRow& factory, std::vector<ClassRow>& classes, std::string& error);

struct BusRow {
    bool input = true;
    bool audio = true;
    int index = 0;
    std::string name;
    int channels = 0;
    bool main = true;
    bool defaultActive = false;
};

// Buses reported by the IComponent (`component` is an IComponent*).
std::vector<BusRow> listBuses(void* component);

// IComponent::getState into bytes; nothing when it fails.
std::optional<std::vector<std::uint8_t>> componentState(void* component);
// IComponent::setState from bytes; returns the plug-in's result code.
int setComponentState(void* component, const std::vector<std::uint8_t>& bytes);
// IEditController::setState of a controller of the component's class made
// anew from the module's factory, after setComponentState with
// `componentBytes`, as a host restores a project; returns the plug-in's
// result code (or that of the step that failed first). `library` is the
// module's .so, already loaded.
int setControllerState(const std::string& library, void* component, const std::vector<std::uint8_t>& componentBytes,
                       const std::vector<std::uint8_t>& controllerBytes);
constexpr int kResultOk = 0;
// IAudioProcessor::getLatencySamples of the component, as a DAW asks it
// after activation; nothing when the component is no audio processor.
std::optional<std::uint32_t> processorLatency(void* component);

}  // namespace vask::pluginchecker
