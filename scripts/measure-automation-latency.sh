#!/usr/bin/env bash
# How soon the Mix knob's text follows host automation: from the audio block that applies the
# new value to the page's change of the text, on the page's clock. A figure, not a test (the
# end-to-end test only checks that the knob follows, since a loaded machine delays any frame).
#
#   scripts/measure-automation-latency.sh [RUNS] [BUILD_DIR]      (defaults: 10 runs, build/)
#
# Builds the end-to-end tests, runs that one test RUNS times under xvfb-run and prints each
# figure, then the median and the largest. The load on the machine goes with the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-10}
build=${2:-$root/build}

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=ON >/dev/null
cmake --build "$build" --target velmora-e2e-tests -j2 >/dev/null

figures=()
for ((i = 1; i <= runs; i++)); do
    line=$(bash "$root/tests/virtual-display.sh" 1400x1700 "$build/tests/e2e/velmora-e2e-tests" \
               --gtest_filter='*HostAutomationOfMixMovesTheMixKnob' 2>&1 | grep -o 'automation to knob text: .* ms' || true)
    [ -n "$line" ] || { echo "run $i: no figure (the test failed)" >&2; exit 1; }
    figure=${line#automation to knob text: }
    figure=${figure% ms}
    echo "run $i: $figure ms"
    figures+=("$figure")
done
printf '%s\n' "${figures[@]}" | sort -n | awk -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    '{ v[NR] = $1 } END { printf "automation to knob text over %d runs: median %.1f ms, largest %.1f ms (load %s)\n", NR, v[int((NR + 1) / 2)], v[NR], load }'
