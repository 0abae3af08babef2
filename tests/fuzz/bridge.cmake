# fuzz_bridge: the bridge call as a relay sends it, its answer, and the arguments' decoding.
corvane_add_fuzzer(bridge
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bridge.cpp
          ${CMAKE_SOURCE_DIR}/shell/gtk/wire_call.cpp
          ${CMAKE_SOURCE_DIR}/bridge/arguments.cpp
  LIBRARIES nlohmann_json::nlohmann_json)
