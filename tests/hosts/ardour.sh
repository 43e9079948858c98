#!/usr/bin/env bash
# The built LV2 and VST3 in a real DAW: Ardour 7, headless (ardour7-lua on the Dummy backend). A
# session gets two tracks, each a click one second in, into the LV2 on one and the VST3 on the
# other. The host must hold the plug-in's defaults right after insertion (an LV2 host that shows 0
# or the minimum is the fault this catches), see a change made in the host, get it back from an
# LV2 user preset, keep the values over a save and reload, and the exported mix must carry the
# echoes the changed parameters ask for.
#   tests/hosts/ardour.sh <artefacts folder> <contract/parameters.json> <LV2 URI>
set -euo pipefail
artefacts=$(cd "$1" && pwd)
parameters=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
source "$here/missing.sh"
needs ardour7-lua gdb python3 "$scanner" -- ardour gdb python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A private Ardour configuration: the Dummy backend shown, our click processor, a fresh plug-in
# cache; only the plug-ins built here are on the plug-in paths.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$work/home"
cat > "$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
EOF
cp "$here/ardour-click.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
# User presets go to the home folder (~/.lv2, ~/.vst3): a private one too.
export HOME="$work/home" LV2_PATH="$artefacts/LV2" VST3_PATH="$artefacts/VST3"
export VELMORA_SESSION="$work/session" VELMORA_EXPORT="$work/export"
mkdir -p "$VELMORA_EXPORT"

# Ardour finds VST3 plug-ins through the cache its scanner writes.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f -q "$VST3_PATH/Velmora Delay.vst3" > "$work/scan.log" 2>&1 \
  || { echo "the VST3 scanner failed:"; cat "$work/scan.log"; exit 1; }
VELMORA_VST3_ID=$(grep -rhoE 'VST3Info uid="[0-9A-F]+"' "$XDG_CACHE_HOME" | head -n 1 | cut -d'"' -f2 || true)
[ -n "$VELMORA_VST3_ID" ] || { echo "the VST3 scanner wrote no plug-in id"; cat "$work/scan.log"; exit 1; }
export VELMORA_VST3_ID VELMORA_LV2_URI="$3"

# Ardour 7.3's headless export corrupts its own heap now and then, with any plug-in or none. The
# process then aborts with one of glibc's heap messages or dies of SIGSEGV in free(), and once (in
# CI) it stopped making progress. Measured beside two busy loops, 167 exports of this session:
# 37 died, 24 of them after "done export" and 13 during the export (3 of those of SIGSEGV); every
# dying thread was in the export's teardown (ExportGraphBuilder::reset in the process thread, the
# export profile's destructors on the script's thread), none had a frame of the plug-in, and
# valgrind's memcheck on the same export finds no invalid read or write by anybody. So every step
# runs under gdb, which prints where each thread was when the process died or when the step's time
# ran out: a death with a frame of the plug-in in the dying thread, a stall with one of Ardour's
# threads inside the plug-in, or a second stall fails the check at once; a death inside Ardour
# alone, or a first stall, is shown and the step run again.
# Of gdb's stacks on stdin, those of Ardour's own threads (not started by the plug-in's JUCE) that
# are inside the plug-in: a stall with one of them is the plug-in holding the host up.
host_threads_in_plugin() {
  awk -v lib="$artefacts" 'BEGIN { RS = "" } /^Thread/ && index($0, lib) && !index($0, "juce::Thread::threadEntryPoint")'
}
run_step() {
  local step=$1 attempt log status pid group stalls=0
  for attempt in 1 2 3 4 5 6; do
    log="$work/$step.log"
    [ "$step" = create ] && rm -rf "$VELMORA_SESSION"
    # Unloaded a step takes a few seconds (about ten under gdb on a busy machine).
    status=0
    VELMORA_STEP=$step timeout -s INT -k 30 120 gdb -q -nx -batch \
      -ex "set pagination off" -ex "handle all nostop noprint pass" \
      -ex "handle SIGSEGV SIGABRT SIGBUS SIGILL SIGFPE stop print" \
      -ex run -ex "echo == stopped thread\n" -ex "bt 40" -ex "echo == every thread\n" -ex "thread apply all bt 30" \
      --args /bin/sh "$(command -v ardour7-lua)" "$here/ardour-session.lua" > "$log" 2>&1 < /dev/null &
    pid=$!
    wait "$pid" || status=$?
    # Nothing of the step outlives it: timeout runs gdb in a process group of its own, and gdb
    # runs Ardour in another (whose number is Ardour's process id, printed by gdb).
    for group in "$pid" $(grep -oE '^process [0-9]+ is executing' "$log" | cut -d' ' -f2 | sort -u); do
      kill -KILL -- "-$group" 2> /dev/null || true
    done
    if grep -qx "done $step" "$log"; then
      grep -vE '^\[(New|Thread .* exited)' "$log" >> "$work/all.log"
      return 0
    fi
    if grep -qE "received signal SIG(SEGV|ABRT|BUS|ILL|FPE)" "$log"; then
      local stopped
      stopped=$(sed -n '/^== stopped thread$/,/^== every thread$/p' "$log")
      if grep -qF "$artefacts" <<< "$stopped"; then
        echo "step '$step': Ardour died inside the plug-in:"
        grep -m1 "received signal" "$log"; echo "$stopped"
        exit 1
      fi
      echo "Ardour died inside itself during '$step' (attempt $attempt), running it again; its thread:"
      grep -m1 "received signal" "$log"; grep -m 16 '^#' <<< "$stopped"
      continue
    fi
    if [ "$status" -eq 124 ]; then
      local threads held
      stalls=$((stalls + 1))
      threads=$(sed -n '/^== every thread$/,$p' "$log" | grep -E '^(#|Thread|$)')
      held=$(host_threads_in_plugin <<< "$threads")
      if [ -n "$held" ]; then
        echo "step '$step' stalled with Ardour's threads inside the plug-in:"
        echo "$held"
        exit 1
      fi
      echo "step '$step' did not finish within 120 s (attempt $attempt); every thread:"
      echo "$threads"
      [ "$stalls" -lt 2 ] && continue
      echo "step '$step' stalled twice"
      exit 1
    fi
    echo "step '$step' failed:"
    grep -vE "Ignored format|^\[(New|Thread .* exited)" "$log" | tail -n 30
    exit 1
  done
  echo "step '$step' died inside Ardour $attempt times in a row"
  exit 1
}

