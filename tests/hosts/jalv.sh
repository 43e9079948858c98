#!/usr/bin/env bash
# The built LV2 in jalv, a host that is not ours, on a JACK server with the dummy driver (no sound
# card needed): a click goes in, the recorded output holds the click and, with the plug-in's
# defaults (250 ms, ping-pong), the first echo 250 ms later in the left channel only, then the
# second in the right one at 500 ms.
set -euo pipefail
lv2dir=$(cd "$1/LV2" && pwd)
uri="https://velmora.example/plugins/velmora-delay"
for tool in jackd jalv jack_metro jack_rec jack_connect jack_lsp python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (jackd2, jalv)"; exit 77; }
done

work=$(mktemp -d)
server="velmora-e2e-$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

jackd -n "$server" -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jackd (dummy driver) did not start:"; cat "$work/jackd.log"; exit 1; }

# jalv reads commands from its standard input and ends at its end: keep it open.
mkfifo "$work/commands"
exec 3<>"$work/commands"
LV2_PATH="$lv2dir" jalv -x -n velmora "$uri" <&3 > "$work/jalv.log" 2>&1 &
pids+=($!)
# Here-strings rather than `jack_lsp | grep -q`: under pipefail a writer cut off by grep's early
# exit would fail a check that passed.
for _ in $(seq 100); do grep -q '^velmora:audio_out_2$' <<< "$(jack_lsp 2>/dev/null)" && break; sleep 0.1; done
grep -q '^velmora:audio_out_2$' <<< "$(jack_lsp 2>/dev/null)" || { echo "jalv did not load the plug-in:"; cat "$work/jalv.log"; exit 1; }

# One 4 ms click every three seconds.
jack_metro -n click -b 20 -f 1000 -A 0.8 -D 4 > "$work/metro.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^click:' <<< "$(jack_lsp 2>/dev/null)" && break; sleep 0.1; done
click=$(grep -m1 '^click:' <<< "$(jack_lsp)")
jack_connect "$click" velmora:audio_in_1
jack_connect "$click" velmora:audio_in_2

(cd "$work" && timeout 20 jack_rec -f out.wav -d 4 -b 16 "$click" velmora:audio_out_1 velmora:audio_out_2 > rec.log 2>&1) ||
  { echo "recording failed:"; cat "$work/rec.log"; exit 1; }

python3 - "$work/out.wav" <<'EOF'
import struct, sys, wave
w = wave.open(sys.argv[1])
rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
data = struct.unpack('<%dh' % (n * ch), w.readframes(n))
col = lambda c: [abs(data[i * ch + c]) / 32768.0 for i in range(n)]
click, left, right = col(0), col(1), col(2)
onset = next((i for i, x in enumerate(click) if x > 0.1), None)
if onset is None or onset + rate > n:
    sys.exit("no whole click in the recording")
def peak(sig, ms_from, ms_to):
    return max(sig[onset + int(ms_from * rate / 1000):onset + int(ms_to * rate / 1000)])
checks = [
    ("dry click, left", peak(left, 0, 10) > 0.3),
    ("dry click, right", peak(right, 0, 10) > 0.3),
    ("silence before the first echo", max(peak(left, 20, 240), peak(right, 20, 240)) < 0.01),
    ("first echo at 250 ms, left", peak(left, 245, 260) > 0.1),
    ("first echo in the left channel only", peak(right, 245, 260) < 0.01),
    ("second echo at 500 ms, right", peak(right, 495, 510) > 0.05),
]
failed = [name for name, ok in checks if not ok]
if failed:
    sys.exit("jalv output wrong: " + ", ".join(failed))
EOF
