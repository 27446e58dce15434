#!/usr/bin/env bash
# Configures and builds the tree into build/ (or the folder given as $1) with
# CMake and Ninja. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
