# Fuzz targets for the libp2p layer's decoders, in fuzz/net/<folder>/ as the
# decoders are in src/net/<folder>/: each is compiled with only the pure
# sources it needs (OpenSSL for the key and hash checks, no Asio).
set(_net src/net)
set(_fz fuzz/net)

# core: varints, base58, multiaddrs.
orvik_fuzz_target(varint_fuzz SOURCES ${_fz}/core/varint_fuzz.cc ${_net}/core/varint.cc)
orvik_fuzz_target(base58_fuzz SOURCES ${_fz}/core/base58_fuzz.cc ${_net}/core/base58.cc)
orvik_fuzz_target(multiaddr_fuzz SOURCES ${_fz}/core/multiaddr_fuzz.cc ${_net}/core/multiaddr.cc
  ${ORVIK_FUZZ_PEER_ID_SOURCES} LIBS OpenSSL::Crypto)

# multistream-select messages.
orvik_fuzz_target(multistream_fuzz SOURCES ${_fz}/multistream/multistream_fuzz.cc ${_net}/multistream/wire.cc
  ${_net}/core/varint.cc)

# Noise: the handshake payload and the handshake messages.
orvik_fuzz_target(noise_payload_fuzz SOURCES ${_fz}/noise/noise_payload_fuzz.cc ${_net}/noise/payload.cc
  ${_net}/core/identity.cc ${_net}/noise/crypto.cc ${_net}/noise/error.cc ${ORVIK_FUZZ_PEER_ID_SOURCES}
  LIBS OpenSSL::Crypto)
orvik_fuzz_target(noise_handshake_fuzz SOURCES ${_fz}/noise/noise_handshake_fuzz.cc ${_net}/noise/handshake.cc
  ${_net}/noise/crypto.cc LIBS OpenSSL::Crypto)

# Yamux: frame headers and the session's protocol state, fed peer bytes and
# local stream operations.
orvik_fuzz_target(yamux_fuzz SOURCES ${_fz}/yamux/yamux_fuzz.cc ${_net}/yamux/frame.cc ${_net}/yamux/error.cc
  ${_net}/yamux/multiplexer.cc)

# Gossipsub: frames and RPCs, and the messages' validation.
orvik_fuzz_target(gossipsub_frame_fuzz SOURCES ${_fz}/gossipsub/gossipsub_frame_fuzz.cc ${_net}/gossipsub/frame.cc
  ${_net}/gossipsub/rpc.cc ${_net}/core/protobuf_wire.cc ${_net}/core/varint.cc)
orvik_fuzz_target(gossipsub_message_fuzz SOURCES ${_fz}/gossipsub/gossipsub_message_fuzz.cc ${_net}/gossipsub/rpc.cc
  ${_net}/gossipsub/validation.cc ${_net}/core/identity.cc ${ORVIK_FUZZ_PEER_ID_SOURCES} LIBS OpenSSL::Crypto)

# mDNS: the DNS message decoder, and the answer reader on top of it (TXT
# dnsaddr records into multiaddrs).
orvik_fuzz_target(dns_message_fuzz SOURCES ${_fz}/mdns/dns_message_fuzz.cc ${_net}/mdns/dns_message.cc)
orvik_fuzz_target(mdns_answer_fuzz SOURCES ${_fz}/mdns/mdns_answer_fuzz.cc ${_net}/mdns/dns_message.cc
  ${_net}/mdns/records.cc ${_net}/core/multiaddr.cc ${ORVIK_FUZZ_PEER_ID_SOURCES} LIBS OpenSSL::Crypto)
