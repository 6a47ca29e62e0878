# -DSANITIZE=address,undefined builds everything with those sanitizers.
# VASK_SANITIZE_OPT is the optimisation of the tree's code (test programs
# are -O0 in every tree).
set(VASK_SANITIZE_OPT "-O1" CACHE STRING "Optimisation level of a sanitizer tree")
if(SANITIZE)
  set(CMAKE_CXX_FLAGS_RELEASE "${VASK_SANITIZE_OPT} -DNDEBUG")
  set(CMAKE_C_FLAGS_RELEASE "${VASK_SANITIZE_OPT} -DNDEBUG")
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
  add_compile_definitions(VASK_SANITIZED=1)
endif()

# Test programs are grouped into one executable per folder, and a group links
# the counting allocator (testsupport/allocation_counter.cpp) as soon as one
# of its programs does. Under clang's ThreadSanitizer, whose static runtime
# defines operator new too, such a group does not link; there every test is a
# program of its own, so the programs without the counter (the thread tests)
# build and run.
set(VASK_GROUP_TESTS ON)
if(SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VASK_GROUP_TESTS OFF)
endif()
