# Share layer: the manifest reader (and the JSON record reader under it) and
# the share-link reader on arbitrary bytes.
orvik_fuzz_target(manifest_fuzz SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/share/manifest_fuzz.cc
  ${CMAKE_SOURCE_DIR}/src/share/file_manifest.cc
  ${CMAKE_SOURCE_DIR}/src/share/share_link.cc
  ${CMAKE_SOURCE_DIR}/src/json/record_reader.cc
  ${CMAKE_SOURCE_DIR}/src/json/compact_writer.cc
  ${CMAKE_SOURCE_DIR}/src/json/display_text.cc
  ${CMAKE_SOURCE_DIR}/src/base/hex.cc)
