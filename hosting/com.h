#pragma once
// Small building blocks for the host-side VST3 objects of this library:
// interface-ID matching, an atomic reference count and a query helper that
// walks a list of interfaces. Every host object starts with one reference
// owned by its creator; `Steinberg::IPtr` with `Steinberg::owned` holds it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/smartpointer.h"

namespace vask::hosting {

using Steinberg::IPtr;
using Steinberg::owned;
using Steinberg::tresult;

inline bool sameIid(const Steinberg::TUID a, const Steinberg::FUID& b) {
    return Steinberg::FUnknownPrivate::iidEqual(a, b.toTUID());
}

// Text form of a 16-byte class ID in memory order, 32 upper-case hex digits.
std::string uidText(const Steinberg::TUID id);
// Parses the 32-digit form back (dashes, braces and spaces are ignored).
bool uidFromText(const std::string& text, Steinberg::TUID out);

// Atomic reference count of one heap object, starting at 1.
class RefCount {
public:
    Steinberg::uint32 add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the new count; the caller deletes the object at 0.
    Steinberg::uint32 drop() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    Steinberg::uint32 value() const { return count_.load(std::memory_order_acquire); }
    // For the count `drop()` returned: true only the first time it reached
    // 0. A destructor that releases other objects may be handed a reference
    // back and have it dropped (a smart pointer is enough); the count then
    // falls to 0 again on an object already going, which must not be
    // deleted twice.
    bool destroys(Steinberg::uint32 count) { return count == 0 && !destructionBegun_.exchange(true); }
    bool destructionBegun() const { return destructionBegun_.load(std::memory_order_acquire); }

private:
    std::atomic<Steinberg::uint32> count_{1};
    std::atomic<bool> destructionBegun_{false};
};

// queryInterface over the interfaces I...: the first match is handed out
// with one reference added; FUnknown gives the first interface.
template <typename First, typename... Rest, typename Self>
tresult queryInterfaces(Self* self, const Steinberg::TUID iid, void** obj) {
    if (!obj) return Steinberg::kInvalidArgument;
    *obj = nullptr;
    if (!iid) return Steinberg::kInvalidArgument;
    bool found = false;
    auto tryOne = [&](auto* asInterface, const Steinberg::FUID& id) {
        if (!found && sameIid(iid, id)) {
            *obj = asInterface;
            found = true;
        }
    };
    tryOne(static_cast<First*>(self), First::iid);
    (tryOne(static_cast<Rest*>(self), Rest::iid), ...);
    tryOne(static_cast<Steinberg::FUnknown*>(static_cast<First*>(self)), Steinberg::FUnknown::iid);
    if (!found) return Steinberg::kNoInterface;
    static_cast<First*>(self)->addRef();
    return Steinberg::kResultOk;
}

// Reference counting for a class with a RefCount member `refs_`.
#define VASK_HOSTING_REFCOUNT                                                    \
    Steinberg::uint32 PLUGIN_API addRef() override { return refs_.add(); }       \
    Steinberg::uint32 PLUGIN_API release() override {                            \
        Steinberg::uint32 n = refs_.drop();                                      \
        if (refs_.destroys(n)) delete this;                                      \
        return n;                                                                \
    }

// The same for a host object that tests can script when a plug-in drops a
// reference to it: the member `std::function<void()> onRelease` runs on the
// next release that leaves the object alive, once (it is cleared first). It
// stands for a host that does things when a plug-in lets go of it, for
// example from inside the plug-in's own destruction.
#define VASK_HOSTING_REFCOUNT_WITH_RELEASE_HOOK                                  \
    Steinberg::uint32 PLUGIN_API addRef() override { return refs_.add(); }       \
    Steinberg::uint32 PLUGIN_API release() override {                            \
        Steinberg::uint32 n = refs_.drop();                                      \
        if (n == 0) {                                                            \
            if (refs_.destroys(n)) delete this;                                  \
            return 0;                                                            \
        }                                                                        \
        if (onRelease) {                                                         \
            auto hook = std::move(onRelease);                                    \
            onRelease = nullptr;                                                 \
            hook();                                                              \
        }                                                                        \
        return n;                                                                \
    }

// For objects owned by a C++ owner (members of a process-data builder):
// counting is a no-op and the owner's lifetime rules.
#define VASK_HOSTING_NOT_COUNTED                                          \
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }          \
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

}  // namespace vask::hosting
