# Gossip router decoders: frames and RPCs.
orvik_fuzz_target(gossip_frame_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/gossip/gossip_frame_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_frame.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_rpc.cc)

orvik_fuzz_target(gossip_message_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/gossip/gossip_message_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_rpc.cc
  ${CMAKE_SOURCE_DIR}/src/net/gossipsub_validation.cc
  ${CMAKE_SOURCE_DIR}/src/net/base58.cc
  ${CMAKE_SOURCE_DIR}/src/net/identity.cc
  ${CMAKE_SOURCE_DIR}/src/net/identity_public_key.cc
  ${CMAKE_SOURCE_DIR}/src/net/multihash.cc
  ${CMAKE_SOURCE_DIR}/src/net/peer_id.cc
  ${CMAKE_SOURCE_DIR}/src/net/protobuf_fields.cc
  ${CMAKE_SOURCE_DIR}/src/net/varint.cc
  LIBS OpenSSL::Crypto)
