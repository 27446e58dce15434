# Yamux: frame headers and the session's protocol state, fed peer bytes and
# local stream operations.
orvik_fuzz_target(yamux_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/yamux/yamux_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/net/yamux/frame.cc
  ${CMAKE_SOURCE_DIR}/src/net/yamux/error.cc
  ${CMAKE_SOURCE_DIR}/src/net/yamux/multiplexer.cc)
