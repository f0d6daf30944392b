#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The toolkit through the agent against the same measurement run locally in the agent's
# namespace, in a two-host lab (agent 198.18.1.2, target 198.18.1.3, one link, no route out):
# wall time of `korvel scan 1-1024` and the ping round-trip times (p50). Needs root; without it
# the benchmark is skipped.
set -euo pipefail
build_dir=${1:?build dir}
korvel="$build_dir/cli/korvel"
agent="$build_dir/agent_app/korvel-agent"
runs=${RUNS:-5}
if [ "$(id -u)" -ne 0 ]; then
  echo "toolkit_lab: skipped (needs root to build network namespaces)"
  exit 0
fi
for program in "$korvel" "$agent"; do
  [ -x "$program" ] || { echo "toolkit_lab: $program not built" >&2; exit 1; }
done

prefix="ktool$$"
agentns="$prefix-ag" targetns="$prefix-tg"
home=$(mktemp -d)
cleanup() {
  for ns in "$agentns" "$targetns"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT

inside() { ip netns exec "$1" "${@:2}"; }
for ns in "$agentns" "$targetns"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$agentns" link add eth0 type veth peer name eth0 netns "$targetns"
ip -n "$agentns" addr add 198.18.1.2/24 dev eth0
ip -n "$targetns" addr add 198.18.1.3/24 dev eth0
ip -n "$agentns" link set eth0 up
ip -n "$targetns" link set eth0 up
for ns in "$agentns" "$targetns"; do
  inside "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
done
# A few services on the target, so that the scan finds open ports among the refused ones.
for port in 22 80 443 631; do
  inside "$targetns" python3 -c "import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('198.18.1.3', $port)); s.listen(); time.sleep(3600)" &
done

export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
inside "$agentns" "$agent" --headless --allow-toolkit >"$home/agent.log" 2>&1 &
for _ in $(seq 100); do grep -q "Status: bereit" "$home/agent.log" && break; sleep 0.1; done
code=$("$agent" --show-code | head -1)
through=(--agent 198.18.1.2:5033 --code "$code")

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N); echo "$end - $start" | bc; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "-- korvel scan 198.18.1.3 -p 1-1024 --no-banners, $runs runs each, wall seconds (median)"
local_scan=$(for _ in $(seq "$runs"); do seconds inside "$agentns" "$korvel" scan 198.18.1.3 -p 1-1024 --no-banners; done | median)
agent_scan=$(for _ in $(seq "$runs"); do seconds inside "$targetns" "$korvel" scan 198.18.1.3 -p 1-1024 --no-banners "${through[@]}"; done | median)
echo "local in the agent's namespace: $local_scan s"
echo "through the agent:              $agent_scan s ($(echo "scale=2; $agent_scan / $local_scan" | bc)x)"

echo "-- the same scan of the target with ports 1-1024 dropped (filtered: each waits its time-out)"
inside "$targetns" iptables -A INPUT -p tcp --dport 1:1024 -j DROP
local_filtered=$(for _ in $(seq 3); do seconds inside "$agentns" "$korvel" scan 198.18.1.3 -p 1-1024 --no-banners; done | median)
agent_filtered=$(for _ in $(seq 3); do seconds inside "$targetns" "$korvel" scan 198.18.1.3 -p 1-1024 --no-banners "${through[@]}"; done | median)
inside "$targetns" iptables -D INPUT -p tcp --dport 1:1024 -j DROP
echo "local in the agent's namespace: $local_filtered s"
echo "through the agent:              $agent_filtered s ($(echo "scale=3; $agent_filtered / $local_filtered" | bc)x)"

echo "-- what a connection to the agent costs: korvel hello through the agent, korvel --help"
hello=$(for _ in $(seq "$runs"); do seconds inside "$targetns" "$korvel" hello "${through[@]}"; done | median)
help=$(for _ in $(seq "$runs"); do seconds "$korvel" --help; done | median)
echo "korvel hello: $hello s, korvel --help: $help s"

echo "-- ping 198.18.1.3, 50 probes 0.2 s apart: rtt p50 in ms"
rtts() { jq -r 'select(.type == "sample" and .rtt != null) | .rtt' | median; }
local_p50=$(inside "$agentns" "$korvel" ping 198.18.1.3 -c 50 -i 0.2 --json | rtts)
system_p50=$(inside "$agentns" ping -c 50 -i 0.2 198.18.1.3 | sed -n 's/.*time=\([0-9.]*\) ms/\1/p' | median)
agent_p50=$(inside "$targetns" "$korvel" ping 198.18.1.3 -c 50 -i 0.2 --json "${through[@]}" | rtts)
echo "korvel ping in the agent's namespace: $local_p50"
echo "ping(8) in the agent's namespace:     $system_p50"
echo "korvel ping through the agent:        $agent_p50"
