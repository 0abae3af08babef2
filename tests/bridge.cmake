# The page script's own logic, run by node in a stand-in window (tests/unit/page_script_test.js).
# The C++ side of the bridge is in the unit-test binary (tests/unit/bridge_*_test.cpp).
find_program(CORVANE_NODE NAMES node nodejs)
if(CORVANE_NODE)
  add_test(NAME bridge.page_script_js
           COMMAND ${CORVANE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/unit/page_script_test.js
                   ${CMAKE_SOURCE_DIR}/app/page_script.js)
  set_tests_properties(bridge.page_script_js PROPERTIES LABELS "unit;js" TIMEOUT 60)
else()
  message(STATUS "node not found: the page script's JavaScript test is not run")
endif()

# The bridge's end-to-end tests (tests/e2e/test_bridge.py) run the corvane executable and, for
# the offline page, this test build of it that can evaluate a test's script in a window
# (tests/e2e/bridge_driver.cpp). Built beside corvane so it finds the web-process extension.
if(TARGET corvane_gtk)
  add_executable(corvane_bridge_driver ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bridge_driver.cpp)
  set_target_properties(corvane_bridge_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(corvane_bridge_driver PRIVATE corvane_program corvane_composition corvane_gtk)
  add_dependencies(corvane_bridge_driver corvane_web_extension)
endif()
