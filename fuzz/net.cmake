# Fuzz targets for the decoders of the secured-connection layer: each is
# compiled with only the pure sources it needs (OpenSSL for the key and hash
# checks, no Asio).
set(_net ${CMAKE_SOURCE_DIR}/src/net)
set(_fz ${CMAKE_CURRENT_SOURCE_DIR}/net)
set(_peer_id_sources ${_net}/peer_id.cc ${_net}/base58.cc ${_net}/multihash.cc ${_net}/varint.cc
    ${_net}/identity_public_key.cc ${_net}/protobuf_fields.cc)

orvik_fuzz_target(varint_fuzz SOURCES ${_fz}/varint_fuzz.cc ${_net}/varint.cc)
orvik_fuzz_target(base58_fuzz SOURCES ${_fz}/base58_fuzz.cc ${_net}/base58.cc)
orvik_fuzz_target(multiaddr_fuzz SOURCES ${_fz}/multiaddr_fuzz.cc ${_net}/multiaddr.cc ${_peer_id_sources}
    LIBS OpenSSL::Crypto)
orvik_fuzz_target(multistream_fuzz SOURCES ${_fz}/multistream_fuzz.cc ${_net}/multistream_wire.cc ${_net}/varint.cc)
orvik_fuzz_target(noise_payload_fuzz SOURCES ${_fz}/noise_payload_fuzz.cc ${_net}/noise_payload.cc ${_net}/identity.cc
    ${_net}/noise_crypto.cc ${_net}/noise_error.cc ${_peer_id_sources} LIBS OpenSSL::Crypto)
orvik_fuzz_target(noise_handshake_fuzz SOURCES ${_fz}/noise_handshake_fuzz.cc ${_net}/noise_handshake.cc
    ${_net}/noise_crypto.cc LIBS OpenSSL::Crypto)
