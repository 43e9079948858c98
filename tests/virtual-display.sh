#!/usr/bin/env bash
# virtual-display.sh WIDTHxHEIGHT COMMAND [ARG...]: runs the command on an X server of its own
# (Xvfb through xvfb-run, on a free display number), one screen of that size at 24-bit colour.
#
# The server never resets (-noreset). By default an X server resets itself whenever its last client
# leaves, and drops every client that connected meanwhile before answering its setup, so that
# client's XOpenDisplay returns null. A test program that closes its only connection at the end of
# one case and opens the next at once, or a script whose short-lived X tools come and go beside an
# app that is still starting, then fails now and then, more often on a loaded machine.
set -euo pipefail
size=$1
shift
exec xvfb-run -a -s "-noreset -screen 0 ${size}x24" "$@"
