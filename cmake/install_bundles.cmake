# `cmake --install` copies the deliverable bundles (add_vst3_bundle without
# TEST_ONLY, and ORBLEN's) where VST3 hosts look for them:
#   - $HOME/.vst3 when a user other than root installs with CMake's
#     default prefix /usr/local (no --prefix, no other CMAKE_INSTALL_PREFIX);
#   - <prefix>/lib/vst3 otherwise: /usr/local/lib/vst3 for root by default,
#     DIR/lib/vst3 with --prefix DIR.
# DESTDIR is honoured as usual.
function(vask_install_bundles)
  get_property(bundles GLOBAL PROPERTY VASK_DELIVERABLE_BUNDLES)
  install(CODE "
    set(vask_bundles \"${bundles}\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE vask_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\" AND NOT vask_uid STREQUAL \"0\" AND DEFINED ENV{HOME})
      set(vask_vst3_dest \"\$ENV{HOME}/.vst3\")
    else()
      set(vask_vst3_dest \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
    endif()
    foreach(vask_bundle IN LISTS vask_bundles)
      file(INSTALL DESTINATION \"\${vask_vst3_dest}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
           FILES \"${VASK_VST3_DIR}/\${vask_bundle}.vst3\")
    endforeach()
  ")
endfunction()
