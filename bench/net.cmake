# Connection stack benchmark (bench/net/run.sh): dial-to-usable-connection
# time and single-stream throughput over loopback, ours against js-libp2p.
add_executable(net_bench ${CMAKE_CURRENT_SOURCE_DIR}/net/net_bench.cc)
target_link_libraries(net_bench PRIVATE orvik_net)
target_compile_options(net_bench PRIVATE -Wno-mismatched-new-delete)  # g++ 12 false alarm on Asio coroutine frames
