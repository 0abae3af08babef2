# The GTK shell's link guard (shell/gtk/link_guard.js), run by node in a stand-in window
# (tests/unit/link_guard_test.js). Its end-to-end proof is in tests/e2e/test_guard.py.
find_program(CORVANE_NODE NAMES node nodejs)
if(CORVANE_NODE)
  add_test(NAME gtk.link_guard_js
           COMMAND ${CORVANE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/unit/link_guard_test.js
                   ${CMAKE_SOURCE_DIR}/shell/gtk/link_guard.js
                   ${CMAKE_SOURCE_DIR}/tests/data/guard/navigations.json)
  set_tests_properties(gtk.link_guard_js PROPERTIES LABELS "unit;js" TIMEOUT 60)
endif()
