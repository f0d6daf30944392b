#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `korvel lan` of a /20 in a switched LAN of network namespaces: how many of the answering
# addresses the scan reports with their MAC. The scanner sits at 198.18.16.1/20; 24 hosts hold
# 324 answering addresses spread over 198.18.16.0/20 (as the arp lab tests do); the rest of the
# /20 is silent. Needs root.
#   bench/lan_lab.sh [build dir]
set -euo pipefail
build_dir=${1:-build/bench}
korvel="$build_dir/cli/korvel"

if [ "$(id -u)" != 0 ]; then
  echo "lan_lab: skipped (needs root for network namespaces)"
  exit 0
fi
if [ ! -x "$korvel" ]; then
  echo "lan_lab: skipped (no $korvel)"
  exit 0
fi

prefix="klab$$-l-"
data=$(mktemp -d)
source "$(dirname "$0")/switched_lan.sh"
cleanup() {
  remove_lab_namespaces
  rm -rf "$data"
}
trap cleanup EXIT
start_switch

scanner="${prefix}scanner"
host scanner 02:4b:00:00:00:01 198.18.16.1/20
hosts=24
extra=300
for k in $(seq 1 $hosts); do
  addresses=("198.18.16.$((10 + k))/20")
  # Host k's share of the extra addresses: from .40 on, 13 apart, the i-th on host i mod 24 + 1.
  for i in $(seq 0 $((extra - 1))); do
    if [ $((i % hosts + 1)) = "$k" ]; then
      n=$((16 * 256 + 40 + 13 * i))
      addresses+=("198.18.$((n / 256)).$((n % 256))/32")
    fi
  done
  host "h$k" "$(printf '00:1b:21:00:01:%02x' "$k")" "${addresses[@]}"
done
answering=$((hosts + extra + 1))  # the scanner answers its own address too

for run in 1 2 3; do
  output=$(ip netns exec "$scanner" env XDG_DATA_HOME="$data" "$korvel" lan 198.18.16.0/20 --json)
  echo "$output" | python3 -c '
import json, sys
answering = int(sys.argv[1]); run = sys.argv[2]
objects = [json.loads(line) for line in sys.stdin if line.strip()]
summary = objects[-1]
hosts = [o for o in objects if o["type"] == "host"]
with_mac = sum(1 for h in hosts if "mac" in h and not h.get("arpOnly"))
answered, table_only, seconds = summary["answered"], summary["tableOnly"], summary["seconds"]
print(f"lan_lab run {run}: {answered} of {answering} answering addresses found, "
      f"{with_mac} of them with MAC ({100.0 * with_mac / answering:.1f}%), "
      f"{table_only} only in the table, {seconds:.1f} s")
' "$answering" "$run"
done
