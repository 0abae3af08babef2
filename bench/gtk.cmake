# bench_bare_webview: the baseline of the start-up benchmark (bench/startup.py), a bare WebKitGTK
# window that reports its first finished load as the stand-in build's CORVANE_BENCH_READY_FD hook does.
if(TARGET corvane_gtk)
  add_executable(bench_bare_webview ${CMAKE_CURRENT_SOURCE_DIR}/bare_webview.cpp)
  set_target_properties(bench_bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(bench_bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
endif()
