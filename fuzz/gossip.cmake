# Gossip router decoders: frames and RPCs.
orvik_fuzz_target(gossip_frame_fuzz SOURCES
  fuzz/gossip/gossip_frame_fuzz.cc src/net/gossipsub/frame.cc src/net/gossipsub/rpc.cc)

orvik_fuzz_target(gossip_message_fuzz SOURCES
  fuzz/gossip/gossip_message_fuzz.cc src/net/gossipsub/rpc.cc src/net/gossipsub/validation.cc src/net/core/identity.cc
  ${ORVIK_FUZZ_PEER_ID_SOURCES}
  LIBS OpenSSL::Crypto)
