# fuzz_window_state: the window-state file's strict reader and its writer's round trip.
corvane_add_fuzzer(window_state
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_window_state.cpp
          ${CMAKE_SOURCE_DIR}/desktop/window_state.cpp
          ${CMAKE_SOURCE_DIR}/base/debug_log.cpp
  LIBRARIES nlohmann_json::nlohmann_json)
