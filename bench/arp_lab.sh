#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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

prefix="klab$$-b-"
source "$(dirname "$0")/switched_lan.sh"
trap remove_lab_namespaces EXIT
start_switch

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
