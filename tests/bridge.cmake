# The page script's own logic, run by node in a stand-in window (tests/unit/page_script_test.js).
# The C++ side of the bridge is in the unit-test binary (tests/unit/bridge_*_test.cpp).
find_program(CORVANE_NODE NAMES node nodejs)
if(CORVANE_NODE)
  add_test(NAME bridge.page_script_js
           COMMAND ${CORVANE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/unit/page_script_test.js
                   ${CMAKE_SOURCE_DIR}/bridge/page_script.js)
  set_tests_properties(bridge.page_script_js PROPERTIES LABELS "unit;js" TIMEOUT 60)
else()
  message(STATUS "node not found: the page script's JavaScript test is not run")
endif()
