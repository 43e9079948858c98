#!/usr/bin/env bash
# The engine's CPU per stereo frame beside peer LV2 delays, all in one offline host, in one run.
#
#   scripts/peer-bench.sh [BUILD_DIR]            (default build-perf/; our LV2 and host are built there)
#   Env: REPS=5  BLOCK=256  CALLGRIND=1  WORK=<folder for the inputs> (default $TMPDIR/peer-bench)
#
# The host is ours: velmora-lv2-bench (tools/lv2-bench), which reads the whole input first and
# times only the plug-in's run() calls (see its header). Installs the peers' Debian packages when
# missing (calf-plugins, lsp-plugins-lv2, zam-plugins, mda-lv2, x42-plugins, swh-lv2) and the
# host's build needs, builds our LV2 and the host, makes the inputs with sox, then measures twice:
# our defaults beside the peers, and everything on (Fuzz, Heat 1, Auto Gain, Wobble 1, Ducking 1,
# Resonance 14 dB, Go Crazy 0.5, ping-pong) beside Calf Vintage Delay. Repeats go round the
# plug-ins, so a slow spell of the machine hits all alike. Each run prints one row per plug-in:
# CPU ns per frame (median of REPS runs over 60 s, and the fastest), callgrind instructions per
# frame of the processing loop (10 s), our ratio to each (ours / theirs: below 1 means we are
# cheaper). Last, our instructions per frame at 32- and 512-frame blocks.
#
# Timings on a shared machine drift; ratios within one run and the instruction counts (stable
# to about 0.1 %) are what to compare.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Absolute: the folder goes on LV2_PATH, and lilv cannot take a relative one there.
build=$(realpath -m "${1:-$root/build-perf}")
uri=https://velmora.example/plugins/velmora-delay
reps=${REPS:-5}
block=${BLOCK:-256}

need=()
for p in calf-plugins lsp-plugins-lv2 zam-plugins mda-lv2 x42-plugins swh-lv2 \
         liblilv-dev libsndfile1-dev lv2-dev pkg-config sox valgrind; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Configured again each time: a folder made before the host's packages were installed has no host.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target VelmoraDelay_LV2 velmora-lv2-bench -j2 >/dev/null
bundle="$build/VelmoraDelay_artefacts/Release/LV2/Velmora Delay.lv2"
bench="$build/tools/lv2-bench/velmora-lv2-bench"
[ -f "$bundle/manifest.ttl" ] || { echo "no LV2 bundle in $bundle" >&2; exit 1; }
[ -x "$bench" ] || { echo "no host in $bench" >&2; exit 1; }

# The inputs, made once and reproducible (sox -R: a fixed seed): plucked notes every half
# second, different left and right, over pink noise 30 dB down, at -6 dBFS peak; 60 s to time,
# 10 s for callgrind, stereo and mono.
inputs=${WORK:-${TMPDIR:-/tmp}/peer-bench}
mkdir -p "$inputs"
if [ ! -f "$inputs/stereo-10s.wav" ]; then
  f=(-r 48000 -b 32 -e floating-point)
  (cd "$inputs" &&
    sox -R -n "${f[@]}" -c 2 tone.wav synth 0.5 pluck A3 pluck E4 synth 0.5 pluck C4 pluck A3 fade q 0.001 0.5 0.1 repeat 119 &&
    sox -R -n "${f[@]}" -c 2 noise.wav synth 60 pinknoise gain -n -30 &&
    sox -R -m tone.wav noise.wav "${f[@]}" stereo-60s.wav gain -n -6 trim 0 60 &&
    sox -R stereo-60s.wav "${f[@]}" mono-60s.wav remix 1,2 gain -n -6 &&
    sox -R stereo-60s.wav stereo-10s.wav trim 0 10 &&
    sox -R mono-60s.wav mono-10s.wav trim 0 10 &&
    rm -f tone.wav noise.wav)
fi

# Our bundle's folder (it holds no other) ahead of the system's. Not a link to the bundle: lilv
# passes over links when it lists a folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2:/usr/local/lib/lv2"

# name | URI | input (stereo or mono) | settings (SYMBOL=VALUE ...)
# base-*: pass-through plug-ins, the host's own cost. *-fb: each peer set to about 250 ms with
# feedback 0.8, like our defaults' echoes.
peers='
base-stereo    |http://gareus.org/oss/lv2/stereoroute            |stereo|routing=6
base-mono      |http://plugin.org.uk/swh-plugins/amp             |mono  |gain=0
calf-vintage   |http://calf.sourceforge.net/plugins/VintageDelay |stereo|
calf-vintage-fb|http://calf.sourceforge.net/plugins/VintageDelay |stereo|time_l=2 time_r=2 feedback=0.8
lsp-art-st-fb  |http://lsp-plug.in/plugins/lv2/art_delay_stereo  |stereo|on0=1 dadd0=0.25 fbe0=1 fbg0=0.8 fbadd0=0.25
zam-delay-fb   |urn:zamaudio:ZamDelay                            |mono  |time=250 feedb=0.8
mda-dub-fb     |http://drobilla.net/plugins/mda/DubDelay         |stereo|delay=0.21 feedback=0.8
mda-delay-fb   |http://drobilla.net/plugins/mda/Delay            |stereo|l_delay=0.6 r_delay=0.75 feedback=0.8
swh-lcr-fb     |http://plugin.org.uk/swh-plugins/lcrDelay        |stereo|ldel=250 cdel=250 rdel=250 feedback=80 wet=0.5
'

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }
field() { grep -o "$1=[^ ]*" <<< "$2" | tail -n 1 | cut -d= -f2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print "nan" }'; }
settings_args() { local kv; args=(); for kv in $1; do args+=(-c "${kv%%=*}" "${kv#*=}"); done; }

