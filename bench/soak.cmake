# Soak of the peer engine (bench/soak/run.sh): js-libp2p peers requesting
# blocks for minutes with connection churn. It drives the windowless engine of
# the p2p tests; this target builds it.
if(TARGET orvik_engine_node)
  add_custom_target(bench_soak DEPENDS orvik_engine_node)
endif()
