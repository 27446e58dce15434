# The gossipsub router against js-libp2p peers (@libp2p/gossipsub 17) on loopback:
# gossipsub_interop_node is our side, gossipsub/gossipsub_interop.mjs drives both.
add_executable(gossipsub_interop_node ${CMAKE_CURRENT_SOURCE_DIR}/gossipsub/gossipsub_interop_node.cc)
target_link_libraries(gossipsub_interop_node PRIVATE orvik_net)
add_test(NAME interop.gossipsub
  COMMAND ${ORVIK_NODE} --import ./polyfill.mjs gossipsub/gossipsub_interop.mjs $<TARGET_FILE:gossipsub_interop_node>
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.gossipsub PROPERTIES TIMEOUT 120)
