# Helpers that every folder uses, so each CMakeLists.txt stays a few lines.
#
# Include paths are written from the repository root everywhere
# (#include "foundation/factory.h"), so every library exports that root.

# vask_library(<name> SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(vask_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE vask_warnings ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# vask_test(<name> SOURCES ... [LIBS ...] [SLOW] [TIMEOUT seconds] [LABELS ...])
# One CTest entry per test program. Tests are labelled "fast" unless SLOW
# is given; the sanitizer run executes the "fast" label only.
function(vask_test name)
  cmake_parse_arguments(ARG "SLOW" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vask_warnings)
  # Test code itself is compiled without optimisation: GoogleTest's macros
  # make large functions that take long to optimise, and the code under test
  # keeps the build's own level in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_SLOW)
    set(labels slow ${ARG_LABELS})
  else()
    set(labels fast ${ARG_LABELS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VASK_BUILD_DIR=${CMAKE_BINARY_DIR};VASK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# vask_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program,
# built only when the library is found. Never run by CTest.
function(vask_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark vask_warnings)
endfunction()
