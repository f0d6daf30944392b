#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Figures of `korvel-agent --watch` in a switched LAN of network namespaces: the agent at
# 198.18.16.1/20 and eight answering hosts, the rest of the /20 silent. The agent watches the /20
# for a while; then its CPU time and peak RSS are read, and a host joins to time the report.
# Needs root.
#   bench/watch_lab.sh [build dir] [interval] [minutes]      (defaults: build/run 1m 30)
set -euo pipefail
build_dir=${1:-build/run}
every=${2:-1m}
minutes=${3:-30}
agent_program="$build_dir/agent_app/korvel-agent"

if [ "$(id -u)" != 0 ]; then
  echo "watch_lab: skipped (needs root for network namespaces)"
  exit 0
fi
if [ ! -x "$agent_program" ]; then
  echo "watch_lab: skipped (no $agent_program)"
  exit 0
fi

prefix="klab$$-w-"
work=$(mktemp -d)
agent_pid=
cleanup() {
  if [ -n "$agent_pid" ] && ! kill -0 "$agent_pid" 2> /dev/null; then
    echo "watch_lab: the agent ended early; its last lines:" >&2
    tail -20 "$work/agent.log" >&2 || true
  fi
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2> /dev/null || true; wait "$agent_pid" 2> /dev/null || true; fi
  remove_lab_namespaces
  rm -rf "$work"
}
source "$(dirname "$0")/switched_lan.sh"
trap cleanup EXIT
start_switch

agent="${prefix}agent"
host agent 02:4b:00:00:00:01 198.18.16.1/20
ip netns exec "$agent" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
for k in 1 2 3 4 5 6 7 8; do
  host "h$k" "02:4b:00:00:01:0$k" "198.18.$((16 + 2 * k - 1)).$((10 * k))/20"
done
host joining 02:4b:00:00:01:99

log="$work/agent.log"
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  ip netns exec "$agent" "$agent_program" --headless --port 0 --watch 198.18.16.0/20 \
  --every "$every" > "$log" 2>&1 &
agent_pid=$!
history="$work/data/korvel-agent/ScanHistory"
# The first round only learns the network.
for _ in $(seq 600); do
  if compgen -G "$history/*.json" > /dev/null; then break; fi
  sleep 0.1
done

ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$agent_pid/stat"; }
start_cpu=$(cpu_seconds)
sleep "$((minutes * 60))"
end_cpu=$(cpu_seconds)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$agent_pid/status")
peak=$(awk '/VmHWM/ {print $2}' "/proc/$agent_pid/status")
echo "watch of 198.18.16.0/20 every $every for $minutes min:"
awk -v a="$start_cpu" -v b="$end_cpu" -v m="$minutes" \
  'BEGIN {printf "  CPU %.2f s (%.3f %% of one core)\n", b - a, 100 * (b - a) / (m * 60)}'
echo "  RSS ${rss} KiB now, ${peak} KiB at most"

# A host joins; the time until its line appears is bounded by one interval plus one sweep.
joined_at=$(date +%s.%N)
ip -n "${prefix}joining" address add 198.18.31.250/20 dev eth0
for _ in $(seq 36000); do
  if grep -q "Neues Gerät: 198.18.31.250" "$log"; then break; fi
  sleep 0.05
done
reported_at=$(date +%s.%N)
awk -v a="$joined_at" -v b="$reported_at" 'BEGIN {printf "  join to report %.1f s\n", b - a}'
