# The layering check against a small tree that breaks every rule once (tests/layers/broken):
# it must fail and name each offending line; and against the source tree, which must pass.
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
