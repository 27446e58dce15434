# shellcheck shell=bash
# Gives a benchmark folder the interop tests' pinned npm packages through a
# node_modules link that lives only while the benchmark runs. Sourced from the
# repository top by the bench scripts.
#   use_interop_packages DIR   makes DIR/node_modules unless one is there;
#   drop_interop_packages      removes the link again (call it on exit).
interop_packages_link=""
use_interop_packages() {
  [ -d tests/interop/node_modules/libp2p ] || { echo "run scripts/setup.sh first"; exit 1; }
  if [ ! -e "$1/node_modules" ]; then
    ln -s ../../tests/interop/node_modules "$1/node_modules"
    interop_packages_link="$1/node_modules"
  fi
}
drop_interop_packages() { [ -z "$interop_packages_link" ] || rm -f "$interop_packages_link"; }
