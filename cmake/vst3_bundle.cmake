# add_vst3_bundle(<target> BUNDLE_NAME <name> SOURCES ... [LIBS ...] [TEST_ONLY])
#
# Builds <name>.so and places it in build/vst3/<name>.vst3/Contents/x86_64-linux/,
# the layout Linux VST3 hosts scan. Only the five module entry points are
# exported (hidden visibility plus a version script), and undefined symbols
# fail the link instead of failing in the host.
#
# The module is linked in build/vst3-modules/ and copied into its bundle by
# a step of its own target: CMake makes a target's output folder when it
# configures the tree, so linking inside the bundle would leave an empty
# bundle of every target a build skips (scripts/demo skips the test-only
# ones), which hosts and `render --plugin build/vst3` would find. The copy
# lands under a temporary name and is renamed over the module, so a host
# that has the old one loaded keeps its pages.
#
# Every bundle is part of vask_fast_tests (the fast test bundle_exports
# checks them all). A deliverable (not TEST_ONLY) is also part of
# vask_plugins, the target scripts/demo builds with render and plot, and is
# installed by `cmake --install` (cmake/install_bundles.cmake).
set(VASK_VST3_DIR ${CMAKE_BINARY_DIR}/vst3 CACHE INTERNAL "Where bundles are written")
set(VASK_VST3_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/vst3_exports.map CACHE INTERNAL "")
add_custom_target(vask_plugins)

function(add_vst3_bundle target)
  cmake_parse_arguments(ARG "TEST_ONLY" "BUNDLE_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vst3sdk vst3sdk_view_iids vask_warnings)
  set(contents ${VASK_VST3_DIR}/${ARG_BUNDLE_NAME}.vst3/Contents)
  set(module ${contents}/x86_64-linux/${ARG_BUNDLE_NAME}.so)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${ARG_BUNDLE_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/vst3-modules"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${contents}/x86_64-linux" "${contents}/Resources"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${module}.new"
    COMMAND ${CMAKE_COMMAND} -E rename "${module}.new" "${module}"
    VERBATIM)
  if(NOT SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${VASK_VST3_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VASK_VST3_EXPORTS})
  set_property(GLOBAL APPEND PROPERTY VASK_VST3_BUNDLES "${ARG_BUNDLE_NAME}")
  vask_fast_test_needs(${target})
  if(NOT ARG_TEST_ONLY)
    add_dependencies(vask_plugins ${target})
    set_property(GLOBAL APPEND PROPERTY VASK_DELIVERABLE_BUNDLES "${ARG_BUNDLE_NAME}")
  endif()
endfunction()
