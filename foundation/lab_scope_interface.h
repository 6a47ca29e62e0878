#pragma once
// ILabScope: the small COM-style interface through which a component offers
// a copy of its scope ring. The LATTIS processor implements it.
#include "foundation/com_class.h"
#include "foundation/scope_snapshot.h"

#include "pluginterfaces/base/funknown.h"

namespace vask::foundation {

VASK_COM_CLASS_BEGIN
class ILabScope : public Steinberg::FUnknown {
public:
    // kResultOk with a consistent copy, kResultFalse when none could be taken
    // or the component has no running scope, kInvalidArgument for null.
    virtual Steinberg::tresult PLUGIN_API copyScope(ScopeSnapshot* snapshot) = 0;

    static const Steinberg::FUID iid;
};
VASK_COM_CLASS_END

// {0BC238C2-F81F-45CC-AE83-7FD3F104B723}
DECLARE_CLASS_IID(ILabScope, 0x0BC238C2, 0xF81F45CC, 0xAE837FD3, 0xF104B723)

// The interface ID under its own name, for queryInterface comparisons.
inline const Steinberg::FUID& labScopeId() noexcept { return ILabScope::iid; }

}  // namespace vask::foundation
