# Block protocol message readers (on the JSON record reader).
orvik_fuzz_target(block_messages_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/p2p/block_messages_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/p2p/block_messages.cc
  ${CMAKE_SOURCE_DIR}/src/json/record_reader.cc
  ${CMAKE_SOURCE_DIR}/src/json/compact_writer.cc
  ${CMAKE_SOURCE_DIR}/src/json/display_text.cc
  ${CMAKE_SOURCE_DIR}/src/base/hex.cc)
