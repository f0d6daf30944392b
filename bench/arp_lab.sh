#!/usr/bin/env bash
# Lab benchmarks of the arp request (bench/ARPLab_bench.cpp), in a switched LAN of network
# namespaces: the agent at 198.18.16.1/20 and a few answering hosts on a bridge, the rest of
# 198.18.16.0/20 silent. Every probe runs inside the agent's namespace. Needs root.
#   bench/arp_lab.sh [build dir] [extra benchmark options]
set -euo pipefail
build_dir=${1:-build/bench}
shift || true
bench="$build_dir/bench/korvel_bench"

if [ "$(id -u)" != 0 ]; then
  echo "arp_lab: skipped (needs root for network namespaces)"
  exit 0
fi
if [ ! -x "$bench" ]; then
  echo "arp_lab: skipped (no $bench)"
  exit 0
fi
if ! command -v fping > /dev/null; then
  echo "arp_lab: skipped (fping is not installed)"
  exit 0
fi

# Named like the test labs (klab<pid>-…), so a lab left behind by a killed run is removed by
# the next test lab.
prefix="klab$$-b-"
cleanup() {
  for ns in $(ip netns list | awk '{print $1}' | grep "^$prefix" || true); do
    for pid in $(ip netns pids "$ns"); do kill -9 "$pid" 2> /dev/null || true; done
    ip netns del "$ns"
  done
}
trap cleanup EXIT

switch="${prefix}sw"
ip netns add "$switch"
ip -n "$switch" link set lo up
ip -n "$switch" link add br0 type bridge
ip -n "$switch" link set br0 up

port=0
# host ROLE MAC ADDRESS/PREFIX…: a namespace with one interface eth0 on the bridge.
host() {
  local ns="${prefix}$1" mac=$2
  shift 2
  port=$((port + 1))
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 address "$mac" type veth peer name "p$port" netns "$switch"
  ip -n "$switch" link set "p$port" master br0 up
  ip netns exec "$ns" sysctl -q -w net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2
  for address in "$@"; do ip -n "$ns" address add "$address" dev eth0; done
  ip -n "$ns" link set eth0 up
}

agent="${prefix}agent"
host agent 02:4b:00:00:00:01 198.18.16.1/20
ip netns exec "$agent" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
# Eight answering hosts spread over the /20; the other 4086 addresses are silent.
for k in 1 2 3 4 5 6 7 8; do
  host "h$k" "02:4b:00:00:01:0$k" "198.18.$((16 + 2 * k - 1)).$((10 * k))/20"
done

ip netns exec "$agent" env KORVEL_LAB_NETWORK=198.18.16.0/20 KORVEL_LAB_AGENT=198.18.16.1 "$bench" \
  --benchmark_filter='^Lab' --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_counters_tabular=true "$@"
