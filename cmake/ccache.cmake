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
#
# The settings are passed through coreutils `env` when there is one: a
# warm build is hundreds of cache hits, and `cmake -E env` starts a whole
# cmake process (about three times env's CPU time) before each of them.
# ccache does not hash its launcher, so either way gives the same objects.
find_program(CCACHE_PROGRAM ccache)
find_program(VASK_ENV_PROGRAM env)
mark_as_advanced(VASK_ENV_PROGRAM)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  if(VASK_ENV_PROGRAM)
    set(vask_ccache_env ${VASK_ENV_PROGRAM})
  else()
    set(vask_ccache_env ${CMAKE_COMMAND} -E env)
  endif()
  set(VASK_CCACHE_LAUNCHER ${vask_ccache_env}
    CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_PCH_EXTSUM=1
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${VASK_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VASK_CCACHE_LAUNCHER})
endif()
