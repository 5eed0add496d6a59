# Writes the build's version into OUT: `git describe` of the checkout in
# SOURCE when there is one, else "unknown". The file is rewritten only when
# the text changes, so an unchanged version rebuilds nothing.
set(version "")
if(GIT)
  execute_process(COMMAND "${GIT}" describe --tags --always --dirty
                  WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE version RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT result EQUAL 0)
    set(version "")
  endif()
endif()
string(REGEX REPLACE "[^A-Za-z0-9._+-]" "" version "${version}")
if(version STREQUAL "")
  set(version "unknown")
endif()
set(text "// Written by cmake/version.cmake at build time.\nconst char* mw_build_version() { return \"${version}\"; }\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
