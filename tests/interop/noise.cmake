# Secured connections against js-libp2p: a js node dials our peer, our peer
# dials a js node, and a js dial to a peer with a bad Noise signature fails.
add_executable(noise_interop_peer ${CMAKE_CURRENT_SOURCE_DIR}/noise/noise_peer.cc)
target_link_libraries(noise_interop_peer PRIVATE orvik_net)
add_test(NAME interop.noise
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs noise/noise_interop.mjs $<TARGET_FILE:noise_interop_peer>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.noise PROPERTIES TIMEOUT 120)
target_compile_options(noise_interop_peer PRIVATE -Wno-mismatched-new-delete)  # g++ 12 false alarm on Asio coroutine frames
