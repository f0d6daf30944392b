#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two-hop traces in a namespace lab (client -> router -> target, 198.18.0.0/15, no route out):
# the traceroute runner against the same traceroute command run directly, side by side.
# Needs root; without it the benchmark is skipped.
set -euo pipefail
build_dir=${1:?build dir}
bench="$build_dir/bench/korvel_bench"
if [ "$(id -u)" -ne 0 ]; then
  echo "traceroute_lab: skipped (needs root to build network namespaces)"
  exit 0
fi
[ -x "$bench" ] || { echo "traceroute_lab: $bench not built" >&2; exit 1; }

prefix="kbench$$"
client="$prefix-cl" router="$prefix-rt" target="$prefix-tg"
cleanup() {
  for ns in "$client" "$router" "$target"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$client"
}
trap cleanup EXIT

inside() { ip netns exec "$1" "${@:2}"; }
for ns in "$client" "$router" "$target"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$client" link add eth0 type veth peer name lan netns "$router"
ip -n "$router" link add wan type veth peer name eth0 netns "$target"
ip -n "$client" addr add 198.18.1.2/24 dev eth0
ip -n "$router" addr add 198.18.1.1/24 dev lan
ip -n "$router" addr add 198.18.2.1/24 dev wan
ip -n "$target" addr add 198.18.2.2/24 dev eth0
for pair in "$client eth0" "$router lan" "$router wan" "$target eth0"; do
  set -- $pair
  ip -n "$1" link set "$2" up
done
inside "$router" sysctl -q -w net.ipv4.ip_forward=1
for ns in "$client" "$router" "$target"; do
  inside "$ns" sysctl -q -w net.ipv4.icmp_ratelimit=0
  inside "$ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
done
ip -n "$client" route add 198.18.0.0/15 via 198.18.1.1
ip -n "$target" route add 198.18.0.0/15 via 198.18.2.1
mkdir -p "/etc/netns/$client"
printf '198.18.1.1 router.lab\n198.18.2.2 target.lab\n' > "/etc/netns/$client/hosts"

run() {
  inside "$client" env KORVEL_TRACE_LAB_TARGET=198.18.2.2 "$@" "$bench" \
    --benchmark_filter='^TraceLab/' --benchmark_counters_tabular=true
}
echo "-- normal priority"
run
# On a shared machine other work stretches every thread hand-off; real-time priority for the
# benchmark and its children shows the runner's own cost.
if command -v chrt >/dev/null; then
  echo "-- real-time priority (chrt -f 50)"
  run chrt -f 50
fi
