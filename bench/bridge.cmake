# bench_bridge: the bridge's round trip from a page (a refused command name, so the transport
# and the access check run and nothing else happens), p50 and p99 over 10,000 calls, against a
# bare WebKitGTK window's script-message round trip, in the same run (bench/bridge_roundtrip.py;
# ratios printed, nothing asserted). Run by hand as root in a build configured with
# CORVANE_TEST_CERT:   cmake --build <build> --target bench_bridge
if(TARGET corvane_gtk)
  add_executable(bench_bridge_bare ${CMAKE_CURRENT_SOURCE_DIR}/bridge_bare.cpp)
  set_target_properties(bench_bridge_bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(bench_bridge_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)

  find_program(CORVANE_SYSTEM_PYTHON3_BRIDGE python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(CORVANE_SYSTEM_PYTHON3_BRIDGE)
    add_custom_target(bench_bridge
        COMMAND ${CORVANE_SYSTEM_PYTHON3_BRIDGE} ${CMAKE_CURRENT_SOURCE_DIR}/bridge_roundtrip.py
                --build-dir ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:corvane>
                --bare $<TARGET_FILE:bench_bridge_bare>
        DEPENDS corvane bench_bridge_bare
        USES_TERMINAL
        COMMENT "Bridge round trip of corvane against a bare WebKitGTK script message")
  endif()
endif()
