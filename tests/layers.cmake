# The folder layering check itself: it must reject a small tree that breaks each rule once
# (tests/layers/broken) naming every offending line, and pass the source tree.
add_test(NAME layers.includes
         COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
                 -DFIXTURE=${CMAKE_CURRENT_SOURCE_DIR}/layers/broken -DSOURCE=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/layers/run_fixture.cmake)
set_tests_properties(layers.includes PROPERTIES LABELS unit TIMEOUT 60)
