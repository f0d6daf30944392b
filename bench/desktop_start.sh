#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Start-up of the desktop agent: from the start of korvel-agent to its tray icon docked in an
# XEmbed tray (trayer) and its window mapped, on an X server of our own (Xvfb). Polls with
# xdotool/xwininfo, so each figure is late by up to one poll (~10-20 ms).
#   bench/desktop_start.sh [build dir] [runs]
# As root each run is in a network namespace of its own, so that an agent of this user that
# runs elsewhere (single instance per user and namespace) cannot take the start over.
set -euo pipefail
build_dir=${1:-build/bench}
runs=${2:-5}
agent_program="$build_dir/agent_app/korvel-agent"
if [ ! -x "$agent_program" ]; then echo "desktop_start: skipped (no $agent_program)"; exit 0; fi
for tool in Xvfb trayer xdotool xwininfo; do
  if ! command -v "$tool" > /dev/null; then echo "desktop_start: skipped ($tool missing)"; exit 0; fi
done

work=$(mktemp -d)
xvfb_pid= trayer_pid= agent_pid=
stop() { [ -n "$1" ] && kill "$1" 2> /dev/null && wait "$1" 2> /dev/null || true; }
cleanup() {
  stop "$agent_pid"; stop "$trayer_pid"; stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvel-bench  # no desktop bus: XEmbed
unset WAYLAND_DISPLAY
trayer --edge top --align right --width 10 --height 32 --SetDockType false --transparent false \
  > /dev/null 2>&1 &
trayer_pid=$!
for _ in $(seq 200); do xdotool search --onlyvisible --name '^panel$' > /dev/null 2>&1 && break; sleep 0.05; done
root=$(xwininfo -root | awk '/Window id:/ {print $4; exit}')

launcher=()
[ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null && launcher=(unshare --net)

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
docked_times=() mapped_times=()
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home"
  start=$(now_ms)
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/korvel-bench \
    "${launcher[@]}" "$agent_program" --port 0 > "$work/agent$run.log" 2>&1 &
  agent_pid=$!
  docked= mapped=
  while [ -z "$docked" ] || [ -z "$mapped" ]; do
    [ $(( $(now_ms) - start )) -gt 30000 ] && { echo "desktop_start: run $run timed out"; cat "$work/agent$run.log"; exit 1; }
    if [ -z "$mapped" ] && xdotool search --onlyvisible --name '^Korvel Agent$' > /dev/null 2>&1; then
      mapped=$(( $(now_ms) - start ))
    fi
    if [ -z "$docked" ]; then
      for w in $(xdotool search --onlyvisible --classname korvel-agent 2> /dev/null); do
        parent=$(xwininfo -children -id "$w" 2> /dev/null | awk '/Parent window id:/ {print $4; exit}')
        if [ -n "$parent" ] && [ "$parent" != "$root" ]; then docked=$(( $(now_ms) - start )); break; fi
      done
    fi
  done
  stop "$agent_pid"; agent_pid=
  docked_times+=("$docked") mapped_times+=("$mapped")
  echo "run $run: tray icon docked after $docked ms, window mapped after $mapped ms"
done

summary() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "median %d ms, max %d ms", a[int((NR+1)/2)], a[NR]}'; }
echo "desktop start (Xvfb, trayer, $runs runs): icon docked $(summary "${docked_times[@]}"); window mapped $(summary "${mapped_times[@]}")"
