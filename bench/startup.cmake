# bench_startup: Corvane's cold start and steady memory against a bare WebKitGTK window loading
# the same stand-in page in the same run (bench/startup.py; ratios printed, nothing asserted).
# Run by hand as root in a build configured with CORVANE_TEST_CERT (e.g. build-standin):
#   cmake --build build-standin --target bench_startup
# or directly: bench/startup.py --build-dir build-standin --runs 7
find_program(CORVANE_SYSTEM_PYTHON3_BENCH python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(CORVANE_SYSTEM_PYTHON3_BENCH AND TARGET corvane)
  set(startup_deps corvane)
  if(TARGET bench_bare_webview)
    list(APPEND startup_deps bench_bare_webview)
  endif()
  add_custom_target(bench_startup
      COMMAND ${CORVANE_SYSTEM_PYTHON3_BENCH} ${CMAKE_CURRENT_SOURCE_DIR}/startup.py
              --build-dir ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:corvane>
      DEPENDS ${startup_deps}
      USES_TERMINAL
      COMMENT "Start-up and memory of corvane against a bare WebKitGTK window")
endif()
