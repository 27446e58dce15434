# Block protocol benchmark (bench/file_transfer/run.sh): exchanges per second
# and memory with 50 idle peers, our node against js-libp2p. It drives the
# block_node program of the interop tests; this target builds it.
if(TARGET block_node)
  add_custom_target(bench_file_transfer DEPENDS block_node)
endif()