# loop_ir SECONDS_FILE BLOCK SETTINGS URI: callgrind instructions per frame of the processing loop.
loop_ir() {
  local file=$1 b=$2 out="$work/cg.$RANDOM"
  settings_args "$3"
  valgrind --tool=callgrind --dump-before=process_all --dump-after=process_all --callgrind-out-file="$out" \
    "$bench" -b "$b" "${args[@]}" -i "$file" "$4" </dev/null >/dev/null 2>&1 || { echo 0; return; }
  # The dumps split the profile: .1 start-up, .2 the loop, the file itself the tear-down.
  local ir
  ir=$(callgrind_annotate "$out.2" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  awk -v n="${ir:-0}" -v f="$(soxi -s "$file")" 'BEGIN { printf "%.0f", n / f }'
  rm -f "$out" "$out".*
}

# measure CASES: one row per case (name|uri|input|settings), ours last as "ours".
measure() {
  local cases=$1 r name u input s
  while IFS='|' read -r name u input s; do : > "$work/$name.runs"; done <<< "$cases"
  for ((r = 0; r < reps; r++)); do
    while IFS='|' read -r name u input s; do
      settings_args "$s"
      "$bench" -b "$block" "${args[@]}" -i "$inputs/$input-60s.wav" "$u" </dev/null >> "$work/$name.runs" 2>> "$work/$name.log" ||
        echo "failed" >> "$work/$name.runs"
    done <<< "$cases"
  done
  printf '| %-16s | %-6s | %-22s | %9s | %-12s | %s\n' plug-in input "CPU ns/frame med (min)" Ir/frame "out peak dB" settings
  while IFS='|' read -r name u input s; do
    local runs ns min ir=- peak
    runs=$(grep -c cpu_s= "$work/$name.runs" || true)
    if [ "$runs" != "$reps" ]; then
      printf '| %-16s | %-6s | failed: %s\n' "$name" "$input" "$(tail -n 1 "$work/$name.log" 2>/dev/null | cut -c1-60)"
      echo "$name|0|0" >> "$work/figures"
      continue
    fi
    ns=$(grep -o 'ns_per_frame=[^ ]*' "$work/$name.runs" | cut -d= -f2 | median)
    min=$(grep -o 'ns_per_frame=[^ ]*' "$work/$name.runs" | cut -d= -f2 | sort -g | head -n 1)
    [ "${CALLGRIND:-1}" = 1 ] && ir=$(loop_ir "$inputs/$input-10s.wav" "$block" "$s" "$u")
    peak=$(field out_peak_db "$(tail -n 1 "$work/$name.runs")")
    printf '| %-16s | %-6s | %10.1f (%7.1f) | %9s | %-12s | %s\n' "$name" "$input" "$ns" "$min" "$ir" "$peak" "${s:-defaults}"
    echo "$name|$ns|$ir" >> "$work/figures"
  done <<< "$cases"
}

# ratios: our ns and Ir over each peer's, from the rows measure just wrote.
ratios() {
  awk -F'|' '
    { name[NR] = $1; ns[$1] = $2; ir[$1] = $3 }
    END {
      for (i = 1; i <= NR; i++) {
        c = name[i]; if (c == "ours" || c ~ /^base-/) continue
        printf "  ours / %-16s ns %5.2f   Ir %5.2f\n", c, (ns[c] > 0 ? ns["ours"] / ns[c] : 0), (ir[c] > 0 ? ir["ours"] / ir[c] : 0)
      }
    }' "$work/figures"
  : > "$work/figures"
}

all_on='sat=1 satType=2 drive=1 agc=1 wob=1 duck=1 res=14 crazy=0.5 pingpong=1'
cases=$(while IFS='|' read -r name u input s; do
  if [ -n "$(trim "$name")" ]; then echo "$(trim "$name")|$(trim "$u")|$(trim "$input")|$(trim "$s")"; fi
done <<< "$peers")
: > "$work/figures"

echo "== defaults beside the peers (block $block, $reps runs each)"
measure "$cases
ours|$uri|stereo|"
ratios
echo
echo "== everything on beside Calf Vintage Delay"
measure "$(grep -E '^(base-stereo|calf-vintage)\|' <<< "$cases")
ours|$uri|stereo|$all_on"
ratios

# Small against large blocks: our instructions per frame of the processing loop.
echo
echo "== block size: our callgrind Ir per frame of the processing loop"
for s in "" "$all_on"; do
  ir32=$(loop_ir "$inputs/stereo-10s.wav" 32 "$s" "$uri")
  ir512=$(loop_ir "$inputs/stereo-10s.wav" 512 "$s" "$uri")
  echo "${s:-defaults}: block 32: $ir32 Ir/frame; block 512: $ir512 Ir/frame; ratio 32/512 = $(awk -v a="$ir32" -v b="$ir512" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
done
