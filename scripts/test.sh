#!/usr/bin/env bash
# The one test command: installs what is missing, builds, runs every fuzz target
# briefly under libFuzzer, then every test under CTest. Tests that need a
# display, a D-Bus session, network namespaces or a browser start them
# themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
fuzz/run.sh "${ORVIK_FUZZ_SECONDS:-5}"
scripts/sanitize.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 900