run_step create
run_step export
run_step reload

python3 - "$parameters" "$work/all.log" "$VELMORA_EXPORT/mix.wav" <<'EOF'
import json, math, struct, sys, wave

parameters = json.load(open(sys.argv[1]))["parameters"]
failures = []

# name -> value as the host holds it, per track and moment
held = {}
for line in open(sys.argv[2], encoding="utf-8", errors="replace"):
    if line.startswith("control "):
        head, value = line.rstrip("\n").split("\t")
        _, track, when, name = head.split(" ", 3)
        held.setdefault((track, when), {})[name] = float(value)

def as_held(track, p, value):
    """LV2 hosts hold a parameter's own value; VST3 hosts hold every value normalised."""
    if track == "lv2":
        return value
    if p["type"] == "choice":
        return value / (len(p["choices"]) - 1)
    if p["type"] == "bool":
        return value
    position = (value - p["min"]) / (p["max"] - p["min"])
    if "centre" in p:
        position **= math.log(0.5) / math.log((p["centre"] - p["min"]) / (p["max"] - p["min"]))
    return position

# Right after insertion both formats hold the plug-in's defaults; after the change, after loading
# a preset of it over another value (LV2), and after the reload: the changed division and every
# other default.
changed_division = {"lv2": 5, "vst3": 6}
for track in ("lv2", "vst3"):
    for when in ("inserted", "changed", "preset", "reloaded") if track == "lv2" else ("inserted", "changed", "reloaded"):
        controls = held.get((track, when))
        if not controls:
            failures.append(f"{track}: no controls printed when {when}")
            continue
        for p in parameters:
            if p["name"] not in controls:
                failures.append(f"{track} {when}: the host has no control '{p['name']}'")
                continue
            plain = float(p["default"])
            if when != "inserted" and p["id"] == "div":
                plain = changed_division[track]
            expected = as_held(track, p, plain)
            span = p.get("max", 1) - p.get("min", 0) if track == "lv2" else 1.0
            if abs(controls[p["name"]] - expected) > 1e-6 * max(1.0, span):
                failures.append(f"{track} {when}: {p['name']} holds {controls[p['name']]}, expected {expected}")

# The export: both tracks click at 1 s into the plug-in's echo; the division set in the host
# (1/4 on the LV2 = 500 ms, 1/4D on the VST3 = 750 ms at the session's 120 BPM) places the first
# echo, and nothing sits where the default division (1/8, 250 ms) would have put it.
w = wave.open(sys.argv[3])
rate, channels, width, frames = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
raw = w.readframes(frames)
assert width == 2, f"16-bit WAV expected, got {width * 8}-bit"
samples = struct.unpack("<%dh" % (frames * channels), raw)
level = [max(abs(samples[i * channels + c]) for c in range(channels)) / 32768.0 for i in range(frames)]
def peak(at, half=0.004):
    lo, hi = int((at - half) * rate), int((at + half) * rate)
    return max(level[max(lo, 0):min(hi, frames)] or [0.0])
print(f"export: {frames / rate:.2f} s; peaks at 1.00 s {peak(1.0):.3f}, 1.25 s {peak(1.25):.4f}, "
      f"1.50 s {peak(1.5):.3f}, 1.75 s {peak(1.75):.3f}")
if peak(1.0) < 0.3: failures.append("the click is missing from the export")
if peak(1.5) < 0.02: failures.append("no LV2 echo 500 ms after the click (Division 1/4)")
if peak(1.75) < 0.02: failures.append("no VST3 echo 750 ms after the click (Division 1/4D)")
if peak(1.25) > 0.005: failures.append("an echo at 250 ms: the default division still plays")
if peak(0.5, 0.45) > 0.001: failures.append("sound before the click")

for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("Ardour holds the plug-in's values in both formats, keeps them over a reload, and the export echoes as set")
EOF
