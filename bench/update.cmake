# bench_update: the updater's download+verify and ZIP extraction as processes, timed and measured
# by bench/run-update.sh beside minisign -V, b2sum and unzip in the same run (ratios printed,
# nothing asserted). Run by hand: bench/run-update.sh [BUILD_DIR]
add_executable(bench_update ${CMAKE_CURRENT_SOURCE_DIR}/update_bench.cpp)
target_link_libraries(bench_update PRIVATE corvane_core)
