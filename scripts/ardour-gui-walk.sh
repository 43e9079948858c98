#!/usr/bin/env bash
# A user's walk through Ardour 7's GUI with the built editor, LV2 and then VST3, on an X server of
# its own: open an editor, close it with the window's close button, reopen it, two editors at once,
# delete an instance, save, quit, reopen the session. Each step leaves a screenshot and the
# figures of the moment (helper and WebKit processes under Ardour, their memory, Ardour's memory,
# the helper tree's CPU where it matters) in OUT_DIR; a table at the end says what each step
# expected and what it saw. A look and measurement tool, not a test: it exits non-zero when a
# step's expectation failed, after walking every step.
#   scripts/ardour-gui-walk.sh [ARTEFACTS_DIR] [OUT_DIR]
# The click points are those of Ardour 7.3's mixer window maximised on a 1600x1000 screen with
# the session made here (four strips); the screenshots show where they landed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
artefacts=$(cd "${1:-$root/build/VelmoraDelay_artefacts/Release}" && pwd) || exit 1
out=${2:-$(mktemp -d /tmp/ardour-gui-walk.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "${VELMORA_WALK_ON_DISPLAY:-}" ]; then
  VELMORA_WALK_ON_DISPLAY=1 exec "$root/tests/virtual-display.sh" 1600x1000 "$0" "$artefacts" "$out"
fi

source "$root/tests/hosts/missing.sh"
needs ardour ardour7-lua openbox xdotool wmctrl import convert python3 -- ardour openbox xdotool wmctrl imagemagick python3
scanner=/usr/lib/ardour7/ardour-vst3-scanner
source "$root/tests/hosts/scratch-home.sh"
scratch_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME"
log="$out/walk.log"
: > "$log"
note() { echo "$*" | tee -a "$log"; }

# Ardour's config: the Dummy backend shown; .a7 marks the first-run wizard as done, or the wizard
# would come up and ignore the session named on the command line.
cat > "$XDG_CONFIG_HOME/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
XML
touch "$XDG_CONFIG_HOME/ardour7/.a7"
export LV2_PATH="$artefacts/LV2" VST3_PATH="$artefacts/VST3"
# Every helper's steps (helper/Diagnostics.c), to tell where a page that stayed blank stopped.
export VELMORA_WEBVIEW_TRACE="$out/webview-trace.log"
session_dir="$HOME/velmora-walk"
session="$session_dir/velmora-walk.ardour"

LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f -q "$VST3_PATH/Velmora Delay.vst3" > "$out/vst3-scan.log" 2>&1 \
  || { note "the VST3 scanner failed (see vst3-scan.log)"; exit 1; }
VELMORA_VST3_ID=$(grep -rhoE 'VST3Info uid="[0-9A-F]+"' "$XDG_CACHE_HOME" | head -n 1 | cut -d'"' -f2)
VELMORA_LV2_URI=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["lv2Uri"])' "$root/contract/product.json")
export VELMORA_VST3_ID VELMORA_LV2_URI VELMORA_SESSION="$session_dir"
timeout 120 ardour7-lua "$root/scripts/ardour-gui-walk-session.lua" > "$out/session.log" 2>&1 < /dev/null
grep -qx done "$out/session.log" || { note "the session could not be made (see session.log)"; exit 1; }

openbox > "$out/openbox.log" 2>&1 &
openbox_pid=$!
sleep 1

# --- Figures -------------------------------------------------------------------------------------
ardour_pid=
# The processes under Ardour: "pid comm" a line, the whole tree below it.
tree() {
  [ -n "$ardour_pid" ] || return 0
  ps -eo pid=,ppid=,comm= | awk -v top="$ardour_pid" '
    { parent[$1] = $2; name[$1] = $3 }
    END { for (p in parent) { q = p; while (q in parent && q != top && q > 1) q = parent[q]
                              if (q == top && p != top) print p, name[p] } }'
}
rss_mb() {
  local p kb=0 v
  for p in "$@"; do
    v=$(awk '/^VmRSS/ { print $2 }' "/proc/$p/status" 2>/dev/null)
    kb=$((kb + ${v:-0}))
  done
  echo $((kb / 1024))
}
# (A process's comm is cut to 15 characters: "WebKitWebProces", "WebKitNetworkPr".)
helper_pids() { tree | awk '$2 == "velmora-webview" || $2 ~ /^WebKit(WebProc|NetworkP)/ { print $1 }'; }
# The processes of ours anywhere, by the home folder they were started with (Ardour's children
# outlive it if it leaves them behind).
ours_left() {
  local p n=0
  for p in /proc/[0-9]*; do
    case "$(cat "$p/comm" 2>/dev/null)" in velmora-webview | WebKitWebProces* | WebKitNetworkP* | ardour-7.3.0~ds) ;; *) continue ;; esac
    grep -qzxF "HOME=$HOME" "$p/environ" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}
