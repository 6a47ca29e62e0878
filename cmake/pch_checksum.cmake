# Writes OUTPUT: the SHA-256 of HEADER's preprocessed text (macro definitions
# kept, no line markers, so no path of this checkout), compiled with COMPILER.
# It changes whenever a header the precompiled header reads changes, and is
# the same in every checkout of the same sources.
execute_process(
  COMMAND ${COMPILER} -std=c++20 -pthread -w -E -dD -P -x c++-header ${HEADER}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pch_checksum: could not preprocess ${HEADER}")
endif()
string(SHA256 sum "${text}")
file(WRITE ${OUTPUT} "${sum}\n")
