/*
 * Implements the host context's three services: it copies the host name into the plug-in's fixed
 * field, builds messages and attribute lists on request, and answers which plug-in interfaces it
 * supports. createInstance checks the fault counter from failNextCreates before building anything,
 * and counts only objects actually handed out.
 */
#include "hosting/host_application.h"

#include "foundation/vst_strings.h"
#include "hosting/attribute_list.h"
#include "hosting/message.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstmidilearn.h"

namespace vask::hosting {

using namespace Steinberg;

tresult PLUGIN_API HostApplication::getName(Vst::String128 name) {
    if (!name) return kInvalidArgument;
    vask::core::copyToField(reinterpret_cast<char16_t*>(name), 128, std::u16string_view(name_));
    return kResultOk;
}

// The class ID names what to make (IMessage or IAttributeList) and the
// interface ID what to hand out; the caller owns the returned reference.
tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // *obj is already cleared above, so a caller sees null on every failure path, bad IDs
    // included.
    if (!cid || !iid) return kInvalidArgument;
    // Each forced failure uses up one count, so failNextCreates(2) fails exactly the next two
    // calls that pass the argument checks, whatever class they ask for.
    if (failCreates_ > 0) {
        --failCreates_;
        return kOutOfMemory;
    }
    try {
        if (sameIid(cid, Vst::IMessage::iid)) {
            auto message = Message::create();
            tresult result = message->queryInterface(iid, obj);
            // Counted only when the interface query succeeds; asking for an interface a Message
            // does not implement leaves the count unchanged.
            if (result == kResultOk) ++messagesCreated_;
            return result;
        }
        if (sameIid(cid, Vst::IAttributeList::iid)) {
            auto list = AttributeList::create();
            tresult result = list->queryInterface(iid, obj);
            if (result == kResultOk) ++listsCreated_;
            return result;
        }
    } catch (...) {
        *obj = nullptr;
        return kOutOfMemory;
    }
    // Any class ID other than IMessage or IAttributeList ends here.
    return kNoInterface;
}

tresult PLUGIN_API HostApplication::isPlugInterfaceSupported(const TUID iid) {
    if (!iid) return kInvalidArgument;
    const FUID* supported[] = {&Vst::IComponent::iid,       &Vst::IAudioProcessor::iid,
                               &Vst::IEditController::iid,  &Vst::IEditController2::iid,
                               &Vst::IConnectionPoint::iid, &Vst::IProcessContextRequirements::iid,
                               &Vst::IMidiMapping::iid};
    for (const FUID* id : supported)
        if (sameIid(iid, *id)) return kResultTrue;
    // IMidiLearn is reported only after setOfferMidiLearn(true).
    if (offerMidiLearn_ && sameIid(iid, Vst::IMidiLearn::iid)) return kResultTrue;
    return kResultFalse;
}

}  // namespace vask::hosting
