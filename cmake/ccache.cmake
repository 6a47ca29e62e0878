# Use ccache when it is installed; the launcher is set only when the caller
# did not choose one already.
#
# The launcher carries the settings that let another checkout (a fresh CI
# clone in another folder) reuse the objects, whatever way the build is
# started: paths under the checkout are hashed relative to it (base_dir),
# and the test programs' precompiled header is accepted (pch_defines,
# time_macros, and the include-file times, since the header is written just
# before its users compile; under clang a checksum file stands for the .pch,
# see vask_targets.cmake). Without -g the compiler's working folder is not
# hashed, so the build folder's name does not matter either.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(VASK_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_PCH_EXTSUM=1
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${VASK_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VASK_CCACHE_LAUNCHER})
endif()
