# DNS message decoder under the mDNS discovery.
orvik_fuzz_target(dns_message_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/mdns/dns_message_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/dns_message.cc)

# The mDNS answer reader on top of it (TXT dnsaddr records into multiaddrs).
orvik_fuzz_target(mdns_answer_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/mdns/mdns_answer_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/dns_message.cc
  ${CMAKE_SOURCE_DIR}/src/net/mdns_records.cc
  ${CMAKE_SOURCE_DIR}/src/net/multiaddr.cc
  ${CMAKE_SOURCE_DIR}/src/net/peer_id.cc
  ${CMAKE_SOURCE_DIR}/src/net/base58.cc
  ${CMAKE_SOURCE_DIR}/src/net/multihash.cc
  ${CMAKE_SOURCE_DIR}/src/net/varint.cc
  ${CMAKE_SOURCE_DIR}/src/net/identity_public_key.cc
  ${CMAKE_SOURCE_DIR}/src/net/protobuf_fields.cc
  LIBS OpenSSL::Crypto)
