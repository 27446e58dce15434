# The block protocol against js-libp2p on loopback: our responder answers a js
# requester byte for byte and refuses what it must.
add_executable(block_node ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer/block_node.cc)
target_link_libraries(block_node PRIVATE orvik_p2p)
add_test(NAME interop.file_transfer
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer/interop_test.sh $<TARGET_FILE:block_node> ${ORVIK_NODE}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.file_transfer PROPERTIES TIMEOUT 120)
# Run once more with block_node built under ThreadSanitizer, its swarm on four
# threads (scripts/sanitize.sh).
set_property(TEST interop.file_transfer APPEND PROPERTY LABELS tsan_interop)
