#!/usr/bin/env bash
# The virtual display the windowed tests run on keeps its state when its last client leaves: a mark
# set on the root window by one short-lived client is still there for the next. A display that
# reset itself in between would have wiped the mark, and could drop the next client unanswered.
set -euo pipefail
source "$(dirname "$0")/missing.sh"
needs xvfb-run xprop -- xvfb x11-utils
bash "$(dirname "$0")/../virtual-display.sh" 320x240 bash -c '
  xprop -root -f VELMORA_MARK 8s -set VELMORA_MARK kept
  mark=$(xprop -root VELMORA_MARK)
  [ "$mark" = "VELMORA_MARK(STRING) = \"kept\"" ] || { echo "the display reset when its last client left: $mark"; exit 1; }
'
