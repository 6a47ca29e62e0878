#pragma once
// VST3 interfaces follow COM: objects are deleted by their own release(),
// never through a base pointer, so the interfaces have no virtual
// destructor. Classes implementing them are wrapped in these markers to keep
// -Wnon-virtual-dtor quiet for exactly that case and nowhere else.
#define VASK_COM_CLASS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wnon-virtual-dtor\"")
#define VASK_COM_CLASS_END _Pragma("GCC diagnostic pop")
