# mDNS discovery against js-libp2p's @libp2p/mdns, each node in a network
# namespace of its own that the test script makes (root and `ip netns` needed;
# the script skips otherwise).
add_executable(mdns_probe ${CMAKE_CURRENT_SOURCE_DIR}/mdns/mdns_probe.cc)
target_link_libraries(mdns_probe PRIVATE orvik_net)
add_test(NAME interop.mdns_namespaces
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/mdns/namespaces_test.sh $<TARGET_FILE:mdns_probe> ${ORVIK_NODE}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(interop.mdns_namespaces PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
