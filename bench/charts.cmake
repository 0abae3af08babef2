# bench_charts: chart windows (main + 1, 2, 4, 8) against a bare WebKitGTK program opening as
# many independent web views, in the same run: PSS by process after settling, PSS added per
# window, and the call-to-loadEventEnd time (bench/charts.py; ratios printed, nothing asserted).
# Run by hand as root in a build configured with CORVANE_TEST_CERT:
#   cmake --build <build> --target bench_charts
if(TARGET corvane_gtk)
  add_executable(bench_charts_bare ${CMAKE_CURRENT_SOURCE_DIR}/charts_bare.cpp)
  set_target_properties(bench_charts_bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(bench_charts_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)

  find_program(CORVANE_SYSTEM_PYTHON3_CHARTS python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(CORVANE_SYSTEM_PYTHON3_CHARTS)
    add_custom_target(bench_charts
        COMMAND ${CORVANE_SYSTEM_PYTHON3_CHARTS} ${CMAKE_CURRENT_SOURCE_DIR}/charts.py
                --build-dir ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:corvane>
                --bare $<TARGET_FILE:bench_charts_bare>
        DEPENDS corvane bench_charts_bare
        USES_TERMINAL
        COMMENT "Chart windows of corvane against a bare WebKitGTK program's independent views")
  endif()
endif()
