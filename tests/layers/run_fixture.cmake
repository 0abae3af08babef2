# The layering check against a small tree that breaks every rule once (tests/layers/broken):
# it must fail and name each offending line; against a folder with no C++ file, where it must
# fail rather than report "none upward" over nothing; against the source tree given relative to
# the working folder (as HACKING.md runs it), which must pass having read its files.
#   cmake -DCHECK=<cmake/check_layers.cmake> -DFIXTURE=<tests/layers/broken> -DSOURCE=<tree> -P
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that includes upward:\n${out}${err}")
endif()
set(expected
    "base/low.h: base/ includes app/high.h, a folder above it"
    "app/uses_program.cpp: app/ includes program/top.h, a folder above it"
    "shell/gtk/impl.cpp: the shell implementation includes app/high.h"
    "shell/gtk/impl.cpp: the shell implementation includes corvane/build_settings.h"
    "shell/gtk/impl.cpp: the shell implementation includes update/b.h of the core"
    "shell/gtk/impl.cpp: shell/gtk/ includes shell/win32/other.h of another shell implementation"
    "bridge/a.h: bridge/ includes update/, and update/ leads back to bridge/ (a cycle)"
    "update/b.h: update/ includes bridge/, and bridge/ leads back to update/ (a cycle)")
string(REGEX REPLACE "\n +" " " joined "${err}")
foreach(line IN LISTS expected)
  string(FIND "${joined}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${line}\"; it said:\n${err}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE} -P ${CHECK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the source tree breaks the layering:\n${err}")
endif()

# A tree it cannot read: nothing checked is no pass.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE}/no-such-tree -P ${CHECK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(code EQUAL 0 OR NOT err MATCHES "read no C\\+\\+ file")
  message(FATAL_ERROR "the check passed a tree with no file in it:\n${out}${err}")
endif()

# ROOT=. from the source tree, as HACKING.md writes it.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=. -P ${CHECK} WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT "${out}${err}" MATCHES "folder layering: [1-9][0-9]* files, [1-9][0-9]* edges")
  message(FATAL_ERROR "the check from the source tree with ROOT=. read nothing or failed:\n${out}${err}")
endif()
