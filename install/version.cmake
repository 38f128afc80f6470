# Writes the version header (cmake -P): VERSION, and in a git checkout the
# commit that `git describe` names. The file is rewritten only when it
# changes, so a build that changes nothing compiles nothing.
set(described "")
if(EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND git -C ${SOURCE_DIR} describe --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(described "")
  endif()
endif()
set(text "${VERSION}")
if(described)
  set(text "${VERSION} (git ${described})")
endif()
set(content "// Generated at build time by install/version.cmake.\n#pragma once\n#define ZIQ_VERSION \"${text}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
