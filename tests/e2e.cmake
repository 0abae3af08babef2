# End-to-end tests: the real corvane binary, built for the stand-in exchange, under Xvfb with a
# window manager and a private session bus, in a network namespace (tests/e2e/harness.py).
# Each module is one CTest test with the label "e2e". They need root (ip netns) and the
# headless tools of scripts/install-deps.sh; without them the runner exits 77 and CTest counts
# the test as skipped. A build configured with CORVANE_TEST_CERT is tested as it is; any other
# build has the runner configure and build build-standin/ beside it and test that (a second
# whole build: configure the test build with -DCORVANE_TEST_CERT=<build>/standin-cert/cert.pem
# to have it tested directly; the certificate itself is made at test time). The time limit
# leaves room for that build on a small machine.
# A notification server that never answers (tests/e2e/silent_notifier.cpp), built beside
# corvane, where the tests look for it.
if(TARGET corvane_gtk)
  add_executable(corvane_silent_notifier ${CMAKE_CURRENT_SOURCE_DIR}/e2e/silent_notifier.cpp)
  set_target_properties(corvane_silent_notifier PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(corvane_silent_notifier PRIVATE PkgConfig::GTK)
endif()

# Debian's interpreter: the suite uses the standard library only.
find_program(CORVANE_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(CORVANE_SYSTEM_PYTHON3)
  file(GLOB e2e_modules CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/test_*.py)
  foreach(module_path IN LISTS e2e_modules)
    get_filename_component(module ${module_path} NAME_WE)
    set(e2e_args ${CMAKE_SOURCE_DIR}/tests/e2e/run.py)
    if(CORVANE_TEST_CERT AND TARGET corvane)
      list(APPEND e2e_args --build-dir ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:corvane> --no-build)
    endif()
    add_test(NAME e2e.${module} COMMAND ${CORVANE_SYSTEM_PYTHON3} ${e2e_args} ${module})
    set_tests_properties(e2e.${module} PROPERTIES
        LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 2400 RUN_SERIAL TRUE)
  endforeach()
endif()