count_helpers() { tree | awk '$2 == "velmora-webview"' | wc -l; }
figures() {
  local t helpers webkit
  t=$(tree)
  helpers=$(awk '$2 == "velmora-webview" { print $1 }' <<< "$t")
  webkit=$(awk '$2 ~ /^WebKit(WebProc|NetworkP)/ { print $1 }' <<< "$t")
  printf 'helpers %d, WebKit %d, helper tree RSS %s MB, Ardour RSS %s MB' \
    "$(grep -c . <<< "$helpers")" "$(grep -c . <<< "$webkit")" \
    "$(rss_mb $helpers $webkit)" "$(rss_mb "$ardour_pid")"
}
# CPU of the helper tree over SECONDS, in percent of one core.
ticks() { local p; for p in "$@"; do awk '{ print $1, $14 + $15 }' "/proc/$p/stat" 2>/dev/null; done; }
cpu() {
  local before after hz
  hz=$(getconf CLK_TCK)
  before=$(ticks $(helper_pids))
  sleep "$1"
  after=$(ticks $(helper_pids))
  printf '%s\n--\n%s\n' "$before" "$after" | awk -v hz="$hz" -v s="$1" '
    $0 == "--" { late = 1; next }
    NF == 2 && !late { b[$1] = $2; next }
    NF == 2 { sum += $2 - ($1 in b ? b[$1] : $2) }
    END { printf "%.1f", 100 * sum / hz / s }'
}

