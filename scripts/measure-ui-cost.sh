#!/usr/bin/env bash
# What the editor costs in a host that is not ours, beside two peers' own editors measured the same
# way in the same run: each LV2 in jalv.gtk3 with its own interface, and with jalv.gtk3's generic
# controls (-g, no plug-in interface) for the same plug-in. The peers are the Debian builds of two
# delays with X11 editors of their own (lsp-plugins-lv2's artistic delay, zam-plugins' ZamDelay,
# installed when missing); on a busy machine the ratio between us and them holds where the raw
# figures drift.
#
#   scripts/measure-ui-cost.sh [--quick] [--paths] [--profile] [SECONDS] [BUILD_DIR]
#       (defaults: 15 s windows, 5 s with --quick; build/)
#
# Every host process runs the same schedule, untouched and silent from its start:
#  - open: from starting jalv.gtk3 to its window on screen, read back from the X server every
#    50 ms: the moment 85 % of the screen that the window changed shows what it shows 8 s after the
#    start (a window mapped blank does not count; the editor's animations stay under the 15 %);
#  - at rest: 32 s after the start (our page rests after 30 s untouched and silent), CPU over a
#    window of SECONDS;
#  - idle with the animations running: the pointer moved over the window (which wakes our page),
#    and again every 10 s, CPU over SECONDS;
#  - playing: pink noise from x42's test signal generator (run by a second, console jalv that is
#    not counted) into the plug-in's inputs, CPU over SECONDS; then memory.
# CPU is that of jalv.gtk3 and every process it starts (for us: the velmora-webview helper and
# WebKit's web and network processes), from /proc/<pid>/stat ticks, as % of one core; memory is
# the proportional set size (PSS) of that tree and, run as root, each physical page the tree maps
# counted once (PSS shares a page out with every process outside the tree that maps it, so it drops
# while other programs run WebKit; the page count does not). The table gives what each editor adds
# over its own generic controls. For our editor it also gives the web view's repaints and the area
# they cover (VELMORA_WEBVIEW_PAINT_STATS: figures a loaded machine does not inflate), and then its
# open and reopen times in a host process of our own (bench/velmora-ui-cpu --opens).
#
# --paths measures our editor alone, in the two ways WebKit can draw it where OpenGL runs in
# software (as under Xvfb): the software path (no accelerated compositing) and accelerated
# compositing with Skia's CPU rasteriser (VELMORA_WEBVIEW_ACCELERATION=on,
# WEBKIT_SKIA_ENABLE_CPU_RENDERING=1; WebKit propagates damage by default), interleaved twice, and
# prints how far the pictures of each pair differ. Every run keeps a picture of the screen at rest
# and playing for each host process in BUILD_DIR/ui-cost/ (look at them: a figure of an editor that
# was not on screen is no figure).
#
# --profile samples our editor's processes with perf over each window and prints where their time
# goes by process and library (perf's own sampling then adds a little to the CPU figures).
#
# Runs headless: Xvfb on a display of its own, JACK's dummy driver without realtime scheduling.
# The load average is printed with every run: CPU ticks of the measured processes hardly grow with
# the machine's load, open times do.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0 paths=0 profile=0
while [ $# -gt 0 ] && [[ $1 == --* ]]; do
  case $1 in
    --quick) quick=1 ;;
    --paths) paths=1 ;;
    --profile) profile=1 ;;
    *) echo "usage: $0 [--quick] [--paths] [--profile] [SECONDS] [BUILD_DIR]"; exit 2 ;;
  esac
  shift
done
seconds=${1:-$((quick ? 5 : 15))}
build=$(realpath -m "${2:-$root/build}")
uri="https://velmora.example/plugins/velmora-delay"
tools="jack_disconnect xdotool import compare"
[ "$profile" = 1 ] && tools="$tools perf"
source "$root/scripts/jalv-session.sh"

