# Warnings for our own code. Third-party headers are included as SYSTEM so
# they stay quiet.
add_library(vask_warnings INTERFACE)
target_compile_options(vask_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Woverloaded-virtual
  -Wno-dangling-pointer)
