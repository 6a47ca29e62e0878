#pragma once
// Keeps an interface alive for the length of one host call: addRef on
// taking, release on dropping. A host that releases the object from inside
// the call cannot destroy it while the call is still running.
#include "pluginterfaces/base/funknown.h"

namespace vask::proposals {

// Marks a reference the caller already owns (a created object) so the
// lease takes it over instead of adding one.
struct AdoptReference {};
inline constexpr AdoptReference adoptReference{};

template <class Interface = Steinberg::FUnknown>
class CallbackLease {
public:
    CallbackLease() = default;
    explicit CallbackLease(Interface* object) : object_(object) {
        if (object_) object_->addRef();
    }
    CallbackLease(Interface* object, AdoptReference) : object_(object) {}
    ~CallbackLease() { drop(); }
    CallbackLease(const CallbackLease&) = delete;
    CallbackLease& operator=(const CallbackLease&) = delete;

    void drop() {
        if (object_) {
            Interface* object = object_;
            object_ = nullptr;
            object->release();
        }
    }
    Interface* get() const { return object_; }

private:
    Interface* object_ = nullptr;
};

}  // namespace vask::proposals
