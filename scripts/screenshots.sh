#!/usr/bin/env bash
# Pictures of the plug-in window on a virtual display, taken inside the real editor with the real
# page: each skin, Late Night in negative, the skin window, the preset window and the More drawer.
#   scripts/screenshots.sh [build folder]   (default: build) -> <build folder>/screenshots/*.png
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake --build "$build" --target velmora-e2e-tests -j2 > /dev/null
out="$(cd "$build" && pwd)/screenshots"
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" VELMORA_SCREENSHOTS_DIR="$out" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/e2e/velmora-e2e-tests" \
  --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Screenshots' > "$home/log.txt" 2>&1 ||
  { cat "$home/log.txt"; exit 1; }
ls "$out"/*.png
