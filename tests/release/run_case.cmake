# Runs one corvane-release case: `cmake -DTOOL=... -DARGS=a|b -DEXPECT_RC=n -DEXPECT_OUTPUT=regex -P run_case.cmake`.
# Checks the exact exit code and that standard output plus standard error match EXPECT_OUTPUT.
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${TOOL} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL EXPECT_RC)
  message(FATAL_ERROR "exit code ${rc}, expected ${EXPECT_RC}\n${out}${err}")
endif()
if(DEFINED EXPECT_OUTPUT AND NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match `${EXPECT_OUTPUT}`:\n${out}${err}")
endif()
message(STATUS "${out}${err}")
