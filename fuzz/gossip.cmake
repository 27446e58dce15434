# Gossip router decoders: frames and RPCs.
orvik_fuzz_target(gossip_frame_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/gossip/gossip_frame_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_frame.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_rpc.cc)
