#pragma once
// How the controller makes its editor view. The editor library installs
// its factory once (the module does it when it loads); until one is
// installed createView("editor") gives null. A factory may throw: the
// controller turns any exception into a null view.
#include "lattis/controller/delegate.h"
#include "pluginterfaces/gui/iplugview.h"

namespace lattismodule {

// A new view (reference count 1, owned by the caller) for `delegate`, or
// null. The view retains the delegate for its lifetime.
using EditorViewFactory = Steinberg::IPlugView* (*)(vask::lattiseditor::Delegate& delegate);

void installEditorViewFactory(EditorViewFactory factory) noexcept;
EditorViewFactory installedEditorViewFactory() noexcept;

}  // namespace lattismodule
