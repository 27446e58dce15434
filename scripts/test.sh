#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every fuzz target
# briefly under libFuzzer, runs the unit tests once more under sanitizers
# (scripts/sanitize.sh), then every test under CTest. Tests that need a
# display, a D-Bus session, network namespaces or a browser start them
# themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
fuzz/run.sh "${ORVIK_FUZZ_SECONDS:-5}"
scripts/sanitize.sh

# The tests run in a network namespace of their own with only loopback (as root,
# where the kernel allows it): the peer engine started by the program and its
# tests then discovers and dials nothing beyond this machine. Tests that need
# more make their own namespaces inside it.
. scripts/lib/shell_helpers.sh
cd build
isolated ctest --output-on-failure -j "$(nproc)" --timeout 900
