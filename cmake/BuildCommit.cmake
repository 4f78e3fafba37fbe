# Writes the commit the tree was built from into OUTPUT, as a C++ header, and
# touches the file only when the text changed, so that a build without a new
# commit rebuilds nothing. Run at every build: cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildCommit.cmake
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0 AND NOT changes STREQUAL "")
  string(APPEND commit "+changes")
endif()
set(text "#pragma once\n// Made at build time by cmake/BuildCommit.cmake.\n#define NX_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
