# Fuzz targets for the decoders of the secured-connection layer: each is
# compiled with only the pure sources it needs (OpenSSL for the key and hash
# checks, no Asio).
set(_net ${CMAKE_SOURCE_DIR}/src/net)
set(_fz ${CMAKE_CURRENT_SOURCE_DIR}/net)
set(_peer_id_sources ${_net}/core/peer_id.cc ${_net}/core/base58.cc ${_net}/core/multihash.cc ${_net}/core/varint.cc
    ${_net}/core/identity_public_key.cc ${_net}/core/protobuf_wire.cc)

orvik_fuzz_target(varint_fuzz SOURCES ${_fz}/varint_fuzz.cc ${_net}/core/varint.cc)
orvik_fuzz_target(base58_fuzz SOURCES ${_fz}/base58_fuzz.cc ${_net}/core/base58.cc)
orvik_fuzz_target(multiaddr_fuzz SOURCES ${_fz}/multiaddr_fuzz.cc ${_net}/core/multiaddr.cc ${_peer_id_sources}
    LIBS OpenSSL::Crypto)
orvik_fuzz_target(multistream_fuzz SOURCES ${_fz}/multistream_fuzz.cc ${_net}/multistream/wire.cc ${_net}/core/varint.cc)
orvik_fuzz_target(noise_payload_fuzz SOURCES ${_fz}/noise_payload_fuzz.cc ${_net}/noise/payload.cc ${_net}/core/identity.cc
    ${_net}/noise/crypto.cc ${_net}/noise/error.cc ${_peer_id_sources} LIBS OpenSSL::Crypto)
orvik_fuzz_target(noise_handshake_fuzz SOURCES ${_fz}/noise_handshake_fuzz.cc ${_net}/noise/handshake.cc
    ${_net}/noise/crypto.cc LIBS OpenSSL::Crypto)