# --- Windows -------------------------------------------------------------------------------------
shot() { import -window root "$out/$1.png" 2>> "$log"; }
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
wait_window() {
  local _ w
  for _ in $(seq $((${2:-20} * 5))); do
    w=$(visible "$1") && [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
# Colours in the page's left part, below Ardour's own bar at the top of the plug-in window: an
# undrawn page is the one flat background colour, a drawn one thousands.
colours() {
  import -window "$1" png:- 2>/dev/null | convert png:- -crop 300x400+0+60 +repage -format %k info: 2>/dev/null || echo 0
}
# Milliseconds from START (ns) until the window shows its page, or nothing after 30 s.
wait_drawn() {
  local w=$1 start=$2 c
  while [ $(($(date +%s%N) - start)) -lt 30000000000 ]; do
    c=$(colours "$w")
    [ "${c:-0}" -gt 2000 ] && { echo $((($(date +%s%N) - start) / 1000000)); return 0; }
    sleep 0.1
  done
  return 1
}
# After a page that was not drawn in time: whether the pointer over it, and 5 s more, draw it
# (a page that only missed its first frame) or it stays blank; a screenshot NAME-late of that.
late_look() {
  local name=$1 w=$2 x y
  eval "$(xdotool getwindowgeometry --shell "$w" 2> /dev/null)"
  xdotool mousemove $((X + 250)) $((Y + 300)) sleep 0.3 mousemove $((X + 260)) $((Y + 320))
  sleep 5
  shot "$name-late"
  xdotool mousemove 1000 950
  if [ "$(colours "$w")" -gt 2000 ]; then echo "drawn once the pointer went over it (see $name-late.png)"
  else echo "still blank with the pointer over it 5 s later (see $name-late.png)"; fi
}
# The main window maximised, showing the mixer (its "Mix" button at the top right).
show_mixer() {
  local w
  w=$(wait_window ' - Ardour$' 60) || return 1
  wmctrl -i -r "$w" -b add,maximized_vert,maximized_horz 2> /dev/null
  sleep 1
  xdotool windowactivate --sync "$w" 2> /dev/null
  xdotool mousemove 1578 91 click 1 mousemove 1000 950
  sleep 2
}
# Each track's plug-in in its mixer strip's processor box, and where its editor is put.
declare -A strip_x=([lv2-a]=381 [lv2-b]=492 [vst3-a]=601 [vst3-b]=712)
processor_y=234
editor_title() { echo "^$1: Velmora Delay"; }
# The pointer then rests on the empty part of the mixer, so no tooltip covers a screenshot.
double_click() {
  xdotool mousemove "${strip_x[$1]}" "$processor_y" click --repeat 2 --delay 80 1
  xdotool mousemove 1000 950
}
place() { wmctrl -i -r "$1" -e "0,$2,40,-1,-1"; sleep 0.5; }

start_ardour() {
  local _ w
  ardour -n -a "$session" > "$out/ardour-$1.log" 2>&1 < /dev/null &
  ardour_pid=$!
  # Before the session: a warning that the audio device changed (OK) and the Audio/MIDI setup,
  # where the Dummy backend is picked from the "Audio System" list (the third entry) and started.
  for _ in $(seq 90); do
    [ -n "$(visible '^velmora-walk - Ardour$')" ] && break
    if w=$(visible '^Audio/MIDI Setup$') && [ -n "$w" ]; then
      eval "$(xdotool getwindowgeometry --shell "$w")"
      xdotool mousemove $((X + 286)) $((Y + 29)) click 1
      sleep 1
      xdotool key Home Down Down Return
      sleep 1
      shot "setup-$1"
      xdotool mousemove $((X + 502)) $((Y + 331)) click 1
      sleep 5
      continue
    fi
    # Now and then Ardour forgets the VST3 scan between two runs and asks to scan again ("Yes"
    # has the focus): noted, since the session's VST3 instances are stubs until it has scanned.
    if w=$(visible '^Missing Plugins$') && [ -n "$w" ]; then
      shot "missing-plugins-$1"
      note "Ardour ($1 start) says plug-ins are missing and asks to scan (missing-plugins-$1.png); answered Yes"
      xdotool windowactivate --sync "$w" key Return 2> /dev/null
      sleep 5
      continue
    fi
    w=$(xdotool getactivewindow 2>/dev/null) && [ -n "$w" ] && [ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ] && xdotool key Return
    sleep 1
  done
  show_mixer
}
quit_ardour() {
  local _ w
  w=$(visible '^velmora-walk - Ardour$')
  [ -n "$w" ] && xdotool windowactivate --sync "$w" 2> /dev/null
  xdotool key ctrl+q
  for _ in $(seq 60); do
    kill -0 "$ardour_pid" 2> /dev/null || return 0
    sleep 1
  done
  return 1
}

# --- The table -----------------------------------------------------------------------------------
failed=0
rows=()
step() { # step NAME EXPECTED SEEN OK(0|1)
  local mark=ok
  [ "$4" -eq 0 ] || { mark=FAIL; failed=1; }
  rows+=("$mark|$1|$2|$3")
  note "[$mark] $1: expected $2; seen $3"
}

# --- The walk ------------------------------------------------------------------------------------
walk_format() { # walk_format lv2|vst3
  local f=$1 a="$1-a" b="$1-b" wa wb t0 ms seen ok c1 c2 n
  # 1. The first instance's editor.
  double_click "$a"
  ok=1 seen="no editor window"
  if wa=$(wait_window "$(editor_title "$a")" 20); then
    place "$wa" 770
    ms=$(wait_drawn "$wa" "$(date +%s%N)") && ok=0 seen="page drawn" || seen="window, page not drawn in 30 s"
  fi
  shot "$f-1-open"
  step "$f 1 open" "editor window, page drawn" "$seen; $(figures)" $ok

  # 2. Closed with the window's close button (the window manager asks Ardour politely).
  ok=1
  if [ -n "$wa" ]; then
    wmctrl -i -c "$wa"
    sleep 1
    [ -z "$(visible "$(editor_title "$a")")" ] && ok=0
  fi
  shot "$f-2-closed"
  local closed
  closed=$(figures)
  c1=$(cpu 10)
  sleep 25
  c2=$(cpu 10)
  seen="window $([ $ok -eq 0 ] && echo gone || echo 'still shown'); right after: $closed; helper tree CPU ${c1} % over the first 10 s, ${c2} % over 35-45 s; at 45 s: $(figures)"
  step "$f 2 close" "window gone (CPU: figures)" "$seen" $ok

  # 3. Reopened: the time from the double-click to the page drawn.
  t0=$(date +%s%N)
  double_click "$a"
  ok=1 seen="no editor window"
  if wa=$(wait_window "$(editor_title "$a")" 20); then
    ms=$(wait_drawn "$wa" "$t0") && ok=0 seen="page drawn ${ms} ms after the double-click" || seen="page not drawn in 30 s"
    place "$wa" 770
  fi
  shot "$f-3-reopen"
  [ $ok -eq 0 ] || [ -z "$wa" ] || seen="$seen; $(late_look "$f-3-reopen" "$wa")"
  step "$f 3 reopen" "page drawn again" "$seen; $(figures)" $ok

  # 3b. Closed and opened again a moment later, as a user checking one thing: the page shows at
  # once (the page kept for the instance, or the host's hidden view), never a blank window. The
  # first look is the first screenshot once the window is there (one takes about 0.1 s).
  ok=1 seen="no editor window"
  if [ -n "$wa" ]; then
    wmctrl -i -c "$wa"
    sleep 3
    t0=$(date +%s%N)
    double_click "$a"
    if wa=$(wait_window "$(editor_title "$a")" 20); then
      local first
      first=$(colours "$wa")
      if ms=$(wait_drawn "$wa" "$t0"); then
        if [ "${first:-0}" -gt 2000 ]; then ok=0 seen="page drawn at the first look, ${ms} ms after the double-click"
        else seen="blank at the first look, page drawn ${ms} ms after the double-click"; fi
      else
        seen="page not drawn in 30 s"
      fi
      place "$wa" 770
    fi
  fi
  shot "$f-3b-quick-reopen"
  step "$f 3b quick reopen" "page drawn at the first look" "$seen; $(figures)" $ok

  # 4. The second instance's editor beside it: one helper serves both.
  double_click "$b"
  ok=1 seen="no second editor window"
  if wb=$(wait_window "$(editor_title "$b")" 20); then
    place "$wb" 1100
    if ms=$(wait_drawn "$wb" "$(date +%s%N)") && [ "$(colours "$wa")" -gt 2000 ]; then
      seen="both pages drawn"
      n=$(count_helpers)
      [ "$n" -eq 1 ] && ok=0 || seen="$seen, but $n helpers"
    else
      seen="not both pages drawn"
    fi
  fi
  shot "$f-4-two"
  step "$f 4 two editors" "both drawn, 1 helper" "$seen; $(figures)" $ok

  # 5. Both closed, the second instance deleted from its strip; the warm helper then ends.
  [ -n "$wa" ] && wmctrl -i -c "$wa"
  [ -n "$wb" ] && wmctrl -i -c "$wb"
  sleep 1
  xdotool mousemove "${strip_x[$b]}" "$processor_y" click 1
  sleep 0.5
  xdotool key Delete
  xdotool mousemove 1000 950
  sleep 2
  shot "$f-5-deleted"
  # The plug-in's button is red; once deleted, the strip's blue fader or its empty box is there.
  local pixel
  pixel=$(convert "$out/$f-5-deleted.png" -crop "1x1+${strip_x[$b]}+$processor_y" -depth 8 txt:- | grep -oE '\([0-9]+,[0-9]+,[0-9]+' | tr -d '(')
  IFS=, read -r r g bl <<< "$pixel"
  local deleted=1
  [ "${r:-0}" -gt $((${bl:-0} + 40)) ] && deleted=0
  sleep 33
  n=$(count_helpers)
  # Ardour's close button only hides a VST3 editor and keeps its view attached, and a hidden view
  # keeps its page running: the first instance's helper stays. An LV2 editor is closed for real,
  # so nothing is left to serve and the warm helper ends.
  local expected_helpers=0
  [ "$f" = vst3 ] && expected_helpers=1
  ok=1
  [ "$deleted" -eq 1 ] && [ "$n" -eq "$expected_helpers" ] && ok=0
  seen="$([ "$deleted" -eq 1 ] && echo 'instance deleted' || echo "instance still there (pixel $pixel)"); $n helpers after 35 s; $(figures)"
  step "$f 5 delete" "instance gone, $expected_helpers helpers after 35 s" "$seen" $ok
}

start_ardour first
shot first-mixer
note "Ardour $ardour_pid started: $(figures); load average $(cut -d" " -f1-3 /proc/loadavg)"
walk_format lv2
walk_format vst3

# One editor of each format at once: each format's module has its own helper. The VST3's first
# instance (hidden since its second instance was deleted) is shown first and looked at alone, then
# the LV2's beside it, so a page that stays blank tells which of the two left it so.
t0=$(date +%s%N)
double_click vst3-a
ok=1 seen="no VST3 editor window" wa= drawn_a=1 drawn_b=1
if wb=$(wait_window "$(editor_title vst3-a)" 20); then
  ms=$(wait_drawn "$wb" "$t0") && drawn_b=0
  place "$wb" 1100
  shot both-formats-vst3-alone
  seen="VST3 page alone $([ $drawn_b -eq 0 ] && echo "drawn in ${ms} ms" || echo 'blank after 30 s')"
  t0=$(date +%s%N)
  double_click lv2-a
  if wa=$(wait_window "$(editor_title lv2-a)" 20); then
    ms=$(wait_drawn "$wa" "$t0") && drawn_a=0
    place "$wa" 770
    seen="$seen; LV2 page $([ $drawn_a -eq 0 ] && echo "drawn in ${ms} ms" || echo 'blank after 30 s')"
    [ "$(colours "$wb")" -gt 2000 ] && drawn_b=0 || drawn_b=1
    n=$(count_helpers)
    seen="$seen; then VST3 page $([ $drawn_b -eq 0 ] && echo drawn || echo blank), $n helpers"
    [ $drawn_a -eq 0 ] && [ $drawn_b -eq 0 ] && [ "$n" -eq 2 ] && ok=0
  else
    seen="$seen; no LV2 editor window"
  fi
fi
shot both-formats
[ -n "$wb" ] && [ "${drawn_b:-0}" -ne 0 ] && seen="$seen; VST3 $(late_look both-formats "$wb")"
c1=$(cpu 10)
step "both formats" "LV2 and VST3 pages drawn, 2 helpers" "$seen; helper tree CPU ${c1} % (both shown); $(figures)" $ok
[ -n "$wa" ] && wmctrl -i -c "$wa"
[ -n "$wb" ] && wmctrl -i -c "$wb"
sleep 1

# Quits Ardour with Ctrl+Q and records the step NAME: nothing of ours may be left.
quit_step() {
  local ok=1 seen n
  if quit_ardour; then
    sleep 3
    n=$(ours_left)
    seen="Ardour ended, $n of our processes left"
    [ "$n" -eq 0 ] && ok=0
  else
    seen="Ardour still running 60 s after Ctrl+Q"
  fi
  step "$1" "Ardour ends, 0 processes left" "$seen" $ok
  kill -KILL "$ardour_pid" 2> /dev/null
}

# 6. Saved and quit: nothing of ours is left.
w=$(visible '^velmora-walk - Ardour$') && xdotool windowactivate --sync "$w" 2> /dev/null
xdotool key ctrl+s
sleep 2
shot saved
quit_step "save and quit"

# 7. The session again: its values on the pages (Division 1/4 on the LV2, 1/4D on the VST3).
start_ardour second
shot second-mixer
for t in lv2-a vst3-a; do
  # Ardour reopens the editors that were open when the session was saved; none were.
  ok=1 seen="no editor window"
  t0=$(date +%s%N)
  double_click "$t"
  if w=$(wait_window "$(editor_title "$t")" 20); then
    place "$w" "$([ "$t" = lv2-a ] && echo 770 || echo 1100)"
    ms=$(wait_drawn "$w" "$t0") && ok=0 seen="page drawn ${ms} ms after the double-click" || seen="page not drawn in 30 s"
  fi
  shot "reopened-$t"
  [ $ok -eq 0 ] || [ -z "$w" ] || seen="$seen; $(late_look "reopened-$t" "$w")"
  step "reopened $t" "page drawn with the session's Division" "$seen (values: see reopened-$t.png); $(figures)" $ok
done
quit_step "quit again"
kill "$openbox_pid" 2> /dev/null

{
  echo
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-5s | %-20s | %-40s | %s\n' "" step expected seen
  for r in "${rows[@]}"; do
    IFS='|' read -r mark name expected seen <<< "$r"
    printf '%-5s | %-20s | %-40s | %s\n' "$mark" "$name" "$expected" "$seen"
  done
  echo
  echo "screenshots and logs: $out"
} | tee -a "$log"
exit $failed
