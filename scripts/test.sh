#!/usr/bin/env bash
# Sets up, builds everything (plug-in formats, tools, native tests, page) and runs every test:
# GoogleTest suites, the page tests in headless Chromium, and the checks in real hosts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELMORA_BUILD_DIR:-$root/build}

scripts/setup.sh --tests

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
start=$(date +%s)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON "${launcher[@]}"
cmake --build "$build" --config Release -j"$(nproc)"
echo "Build took $(( $(date +%s) - start )) s"

start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
echo "Tests took $(( $(date +%s) - start )) s"
