#pragma once
// IMessage: a message ID and an attribute list, as a host creates them for
// processor/controller communication.
#include <string>

#include "hosting/attribute_list.h"
#include "hosting/com.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace vask::hosting {

// The SDK interfaces have no virtual destructor; objects are deleted by
// their own release(), never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Message : public Steinberg::Vst::IMessage {
public:
    static IPtr<Message> create() { return owned(new Message()); }
    virtual ~Message() = default;

    // Null when no ID was set.
    Steinberg::FIDString PLUGIN_API getMessageID() override { return hasId_ ? id_.c_str() : nullptr; }
    void PLUGIN_API setMessageID(Steinberg::FIDString id) override;
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes_.get(); }

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        return queryInterfaces<Steinberg::Vst::IMessage>(this, iid, obj);
    }
    VASK_HOSTING_REFCOUNT

    AttributeList& attributes() { return *attributes_; }
    const std::string& id() const { return id_; }
    Steinberg::uint32 referenceCount() const { return refs_.value(); }

private:
    Message() : attributes_(AttributeList::create()) {}

    std::string id_;
    bool hasId_ = false;
    IPtr<AttributeList> attributes_;
    RefCount refs_;
};

#pragma GCC diagnostic pop

}  // namespace vask::hosting
