# -DSANITIZE=address,undefined builds everything with those sanitizers.
if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
  add_compile_definitions(VASK_SANITIZED=1)
endif()
