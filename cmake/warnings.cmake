# Warnings for our own code. Third-party headers are included as SYSTEM so
# they stay quiet.
add_library(vask_warnings INTERFACE)
target_compile_options(vask_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Woverloaded-virtual
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local -Wno-dangling-pointer>
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>)
