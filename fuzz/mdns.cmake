# DNS message decoder under the mDNS discovery.
orvik_fuzz_target(dns_message_fuzz SOURCES fuzz/mdns/dns_message_fuzz.cc src/net/mdns/dns_message.cc)

# The mDNS answer reader on top of it (TXT dnsaddr records into multiaddrs).
orvik_fuzz_target(mdns_answer_fuzz SOURCES
  fuzz/mdns/mdns_answer_fuzz.cc src/net/mdns/dns_message.cc src/net/mdns/records.cc src/net/core/multiaddr.cc
  ${ORVIK_FUZZ_PEER_ID_SOURCES}
  LIBS OpenSSL::Crypto)
