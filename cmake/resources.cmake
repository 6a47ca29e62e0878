# vask_embed_resources(<target> NAMESPACE <ns> FILES <file>...)
#
# Compiles each file into the target as a byte array:
#   namespace <ns> { extern const unsigned char <stem>[]; extern const unsigned long <stem>_size; }
# where <stem> is the file name with every non-identifier character made '_'.
function(vask_embed_resources target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(MAKE_DIRECTORY ${out_dir})
  foreach(input IN LISTS ARG_FILES)
    get_filename_component(abs ${input} ABSOLUTE)
    get_filename_component(fname ${abs} NAME)
    string(MAKE_C_IDENTIFIER ${fname} stem)
    set(output ${out_dir}/${stem}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${output} -DSTEM=${stem} -DNS=${ARG_NAMESPACE}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${abs} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
