# The stand-in exchange's own protocol code (tests/exchange/test_*.py), run by Debian's
# interpreter: standard library only.
find_program(CORVANE_STANDIN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(CORVANE_STANDIN_PYTHON3)
  file(GLOB standin_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/exchange/test_*.py)
  foreach(test_path IN LISTS standin_tests)
    get_filename_component(name ${test_path} NAME_WE)
    add_test(NAME standin.${name} COMMAND ${CORVANE_STANDIN_PYTHON3} ${test_path})
    set_tests_properties(standin.${name} PROPERTIES LABELS "unit;standin" TIMEOUT 60)
  endforeach()
endif()
