# DNS message decoder under the mDNS discovery.
orvik_fuzz_target(dns_message_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/mdns/dns_message_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/dns_message.cc)
