# Tests of the GTK shell that need no display: the bridge's wire format, the calling page taken
# from the relay's origin, the UI's share of the navigation guard, the web process's
# top-document test, the platform services, the files, the web-process pool, the rendering
# choice and its query, the proxy settings, the opener through GIO on a private bus, and the
# event loop's marshalling between threads (on GLib's main loop).
# A binary of its own, since only it may see GLib; built with the GTK shell only (wire.cpp
# embeds files shell/gtk generates). What needs the engine is in the e2e suite.
if(TARGET corvane_gtk)
  pkg_check_modules(CORVANE_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
  add_executable(corvane_gtk_shell_tests
      ${CMAKE_SOURCE_DIR}/shell/gtk/wire.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/wire_call.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/event_loop.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/gtk_platform.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/process_pool.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/rendering.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/gtk_proxy.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/gtk_files.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/gtk_opener.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/packagekit.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/web_extension/top_document.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/shell_wire_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/event_loop_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/platform_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/process_pool_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/rendering_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/proxy_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/files_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/opener_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/packagekit_test.cpp)
  target_include_directories(corvane_gtk_shell_tests PRIVATE ${CMAKE_SOURCE_DIR})
  # The test files without optimisation, as every test target's own code (tests/CMakeLists.txt);
  # the shell files keep the build type's flags.
  file(GLOB gtk_test_sources ${CMAKE_CURRENT_SOURCE_DIR}/gtk/*_test.cpp)
  set_source_files_properties(${gtk_test_sources} PROPERTIES COMPILE_OPTIONS -O0)
  target_link_libraries(corvane_gtk_shell_tests PRIVATE corvane_ports corvane_gtk_generated PkgConfig::CORVANE_TEST_GLIB PkgConfig::EGL
                        GTest::gtest_main)
  add_dependencies(corvane_gtk_shell_tests corvane_gtk)   # the generated headers
  gtest_discover_tests(corvane_gtk_shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()
