#!/usr/bin/env bash
# The engine's CPU per stereo frame beside peer LV2 delays, all in one offline host, in one run.
#
#   scripts/peer-bench.sh [BUILD_DIR]            (default build-perf/; the LV2 is built there)
#   Env: PEER_BENCH=<folder of lv2bench.c and measure.sh>  (default ../shared/tools/peer-bench)
#        REPS=5  BLOCK=256  CALLGRIND=1   (passed on to measure.sh)
#
# Installs the peers' Debian packages when missing (calf-plugins, lsp-plugins-lv2, zam-plugins,
# mda-lv2, x42-plugins, swh-lv2) and the host's build needs, builds our LV2, then runs
# measure.sh twice: our defaults beside the peers, and everything on (Fuzz, Heat 1, Auto Gain,
# Wobble 1, Ducking 1, Resonance 14 dB, Go Crazy 0.5, ping-pong) beside Calf Vintage Delay. Each
# run prints its full table; the summary prints one row per plug-in with ns and callgrind
# instructions per frame and our ratio to each (ours / theirs: below 1 means we are cheaper).
# Last, our instructions per frame at 32- and 512-frame blocks.
#
# Timings on a shared machine drift; ratios within one run and the instruction counts (stable
# to about 0.1 %) are what to compare.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-$root/build-perf}
peer=${PEER_BENCH:-$root/../shared/tools/peer-bench}
uri=https://velmora.example/plugins/velmora-delay
[ -f "$peer/measure.sh" ] || { echo "no peer-bench tools in $peer (set PEER_BENCH)" >&2; exit 1; }

need=()
for p in calf-plugins lsp-plugins-lv2 zam-plugins mda-lv2 x42-plugins swh-lv2 \
         gcc liblilv-dev libsndfile1-dev lv2-dev lilv-utils sox valgrind python3; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target VelmoraDelay_LV2 -j2 >/dev/null
bundle="$build/VelmoraDelay_artefacts/Release/LV2/Velmora Delay.lv2"
[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle in $bundle" >&2; exit 1; }

# Our bundle alone in a folder of its own, ahead of the system's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/velmora-delay.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2:/usr/local/lib/lv2"
export LV2APPLY=${LV2APPLY:-0}
export WORK=${WORK:-${TMPDIR:-/tmp}/peer-bench}

all_on='sat=1 satType=2 drive=1 agc=1 wob=1 duck=1 res=14 crazy=0.5 pingpong=1'
echo "== defaults beside the peers"
ONLY='^(calf-vintage|calf-vintage-fb|lsp-art-st-fb|zam-delay-fb|mda-dub-fb|mda-delay-fb|swh-lcr-fb)$' \
  bash "$peer/measure.sh" "$uri" st | tee "$work/defaults.md"
echo
echo "== everything on beside Calf Vintage Delay"
ONLY='^calf-vintage$' bash "$peer/measure.sh" "$uri" st $all_on | tee "$work/all-on.md"

# One row per plug-in: ns/frame and loop Ir/frame, and our ratio to each within the same run.
summary() {  # $1 = table, $2 = our label
  awk -F'|' -v label="$2" '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    NR > 2 && NF > 10 {
      name = trim($2); ns[name] = trim($7) + 0; ir[name] = trim($11) + 0; order[++n] = name
    }
    END {
      printf "| %-16s | %9s | %9s | %-22s |\n", "plug-in (" label ")", "ns/frame", "Ir/frame", "ours/theirs ns, Ir"
      for (i = 1; i <= n; i++) {
        c = order[i]; if (c ~ /^base-/) continue
        r = (c == "extra") ? "ours" : sprintf("%.2f, %.2f", ns[c] > 0 ? ns["extra"] / ns[c] : 0, ir[c] > 0 ? ir["extra"] / ir[c] : 0)
        printf "| %-16s | %9.1f | %9d | %-22s |\n", (c == "extra" ? "Velmora Delay" : c), ns[c], ir[c], r
      }
    }' "$1"
}
echo
echo "== summary (one run each; ratios within the run)"
summary "$work/defaults.md" defaults
summary "$work/all-on.md" "everything on"

# Small against large blocks: our instructions per frame of the processing loop.
echo
echo "== block size: our callgrind Ir per frame of the processing loop (defaults, everything on)"
bench="$WORK/lv2bench"
for settings in "" "$all_on"; do
  args=(); for kv in $settings; do args+=(-c "${kv%%=*}" "${kv#*=}"); done
  row="${settings:-defaults}:"
  for b in 32 512; do
    out="$work/cg.$b"
    valgrind --tool=callgrind --dump-before=process_all --dump-after=process_all --callgrind-out-file="$out" \
      "$bench" -b "$b" "${args[@]}" -i "$WORK/in_stereo_10s.wav" "$uri" </dev/null >/dev/null 2>&1
    ir=$(callgrind_annotate "$out.2" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
    row+=" block $b: $(awk -v n="$ir" -v f="$(soxi -s "$WORK/in_stereo_10s.wav")" 'BEGIN{printf "%.0f", n/f}') Ir/frame;"
    eval "ir$b=$ir"
  done
  echo "$row ratio 32/512 = $(awk -v a="$ir32" -v b="$ir512" 'BEGIN{printf "%.3f", a/b}')"
done
