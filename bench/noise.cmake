# Noise handshake cost against the raw X25519 / Ed25519 operations it needs,
# and a TCP + multistream + Noise set-up over loopback. Run bench/noise/run.sh.
add_executable(noise_bench ${CMAKE_CURRENT_SOURCE_DIR}/noise/noise_handshake_bench.cc)
target_link_libraries(noise_bench PRIVATE orvik_net)
target_compile_options(noise_bench PRIVATE -Wno-mismatched-new-delete)  # g++ 12 false alarm on Asio coroutine frames
