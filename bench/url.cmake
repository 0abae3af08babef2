# bench_url: URL parse throughput over the web-platform-tests inputs, beside a baseline that only
# copies the same inputs (the floor for any parser that hands back owned strings).
add_executable(bench_url ${CMAKE_CURRENT_SOURCE_DIR}/url_bench.cpp)
target_link_libraries(bench_url PRIVATE corvane_base nlohmann_json::nlohmann_json benchmark::benchmark)
target_compile_definitions(bench_url PRIVATE
    CORVANE_URLTESTDATA="${CMAKE_SOURCE_DIR}/tests/data/url/urltestdata.json")
