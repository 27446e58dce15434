# Gossip router against js-libp2p peers (@libp2p/gossipsub 17) on loopback:
# gossip_interop_node is our side, gossip/gossip_interop.mjs drives both.
add_executable(gossip_interop_node ${CMAKE_CURRENT_SOURCE_DIR}/gossip/gossip_interop_node.cc)
target_link_libraries(gossip_interop_node PRIVATE orvik_net)
add_test(NAME interop.gossip
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs gossip/gossip_interop.mjs $<TARGET_FILE:gossip_interop_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.gossip PROPERTIES TIMEOUT 120)
