# Links with LLVM's lld when the compiler accepts it: it links our test
# programs and bundles in about half the CPU time of the default bfd linker,
# which adds up over the hundred-odd programs of a tree.
include(CheckLinkerFlag)
option(VASK_LLD "Link with lld when it is available" ON)
if(VASK_LLD)
  check_linker_flag(CXX -fuse-ld=lld VASK_HAS_LLD)
  if(VASK_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
