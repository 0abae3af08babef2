# The command line's answers (help, version, a bad option): outputs and exit statuses of the
# real binary with no display and no session bus, so they are checked anywhere.
find_program(CORVANE_CLI_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TARGET corvane AND CORVANE_CLI_PYTHON3)
  add_test(NAME cli.options
           COMMAND ${CORVANE_CLI_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cli/check_options.py
                   $<TARGET_FILE:corvane> ${CMAKE_SOURCE_DIR}/app/com.corvane.desktop.desktop)
  set_tests_properties(cli.options PROPERTIES LABELS cli TIMEOUT 60)
endif()
