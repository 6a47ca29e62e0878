# vask_fuzz_target(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
#
# A fuzz target defines LLVMFuzzerTestOneInput. Two programs come from it:
#  - <name>_corpus (always): runs every file of the seed corpus once through
#    the target; CTest runs it as a regression test.
#  - <name> (only with -DVASK_FUZZ=ON and clang): the libFuzzer program.
function(vask_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_corpus ${ARG_SOURCES})
  target_include_directories(${name}_corpus PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_corpus PRIVATE ${ARG_LIBS} vask_fuzz_corpus_main vask_warnings)
  add_test(NAME ${name}_corpus COMMAND ${name}_corpus ${ARG_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES LABELS "fast;fuzz-corpus" TIMEOUT 300)
  vask_fast_test_needs(${name}_corpus)
  if(VASK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "VASK_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# The corpus runner's main, compiled once for every <name>_corpus program.
add_library(vask_fuzz_corpus_main OBJECT ${PROJECT_SOURCE_DIR}/testsupport/fuzz_corpus_main.cpp)
target_link_libraries(vask_fuzz_corpus_main PRIVATE vask_warnings)

if(VASK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
