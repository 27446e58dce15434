# Share layer benchmark driver, used by bench/share/run.sh.
add_executable(bench_share ${CMAKE_CURRENT_SOURCE_DIR}/share/bench_share.cc)
target_link_libraries(bench_share PRIVATE orvik_share)
