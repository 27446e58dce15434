# Our connection stack (TCP, Noise, Yamux, swarm) against js-libp2p on
# loopback: js dials us and we dial js, streams both ways with half-close, a
# peer with only another security protocol or muxer is refused while our
# listener goes on, and a dial to a closed port fails at once.
add_executable(connections_peer ${CMAKE_CURRENT_SOURCE_DIR}/connections/node_main.cc)
target_include_directories(connections_peer PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(connections_peer PRIVATE orvik_net)
target_compile_options(connections_peer PRIVATE -Wno-mismatched-new-delete)  # g++ 12 false alarm on Asio coroutine frames
add_test(NAME interop.connections
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs connections/connections_interop.mjs $<TARGET_FILE:connections_peer>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.connections PROPERTIES TIMEOUT 120)
