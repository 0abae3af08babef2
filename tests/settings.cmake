# Every setting in app/settings.h has a reader in the program: a setting that nothing reads means
# the value it names is spelled a second time somewhere else (or is not needed at all).
add_test(NAME settings.read
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/settings/check_read.cmake)
set_tests_properties(settings.read PROPERTIES LABELS unit TIMEOUT 60)
