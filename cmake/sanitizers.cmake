# -DSANITIZE=address,undefined builds everything with those sanitizers.
if(SANITIZE)
  # -O1 is the usual level for sanitizer runs: full checks, far quicker to build.
  set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG")
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
  add_compile_definitions(VASK_SANITIZED=1)
endif()
