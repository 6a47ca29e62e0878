# Fails unless `nm -D --defined-only` of LIBRARY lists exactly the five
# VST3 module entry points as defined functions.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected ExitDll GetPluginFactory InitDll ModuleEntry ModuleExit)
if(NOT "${names}" STREQUAL "${expected}")
  message(FATAL_ERROR "exported symbols are '${names}', expected '${expected}'")
endif()
message(STATUS "exports: ${names}")
