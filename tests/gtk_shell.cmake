# The GTK shell's pure parts (the bridge's wire format, the calling page taken from the engine's
# Origin, the UI's share of the navigation guard, the web process's top-document test) run in
# the unit test binary without a display. Only when the GTK shell is built: wire.cpp embeds a
# file that shell/gtk generates.
if(TARGET corvane_gtk)
  target_sources(corvane_unit_tests PRIVATE
      ${CMAKE_SOURCE_DIR}/shell/gtk/wire.cpp
      ${CMAKE_SOURCE_DIR}/shell/gtk/web_extension/top_document.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/gtk/shell_wire_test.cpp)
endif()