# The peers, by LV2 URI (Debian packages lsp-plugins-lv2 and zam-plugins).
declare -A peer_uri=([lsp]="http://lsp-plug.in/plugins/lv2/art_delay_stereo" [zam]="urn:zamaudio:ZamDelay")
declare -A subject_name=([ours]="Velmora Delay" [lsp]="LSP Artistic Delay" [zam]="ZamDelay")
if [ "$paths" = 0 ]; then
  need=()
  for package in lsp-plugins-lv2 zam-plugins; do dpkg -s "$package" >/dev/null 2>&1 || need+=("$package"); done
  if [ ${#need[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y "${need[@]}" >/dev/null
  fi
  for peer in "${!peer_uri[@]}"; do
    LV2_PATH=/usr/lib/lv2 lv2info "${peer_uri[$peer]}" >/dev/null 2>&1 || { echo "lilv finds no ${subject_name[$peer]}"; exit 1; }
  done
fi

# One run at a time: two would measure each other.
exec 4>"${TMPDIR:-/tmp}/velmora-ui-cost.lock"
flock -w 300 4 || { echo "another run held the lock for 300 s"; exit 1; }
server="velmora-ui-cost-$$"

export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share" XDG_CACHE_HOME="$work/.cache"
# An update check recorded just now: the editor asks no server while it is measured.
mkdir -p "$XDG_CONFIG_HOME/Velmora Delay"
echo "<updates lastCheck=\"$(date +%s)000\"/>" > "$XDG_CONFIG_HOME/Velmora Delay/updates.xml"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export LV2_PATH="$lv2dir:/usr/lib/lv2"
jack() { timeout -k 2 10 "$@"; }
ports() { jack jack_lsp "$@" 2>/dev/null || true; }
await() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < end)) || return 1; sleep 0.1; done
}
server_up() { jack jack_lsp >/dev/null 2>&1; }
has_port() { grep -q "$1" <<< "$(ports)"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# A display of our own: Xvfb picks a free number and writes it to the descriptor it is given. It
# never resets (tests/virtual-display.sh says why).
Xvfb -displayfd 5 -noreset -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" > "$work/xvfb.log" 2>&1 4>&- &
xvfb=$!
await 10 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 4>&- &
jackd=$!
await 10 server_up || { echo "jackd (dummy driver) did not start"; exit 1; }

mkfifo "$work/noise-in"
exec 3<>"$work/noise-in"
jalv -x -n noise -c mode=4 "$noise_uri" <&3 > "$work/noise.log" 2>&1 4>&- &
noise=$!
await 20 has_port '^noise:out' || { echo "the noise generator did not start"; exit 1; }

# The CPU (utime + stime ticks) and memory of a process and everything it started.
cat > "$work/tree.py" <<'EOF'
import os, sys, time

def children():
    kids = {}
    for d in os.listdir('/proc'):
        if d.isdigit():
            try:
                stat = open('/proc/%s/stat' % d).read()
            except OSError:
                continue
            ppid = int(stat.rsplit(')', 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(d))
    return kids

def tree(root):
    kids, out, todo = children(), [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out

def ticks(pid, task=None):
    try:
        path = '/proc/%d/stat' % pid if task is None else '/proc/%d/task/%d/stat' % (pid, task)
        f = open(path).read().rsplit(')', 1)[1].split()
        return int(f[11]) + int(f[12])
    except OSError:
        return 0

def threads(pid):
    out = {}
    try:
        for t in os.listdir('/proc/%d/task' % pid):
            try:
                out[(pid, int(t))] = open('/proc/%d/task/%s/comm' % (pid, t)).read().strip()
            except OSError:
                pass
    except OSError:
        pass
    return out

def name(pid):
    try:
        return open('/proc/%d/comm' % pid).read().strip()
    except OSError:
        return '?'

def pss_kb(pid):
    try:
        for line in open('/proc/%d/smaps_rollup' % pid):
            if line.startswith('Pss:'):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

mode, root = sys.argv[1], int(sys.argv[2])
if mode == 'cpu':
    seconds = float(sys.argv[3])
    pids = tree(root)
    t0 = {p: ticks(p) for p in pids}
    tasks0 = {k: ticks(*k) for p in pids for k in threads(p)}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    hz = os.sysconf('SC_CLK_TCK')
    pct = lambda t: 100.0 * t / hz / elapsed
    per, per_thread = {}, {}
    for p in tree(root):
        per.setdefault(name(p), 0)
        per[name(p)] += ticks(p) - t0.get(p, 0)
        # Threads by process and thread name (a pool's threads share one): where the time goes.
        for k, thread in threads(p).items():
            key = '%s/%s' % (name(p), thread)
            per_thread[key] = per_thread.get(key, 0) + ticks(*k) - tasks0.get(k, 0)
    total = sum(per.values())
    detail = ', '.join('%s %.1f' % (n, pct(t)) for n, t in sorted(per.items()))
    busiest = sorted(per_thread.items(), key=lambda kv: -kv[1])[:6]
    detail += '; busiest threads: ' + ', '.join('%s %.1f' % (n, pct(t)) for n, t in busiest if t > 0)
    print('%.1f\t%s' % (pct(total), detail))
elif mode == 'pss':
    per = {}
    for p in tree(root):
        per[name(p)] = per.get(name(p), 0) + pss_kb(p)
    detail = ', '.join('%s %.0f' % (n, kb / 1024.0) for n, kb in sorted(per.items()))
    print('%.0f\t%s' % (sum(per.values()) / 1024.0, detail))
elif mode == 'pages':
    # Each physical page the tree maps, counted once however many of its processes map it, and
    # in full however many processes outside it do. Unlike PSS, this does not move when other
    # programs on the machine map the same libraries (another WebKit, another helper). Reading
    # page frame numbers needs root; without them, prints nothing.
    import struct
    seen, kinds = set(), {'libraries': 0, 'anonymous': 0, 'shared memory': 0}
    for p in tree(root):
        try:
            ranges, current = [], None
            for line in open('/proc/%d/smaps' % p):
                f = line.split()
                if len(f) >= 5 and '-' in f[0] and not f[0].endswith(':'):
                    start, end = (int(x, 16) for x in f[0].split('-'))
                    path = f[5] if len(f) > 5 else ''
                    kind = ('shared memory' if path.startswith(('/dev/shm', '/SYSV', '/memfd:'))
                            else 'libraries' if path.startswith('/') else 'anonymous')
                    current = (start, end, kind)
                elif f and f[0] == 'Rss:' and int(f[1]) > 0:
                    ranges.append(current)
            pagemap = open('/proc/%d/pagemap' % p, 'rb')
            for start, end, kind in ranges:
                pagemap.seek(start // 4096 * 8)
                for (entry,) in struct.iter_unpack('Q', pagemap.read((end - start) // 4096 * 8)):
                    frame = entry & ((1 << 55) - 1)
                    if entry >> 63 and frame and frame not in seen:
                        seen.add(frame)
                        kinds[kind] += 1
        except OSError:
            pass
    if seen:
        mb = lambda pages: pages * 4096 / 1048576.0
        print('%.0f\t%s' % (mb(len(seen)), '\t'.join('%.0f' % mb(kinds[k]) for k in sorted(kinds))))
elif mode == 'names':
    print(' '.join(sorted(name(p) for p in tree(root))))
elif mode == 'pids':
    print(','.join(str(p) for p in tree(root)))
EOF

# When a window first shows what it will show: samples the screen (every 8th pixel of every 8th
# row, a row per request, so that reading it back costs the X server little) every 50 ms for
# 8 s from the moment it prints "ready", then prints the seconds from START (the epoch time the
# caller wrote to the file named second, once it started the host) until 85 % of the sampled
# pixels that differ between the first sample and the last show their last value (per channel
# within 40). A window mapped blank, or a page that has painted its background alone, is not there.
cat > "$work/onscreen.py" <<'EOF'
import ctypes, sys, time

class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_ubyte)),
                ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int)]

x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit('no display')
rootw = x.XDefaultRootWindow(display)
width, height, step = x.XDisplayWidth(display, 0), x.XDisplayHeight(display, 0), 8

def sample():
    rows = []
    for y in range(0, height, step):
        image = x.XGetImage(display, rootw, 0, y, width, 1, 0xffffffff, 2)  # ZPixmap
        raw = ctypes.string_at(image.contents.data, width * 4)
        x.XDestroyImage(image)
        rows.append(raw[0::4 * step] + raw[1::4 * step] + raw[2::4 * step])
    return b''.join(rows)

start_file, duration = sys.argv[1], float(sys.argv[2])
first = sample()
print('ready', flush=True)
samples = []
end = time.time() + duration
while time.time() < end:
    samples.append((time.time(), sample()))
    time.sleep(0.05)
last = samples[-1][1]
changed = [i for i in range(len(first)) if abs(first[i] - last[i]) > 40]
start = float(open(start_file).read())
if len(changed) < 100:
    print('-1')
    sys.exit()
for t, s in samples:
    if sum(abs(s[i] - last[i]) <= 40 for i in changed) >= 0.85 * len(changed):
        print('%.2f' % (t - start))
        break
EOF

# The audio inputs of a JACK client.
inputs_of() {
  ports -p -t "$1:" | awk -v c="$1:" 'index($0, c) == 1 { port = $0; next }
    /properties:.*input/ { input = 1; next } /audio/ { if (input) print port; input = 0 }'
}
connect_noise() { local p; for p in $(inputs_of "$client"); do jack jack_connect noise:out "$p"; done; }
disconnect_noise() { local p; for p in $(inputs_of "$client"); do jack jack_disconnect noise:out "$p" 2>/dev/null || true; done; }
page_up() { grep -q WebKitWebProc <<< "$(python3 "$work/tree.py" names "$host")"; }
# Moves the pointer over the host's window (our page wakes on any motion), one pixel the other
# way each time.
# The point is on the page's margin, beside the panel: over no control, so no tooltip or hover
# look comes up. Before each host starts, the pointer is parked off every window.
nudge=0
move_pointer() {
  nudge=$((1 - nudge))
  xdotool mousemove $((10 + nudge)) 500 2>/dev/null || true
}
park_pointer() { xdotool mousemove 1270 1010 2>/dev/null || true; }

# The helper's repaint totals ("<seconds> <repaints> <pixels>", VELMORA_WEBVIEW_PAINT_STATS);
# rates between two readings. Unlike CPU ticks, they do not grow when the machine is loaded.
paint_stats="$work/paint-stats"
paint_now() { cat "$paint_stats" 2>/dev/null || echo "0 0 0"; }
paint_rate() {
  python3 - "$1" "$2" <<'EOF'
import sys
t0, d0, p0 = map(float, sys.argv[1].split())
t1, d1, p1 = map(float, sys.argv[2].split())
dt = t1 - t0
print('%.1f repaints/s, %.0f kpx/s' % ((d1 - d0) / dt, (p1 - p0) / dt / 1000) if dt > 0 else 'no repaint figures')
EOF
}

pictures="$build/ui-cost"
rm -rf "$pictures"
mkdir -p "$pictures"
picture() { import -window root "$pictures/$1.png" 2>/dev/null || true; }

declare -A rest idle playing pss pages open loads paint_rest paint_idle paint_playing
# cpu_window LABEL STATE: the host tree's CPU over a window; with --profile, perf samples our
# editor's processes over the same window.
cpu_window() {
  local sampler=""
  if [ "$profile" = 1 ] && [ "$our_editor" = 1 ]; then
    perf record -q -F 199 -o "$work/$1-$2.perf" -p "$(python3 "$work/tree.py" pids "$host")" -- sleep "$seconds" \
      > /dev/null 2>&1 4>&- &
    sampler=$!
  fi
  python3 "$work/tree.py" cpu "$host" "$seconds"
  [ -z "$sampler" ] || wait "$sampler" || true
}
# Where the sampled time went, by process and library, for each window of an editor run.
profile_of() {
  local state
  for state in rest idle playing; do
    [ -s "$work/$1-$state.perf" ] || continue
    echo "  $1, $state:"
    perf report -i "$work/$1-$state.perf" --stdio --sort comm,dso --percent-limit 3 2>/dev/null |
      grep -v -e '^#' -e '^$' | head -n 12 | sed 's/^ */    /'
  done
}
# measure LABEL URI ENV... -- JALV-OPTIONS...: one host process on the schedule above.
measure() {
  local label=$1 plugin=$2 before started watcher envs=()
  shift 2
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  client=$label
  our_editor=0
  [ "$plugin" = "$uri" ] && [[ " $* " != *" -g "* ]] && our_editor=1
  loads[$label]=$(load)
  rm -f "$paint_stats" "$work/started"
  park_pointer
  mkfifo "$work/$label-in"
  exec 6<>"$work/$label-in"
  python3 "$work/onscreen.py" "$work/started" 8 > "$work/$label-open" 4>&- &
  watcher=$!
  await 10 grep -q ready "$work/$label-open" || { echo "could not read the screen back"; exit 1; }
  date +%s.%N > "$work/started"
  env "${envs[@]}" VELMORA_WEBVIEW_PAINT_STATS="$paint_stats" \
    jalv.gtk3 -x -n "$client" "$@" "$plugin" <&6 > "$work/$label.log" 2>&1 4>&- &
  host=$!
  started=$SECONDS
  await 30 has_port "^$client:" || { echo "jalv.gtk3 did not load $plugin"; cat "$work/$label.log"; exit 1; }
  wait "$watcher" || true
  open[$label]=$(tail -n 1 "$work/$label-open")
  disconnect_noise

  # At rest: untouched and silent since the start.
  sleep $((started + 32 - SECONDS > 0 ? started + 32 - SECONDS : 0))
  before=$(paint_now)
  rest[$label]=$(cpu_window "$label" rest)
  paint_rest[$label]=$(paint_rate "$before" "$(paint_now)")
  picture "$label-rest"

  # The animations running: the pointer over the window now and every 10 s.
  move_pointer
  sleep 1
  before=$(paint_now)
  (while sleep 10; do move_pointer; done) 4>&- &
  local mover=$!
  idle[$label]=$(cpu_window "$label" idle)
  paint_idle[$label]=$(paint_rate "$before" "$(paint_now)")

  connect_noise
  sleep 1
  before=$(paint_now)
  playing[$label]=$(cpu_window "$label" playing)
  paint_playing[$label]=$(paint_rate "$before" "$(paint_now)")
  picture "$label-playing"
  stop "$mover"
  pss[$label]=$(python3 "$work/tree.py" pss "$host")
  pages[$label]=$(python3 "$work/tree.py" pages "$host")
  disconnect_noise
  stop "$host"
  host=""
  exec 6>&-
  echo "  measured $label (load average $(load) at its end, ${loads[$label]} at its start)"
}

first() { echo "${1%%$'\t'*}"; }
# The memory figure the targets use: pages counted once where they can be read (root), else PSS.
memory() { if [ -n "${pages[$1]}" ]; then first "${pages[$1]}"; else first "${pss[$1]}"; fi; }
row() { printf '%-44s %9s %9s %10s %8s %10s %8s\n' "$@"; }
header() { row "" "at rest %" "idle %" "playing %" "PSS MB" "memory MB" "open s"; }
row_of() { row "$2" "$(first "${rest[$1]}")" "$(first "${idle[$1]}")" "$(first "${playing[$1]}")" "$(first "${pss[$1]}")" "$(memory "$1")" "${open[$1]}"; }
# added GENERIC EDITOR: what the editor adds, one figure per column, tab-separated.
added() {
  python3 - "$(first "${rest[$2]}")" "$(first "${rest[$1]}")" "$(first "${idle[$2]}")" "$(first "${idle[$1]}")" \
    "$(first "${playing[$2]}")" "$(first "${playing[$1]}")" "$(first "${pss[$2]}")" "$(first "${pss[$1]}")" \
    "$(memory "$2")" "$(memory "$1")" "${open[$2]}" "${open[$1]}" <<'EOF'
import sys
v = [float(a) for a in sys.argv[1:]]
d = [v[i] - v[i + 1] for i in range(0, 12, 2)]
print('\t'.join(['%.1f' % x for x in d[:3]] + ['%.0f' % x for x in d[3:5]] + ['%.2f' % d[5]]))
EOF
}
row_added() { local a; IFS=$'\t' read -r -a a <<< "$(added "$1" "$2")"; row "  $3" "${a[@]}"; }
details() {
  local label
  for label in "$@"; do
    echo "  $label: at rest: ${rest[$label]#*$'\t'}"
    echo "  $label: idle: ${idle[$label]#*$'\t'}"
    echo "  $label: playing: ${playing[$label]#*$'\t'}"
    echo "  $label: PSS: ${pss[$label]#*$'\t'}"
    [ -n "${pages[$label]}" ] && echo "  $label: pages counted once (total, anonymous, libraries, shared memory): ${pages[$label]//$'\t'/, }"
  done
  return 0
}
repaints() {
  local label
  echo "the web view's repaints (the work its CPU follows in software rendering):"
  for label in "$@"; do
    echo "  $label: at rest ${paint_rest[$label]}; idle ${paint_idle[$label]}; playing ${paint_playing[$label]}"
  done
}

echo "== jalv.gtk3 under Xvfb $DISPLAY, JACK dummy driver at 48 kHz / 512 frames, ${seconds} s windows,"
echo "   $(nproc) cores, load average at the start $(load)"
echo "   (CPU ticks of the measured processes alone: others' work slows them down but hardly inflates"
echo "    them; open times drift with the load)"

if [ "$paths" = 1 ]; then
  software=(VELMORA_WEBVIEW_ACCELERATION=off)
  composited=(VELMORA_WEBVIEW_ACCELERATION=on WEBKIT_SKIA_ENABLE_CPU_RENDERING=1)
  measure generic "$uri" -- -g
  measure software1 "$uri" "${software[@]}" --
  measure composited1 "$uri" "${composited[@]}" --
  measure software2 "$uri" "${software[@]}" --
  measure composited2 "$uri" "${composited[@]}" --
  header
  row_of generic "generic controls"
  for label in software1 composited1 software2 composited2; do
    row_of "$label" "editor, $label"
    row_added generic "$label" "added"
  done
  repaints software1 composited1 software2 composited2
  echo "per process, CPU % and memory MB:"
  details generic software1 composited1 software2 composited2
  if [ "$profile" = 1 ]; then
    echo "where the time goes (perf: share of the samples, by process and library):"
    for label in software1 composited1 software2 composited2; do profile_of "$label"; done
  fi
  echo "pictures in $pictures; pixels that differ (of $((1280 * 1024)), fuzz 10 %):"
  for state in rest playing; do
    for pair in "software1 composited1" "software1 software2" "composited1 composited2" "software2 composited2"; do
      set -- $pair
      differ=$(compare -metric AE -fuzz 10% "$pictures/$1-$state.png" "$pictures/$2-$state.png" null: 2>&1 || true)
      echo "  $state: $1 vs $2: $differ"
    done
  done
  for path in software composited; do
    echo "== open times in a host process of our own, $path (bench/velmora-ui-cpu --opens)"
    [ $path = software ] && env "${software[@]}" "$build/bench/velmora-ui-cpu" --opens
    [ $path = composited ] && env "${composited[@]}" "$build/bench/velmora-ui-cpu" --opens
  done
  echo "== load average at the end $(load)"
  exit 0
fi

measure ours-generic "$uri" -- -g
measure ours "$uri" --
for peer in lsp zam; do
  measure "$peer-generic" "${peer_uri[$peer]}" -- -g
  measure "$peer" "${peer_uri[$peer]}" --
done

echo "== the editor's open time in a host process of our own (bench/velmora-ui-cpu --opens)"
opens=$("$build/bench/velmora-ui-cpu" --opens)
echo "$opens"
echo "== load average at the end $(load)"

header
for subject in ours lsp zam; do
  row_of "$subject-generic" "${subject_name[$subject]}, generic controls"
  row_of "$subject" "${subject_name[$subject]}, its own editor"
  row_added "$subject-generic" "$subject" "added by the editor"
done

# Ours against the targets, and against each peer's editor as a ratio (the figure that holds when
# the machine is busy).
shown=$(sed -n 's/.*page on screen (ms): first open \([0-9-]*\), reopen \(.*\)$/\1 \2/p' <<< "$opens")
unhidden=$(sed -n 's/.*host window shown again -> page on screen (ms): *\(.*\)$/\1/p' <<< "$opens")
python3 - "$(added ours-generic ours)" "$(added lsp-generic lsp)" "$(added zam-generic zam)" "$shown" "$unhidden" <<'EOF'
import sys
ours, lsp, zam = ([float(x) for x in a.split('\t')] for a in sys.argv[1:4])
shown = [float(x) for x in sys.argv[4].split()] or [float('nan')]
unhidden = [float(x) for x in sys.argv[5].split()] or [float('nan')]
first, reopens = shown[0] / 1000, [s / 1000 for s in shown[1:]]
worst = max(reopens) if reopens else float('nan')
never_blank = all(s >= 0 for s in shown + unhidden)
targets = [('at rest', ours[0], 1, '%'), ('idle with the animations', ours[1], 6, '%'),
           ('playing pink noise', ours[2], 10, '%'), ('memory counted once per page', ours[4], 150, ' MB'),
           ('first open to the page on screen', first, 0.8, ' s'), ('reopen to the page on screen', worst, 0.12, ' s'),
           ('shown again by its host, on screen', max(unhidden) / 1000, 0.12, ' s')]
print('our editor against its targets:')
for what, value, target, unit in targets:
    print('  %-34s %7.2f%s (target <= %g%s: %s)' % (what, value, unit, target, unit, 'met' if value <= target else 'NOT met'))
print('  %-34s %s' % ('reopens never blank', 'yes' if never_blank else 'NO: a reopen never showed the page'))
def ratio(a, b):
    return '%.1f x' % (a / b) if b > 0.05 else '(peer adds %.1f)' % b
print('ours over each peer (what each editor adds over its generic controls):')
for name, peer in (('LSP Artistic Delay', lsp), ('ZamDelay', zam)):
    print('  %-20s at rest %s, idle %s, playing %s, memory %s, open %s'
          % (name, ratio(ours[0], peer[0]), ratio(ours[1], peer[1]), ratio(ours[2], peer[2]),
             ratio(ours[4], peer[4]), ratio(ours[5], peer[5])))
EOF
repaints ours
echo "per process, CPU % and memory MB:"
details ours-generic ours lsp-generic lsp zam-generic zam
echo "pictures of each at rest and playing in $pictures"
if [ "$profile" = 1 ]; then
  echo "where the time goes (perf: share of the samples, by process and library):"
  profile_of ours
fi
