# corvane-release: signature and manifest checks for the people who publish updates.
add_executable(corvane-release ${CMAKE_CURRENT_SOURCE_DIR}/corvane_release.cpp)
target_link_libraries(corvane-release PRIVATE corvane_core)
