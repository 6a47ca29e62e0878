#pragma once
// IHostApplication: the host context handed to `initialize`. Creates
// messages (IMessage) and attribute lists (IAttributeList) for the plug-in,
// answers IPlugInterfaceSupport for the plug-in interfaces this host drives,
// and counts what it handed out so tests can check for leaks.
#include <atomic>
#include <functional>
#include <string>

#include "hosting/com.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstpluginterfacesupport.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class HostApplication : public Steinberg::Vst::IHostApplication,
                        public Steinberg::Vst::IPlugInterfaceSupport {
public:
    static IPtr<HostApplication> create(std::u16string name = u"Vaskaudio host") {
        return owned(new HostApplication(std::move(name)));
    }
    virtual ~HostApplication() = default;

    tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API isPlugInterfaceSupported(const Steinberg::TUID iid) override;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IHostApplication, Steinberg::Vst::IPlugInterfaceSupport>(
            this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT_WITH_RELEASE_HOOK

    // Runs once, on the next dropped reference that leaves the host alive
    // (a plug-in object letting go of it, also from its own destruction).
    std::function<void()> onRelease;

    int messagesCreated() const { return messagesCreated_; }
    int attributeListsCreated() const { return listsCreated_; }
    // Fault injection: the next `count` createInstance calls return
    // kOutOfMemory with a null object.
    void failNextCreates(int count) { failCreates_ = count; }
    // Report IMidiLearn as supported (a host that learns MIDI controllers and
    // calls onLiveMIDIControllerInput); off by default.
    void setOfferMidiLearn(bool offer) { offerMidiLearn_ = offer; }
    Steinberg::uint32 referenceCount() const { return refs_.value(); }

private:
    explicit HostApplication(std::u16string name) : name_(std::move(name)) {}

    std::u16string name_;
    int messagesCreated_ = 0;
    int listsCreated_ = 0;
    int failCreates_ = 0;
    bool offerMidiLearn_ = false;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
