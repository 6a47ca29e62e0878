# Warnings for our own code. Third-party headers are included as SYSTEM so
# they stay quiet. The trees are built with GCC (Release) and clang (the
# sanitizer tree): options one compiler lacks are given to the other only.
#
# GCC's -Wshadow=local (a local hiding another local) has no exact clang
# twin; clang's nearest is a lambda's local hiding one it does not capture.
set(VASK_SHADOW_WARNING
  "$<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>$<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>")
# A unity source includes other sources, so GCC takes their anonymous
# namespaces for a header's and warns about types that use them; clang
# does not warn about it.
set(VASK_NO_SUBOBJECT_LINKAGE "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
# GCC 12 warns about pointers in JUCE's headers that it cannot follow.
set(VASK_NO_DANGLING_POINTER "$<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>")

add_library(vask_warnings INTERFACE)
target_compile_options(vask_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Woverloaded-virtual ${VASK_SHADOW_WARNING} ${VASK_NO_DANGLING_POINTER})
