# The windowless engine (orvik_engine_node, built in tests/p2p) against
# js-libp2p peers: block requests, misbehaving peers and a slow log reader on
# loopback; discovery, and an interface address that comes up after the
# start, in network namespaces that the test makes itself (root and `ip netns`
# needed; the scripts skip otherwise).
add_test(NAME interop.engine_blocks
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/blocks.mjs $<TARGET_FILE:orvik_engine_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME interop.engine_bad_input
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/bad_input.mjs $<TARGET_FILE:orvik_engine_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME interop.engine_back_pressure
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/back_pressure.mjs $<TARGET_FILE:orvik_engine_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
# One request every 2 s on one connection for longer than the engine's idle
# time-out (70 s, mostly waiting: no load lock needed).
add_test(NAME interop.engine_busy_connection
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/busy_connection.mjs $<TARGET_FILE:orvik_engine_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.engine_busy_connection PROPERTIES TIMEOUT 150)
add_test(NAME interop.engine_discovery
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/engine/discovery_test.sh $<TARGET_FILE:orvik_engine_node> ${ORVIK_NODE}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.engine_blocks interop.engine_bad_input interop.engine_back_pressure PROPERTIES TIMEOUT 90)
add_test(NAME interop.engine_late_address
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/engine/late_address_test.sh $<TARGET_FILE:orvik_engine_node> ${ORVIK_NODE}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.engine_discovery interop.engine_late_address PROPERTIES
  TIMEOUT 90 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# Hostile peers: stalled handshakes, connection churn and requests at the size
# limit from js and raw sockets; a Yamux peer built on our own net layer that
# overruns stream windows and floods SYNs.
add_executable(orvik_hostile_yamux_peer engine/hostile_yamux_peer.cc)
target_link_libraries(orvik_hostile_yamux_peer PRIVATE orvik_net)
add_test(NAME interop.engine_hostile_yamux
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/hostile_yamux.mjs
    $<TARGET_FILE:orvik_engine_node> $<TARGET_FILE:orvik_hostile_yamux_peer>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.engine_hostile_yamux PROPERTIES TIMEOUT 120)
add_test(NAME interop.engine_hostile_connections
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs engine/hostile_connections.mjs
    $<TARGET_FILE:orvik_engine_node> $<TARGET_FILE:orvik_hostile_yamux_peer>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.engine_hostile_connections PROPERTIES TIMEOUT 120)
# The engine tests that count answers under load run one at a time (beside
# the other tests): several floods at once on a small machine would push
# queued exchanges past the engine's own 10 s limit.
set_tests_properties(interop.engine_blocks interop.engine_bad_input interop.engine_back_pressure
  interop.engine_hostile_yamux interop.engine_hostile_connections PROPERTIES RESOURCE_LOCK engine_load)

# Run once more with the engine built under ThreadSanitizer (scripts/sanitize.sh):
# on its network thread, its log reader on others, serving blocks and holding
# back with its log channel full.
set_property(TEST interop.engine_blocks interop.engine_back_pressure APPEND PROPERTY LABELS tsan_interop)
