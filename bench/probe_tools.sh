#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The probing commands next to the classic tools, in namespace labs, each pair in the same run:
#   korvel scan 127.0.0.1 -p 1-10000 --no-banners
#                                           vs nmap -sT -Pn -T5 -n -p1-10000 127.0.0.1
#                                              (wall, CPU; with strace, system calls per port)
#   korvel scan of a filtered host, 1-1024  vs its bound ceil(1024 / concurrency) x timeout
#   korvel ping -c 100 -i 0.01              vs fping -C 100 -p 10                 (wall, CPU)
#   korvel sweep of a /20 at window 4096    vs fping -a -q -g -t 800 -r 0 -i 1    (wall, CPU,
#                                              hosts found by each; fping also with korvel's
#                                              send buffer, which changes net.core.wmem_default
#                                              for that run)
#   korvel mtu across a 1400-byte link      vs tracepath -n                       (wall, MTU)
#   round-trip times of korvel ping and fping run side by side on one target: p50/p99 of the
#   per-probe difference, idle and with one core busy.
# Labs (198.18.0.0/15, no route out):
#   routed: client 198.18.1.2 -> router 198.18.1.1 / 198.18.2.1 (MTU 1400 onwards) -> target
#           198.18.2.2; the router drops 198.18.9.0/24 without a word (the filtered host)
#   LAN:    agent 198.18.16.1/20 and 24 hosts on one bridge, answering 325 addresses of the /20
#           (as the arp tests' lab: 198.18.16.11-34, and 300 more from .40 on, 13 apart)
# Needs root; without it the benchmark is skipped.
#   bench/probe_tools.sh [build dir]
set -euo pipefail
build_dir=${1:-build/bench}
korvel="$build_dir/cli/korvel"
if [ "$(id -u)" -ne 0 ]; then
  echo "probe_tools: skipped (needs root to build network namespaces)"
  exit 0
fi
[ -x "$korvel" ] || { echo "probe_tools: $korvel not built" >&2; exit 1; }
korvel=$(realpath "$korvel")
for tool in nmap fping tracepath; do
  command -v "$tool" >/dev/null ||
    { echo "probe_tools: skipped ($tool missing; run scripts/install-deps)"; exit 0; }
done

# Named like the test labs (klab<pid>-…), so a lab left behind by a killed run is removed by
# the next test lab.
prefix="klab$$-p-"
work=$(mktemp -d)
busy_pid=
stock_wmem_default=$(sysctl -n net.core.wmem_default)
cleanup() {
  [ -n "$busy_pid" ] && kill "$busy_pid" 2>/dev/null || true
  # The sweep's second fping run raises the system's default send buffer for itself.
  sysctl -q -w net.core.wmem_default="$stock_wmem_default" || true
  for ns in $(ip netns list | awk '{print $1}' | grep "^$prefix" || true); do
    for pid in $(ip netns pids "$ns"); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns"
  done
  rm -rf "$work"
}
trap cleanup EXIT

inside() { ip netns exec "$prefix$1" "${@:2}"; }
newns() {
  ip netns add "$prefix$1"
  ip -n "$prefix$1" link set lo up
  inside "$1" sysctl -q -w net.ipv4.ping_group_range="0 2147483647" net.ipv4.icmp_ratelimit=0
}

# --- the routed lab
newns lo
newns cl
newns rt
newns tg
ip -n "${prefix}cl" link add eth0 type veth peer name lan netns "${prefix}rt"
ip -n "${prefix}rt" link add wan type veth peer name eth0 netns "${prefix}tg"
ip -n "${prefix}rt" link set wan mtu 1400
ip -n "${prefix}tg" link set eth0 mtu 1400
ip -n "${prefix}cl" addr add 198.18.1.2/24 dev eth0
ip -n "${prefix}rt" addr add 198.18.1.1/24 dev lan
ip -n "${prefix}rt" addr add 198.18.2.1/24 dev wan
ip -n "${prefix}tg" addr add 198.18.2.2/24 dev eth0
for pair in "cl eth0" "rt lan" "rt wan" "tg eth0"; do
  set -- $pair
  ip -n "$prefix$1" link set "$2" up
done
inside rt sysctl -q -w net.ipv4.ip_forward=1
ip -n "${prefix}cl" route add 198.18.0.0/15 via 198.18.1.1
ip -n "${prefix}tg" route add 198.18.0.0/15 via 198.18.2.1
ip -n "${prefix}rt" route add blackhole 198.18.9.0/24

# --- the switched LAN
ip netns add "${prefix}sw"
ip -n "${prefix}sw" link add br0 type bridge
ip -n "${prefix}sw" link set br0 up
port=0
lanhost() { # lanhost ROLE ADDRESS/PREFIX...
  local role=$1
  shift
  port=$((port + 1))
  newns "$role"
  inside "$role" sysctl -q -w net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2
  ip -n "$prefix$role" link add eth0 type veth peer name "p$port" netns "${prefix}sw"
  ip -n "${prefix}sw" link set "p$port" master br0 up
  printf 'address add %s dev eth0\n' "$@" | ip -n "$prefix$role" -batch -
  ip -n "$prefix$role" link set eth0 up
}
lanhost ag 198.18.16.1/20
for k in $(seq 1 24); do
  addresses=("198.18.16.$((10 + k))/20")
  for i in $(seq $((k - 1)) 24 299); do
    a=$((40 + 13 * i))
    addresses+=("198.18.$((16 + a / 256)).$((a % 256))/32")
  done
  lanhost "h$k" "${addresses[@]}"
done
answering=325

# measure NAME NS COMMAND...: runs the command inside NS with stdout to $work/NAME.out and
# stderr to $work/NAME.err; sets wall, cpu (user + system, seconds).
measure() {
  local name=$1 ns=$2
  shift 2
  local TIMEFORMAT='%R %U %S' status=0
  { time inside "$ns" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?; } 2>"$work/$name.time"
  read -r wall user system <"$work/$name.time"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
  last_status=$status
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() { printf '  %-44s wall %8.3f s   cpu %7.3f s%s\n' "$1" "$wall" "$cpu" "${2:-}"; }

echo "-- scan of 127.0.0.1, ports 1-10000 (a namespace of its own: every port closed)"
scan_korvel=("$korvel" scan 127.0.0.1 -p 1-10000 --no-banners)
scan_nmap=(nmap -sT -Pn -T5 -n -p1-10000 127.0.0.1)
measure scan lo "${scan_korvel[@]}"
k_wall=$wall k_cpu=$cpu
row "korvel scan 127.0.0.1 -p 1-10000 --no-banners"
measure nmap lo "${scan_nmap[@]}"
row "nmap -sT -Pn -T5 -n -p1-10000 127.0.0.1"
echo "  ratio korvel/nmap: wall $(ratio "$k_wall" "$wall") (goal <= 1.0), cpu $(ratio "$k_cpu" "$cpu")"
# Counts that load does not change: system calls per port, in all threads, and the threads.
per_port() { # per_port NAME COMMAND...: system calls per port, the busiest first
  local name=$1
  shift
  inside lo strace -f -c -o "$work/$name.strace" "$@" >/dev/null 2>&1 || true
  # strace -c: % time, seconds, usecs/call, calls, [errors], syscall
  awk '$NF == "total" { total = $4 }
       $NF ~ /^clone3?$/ { threads += $4 }
       $1 ~ /^[0-9.]+$/ && $NF != "total" && $4 >= 100 { list = list sprintf(" %s %.2f", $NF, $4 / 10000) }
       END { printf "  %-7s %5.2f calls/port, %d threads started:%s\n", name, total / 10000, threads, list }' \
    name="$name" "$work/$name.strace"
}
if command -v strace >/dev/null; then
  per_port korvel "${scan_korvel[@]}"
  per_port nmap "${scan_nmap[@]}"
fi

echo "-- scan of a filtered host (the router drops everything), ports 1-1024"
for concurrency in 128 512; do
  timeout=1
  measure filtered cl "$korvel" scan 198.18.9.9 -p 1-1024 --concurrency "$concurrency" \
    --timeout "$timeout" --json
  bound=$(awk -v c="$concurrency" -v t="$timeout" 'BEGIN { printf "%d", int((1024 + c - 1) / c) * t }')
  filtered=$(grep -o '"filtered":[0-9]*' "$work/filtered.out" | cut -d: -f2)
  row "korvel scan --concurrency $concurrency --timeout 1" \
    "   bound $bound s, ratio $(ratio "$wall" "$bound"), ${filtered:-?} ports filtered"
done

echo "-- ping of the target two hops away, 100 probes 10 ms apart"
measure ping cl "$korvel" ping -c 100 -i 0.01 198.18.2.2
k_wall=$wall k_cpu=$cpu
row "korvel ping -c 100 -i 0.01"
measure fping cl fping -C 100 -p 10 -q 198.18.2.2
row "fping -C 100 -p 10"
echo "  ratio korvel/fping: wall $(ratio "$k_wall" "$wall"), cpu $(ratio "$k_cpu" "$cpu")"

echo "-- sweep of 198.18.16.0/20 ($answering answering addresses), from the agent host"
# Requests to silent neighbours wait seconds in the neighbour queue and count against the
# sender's send buffer meanwhile. korvel sizes its socket's buffer for that (1 MiB, which the
# kernel doubles); fping keeps the system default (net.core.wmem_default, 208 KiB here), runs
# out of it after a few hundred requests, and drops the rest with ENOBUFS: it then does less
# work and finds fewer hosts. So fping runs twice: as it comes, and with the same 2 MiB buffer
# by way of the default, which holds only for that run (the clean-up restores it).
korvel_send_buffer=$((2 << 20))
fping_sweep() { # fping_sweep LABEL: one fping sweep; sets wall, cpu, f_found
  ip -n "${prefix}ag" -4 neigh flush all
  measure fpingsweep ag fping -a -q -g 198.18.16.0/20 -t 800 -r 0 -i 1
  f_found=$(grep -c . "$work/fpingsweep.out" || true)
  row "fping -a -q -g -t 800 -r 0 -i 1 $1" "   $f_found/$answering found"
}
for run in 1 2; do
  ip -n "${prefix}ag" -4 neigh flush all
  measure sweep ag "$korvel" sweep 198.18.16.0/20 --window 4096 --timeout 0.8 --json
  k_wall=$wall k_cpu=$cpu
  k_found=$(grep -c '"type":"host"' "$work/sweep.out" || true)
  row "korvel sweep --window 4096 --timeout 0.8" "   $k_found/$answering found"
  fping_sweep "(stock buffer)"
  echo "  run $run ratio korvel/fping: wall $(ratio "$k_wall" "$wall") (goal <= 1.1)," \
    "cpu $(ratio "$k_cpu" "$cpu") (goal <= 1.0)"
  if [ "$stock_wmem_default" -lt "$korvel_send_buffer" ]; then
    sysctl -q -w net.core.wmem_default="$korvel_send_buffer"
    fping_sweep "(2 MiB buffer)"
    sysctl -q -w net.core.wmem_default="$stock_wmem_default"
    echo "  run $run ratio korvel/fping, same buffer: wall $(ratio "$k_wall" "$wall")," \
      "cpu $(ratio "$k_cpu" "$cpu")"
  fi
done

echo "-- path MTU across the router's 1400-byte link"
ip -n "${prefix}cl" route flush cache
measure mtu cl "$korvel" mtu 198.18.2.2 --json
k_wall=$wall
k_mtu=$(grep -o '"mtu":[0-9]*' "$work/mtu.out" | tail -n1 | cut -d: -f2)
row "korvel mtu" "   path MTU ${k_mtu:-?}"
ip -n "${prefix}cl" route flush cache
measure tracepath cl tracepath -n 198.18.2.2
t_mtu=$(grep -o 'pmtu [0-9]*' "$work/tracepath.out" | tail -n1 | cut -d' ' -f2)
row "tracepath -n" "   path MTU ${t_mtu:-?}"
echo "  ratio korvel/tracepath: wall $(ratio "$k_wall" "$wall")"

# Both at once on the same target, 300 probes 10 ms apart; the difference is taken probe by
# probe (the i-th answer of each), in milliseconds.
rtt_difference() {
  inside cl "$korvel" ping -c 300 -i 0.01 --json 198.18.2.2 >"$work/rtt.korvel" 2>/dev/null &
  local korvel_pid=$!
  inside cl fping -C 300 -p 10 -q 198.18.2.2 2>"$work/rtt.fping" >/dev/null || true
  wait "$korvel_pid" || true
  grep '"type":"sample"' "$work/rtt.korvel" | sed -n 's/.*"rtt":\([0-9.e+-]*\).*/\1/p' |
    head -n 300 >"$work/rtt.k"
  tr ' ' '\n' <"$work/rtt.fping" | grep -E '^[0-9.]+$' | head -n 300 >"$work/rtt.f"
  paste "$work/rtt.k" "$work/rtt.f" | awk 'NF == 2 { print $1 - $2 }' | sort -g >"$work/rtt.d"
  local n p50 p99 kp50 fp50
  n=$(wc -l <"$work/rtt.d")
  p50=$(awk -v n="$n" 'NR == int(n * 0.50 + 0.5) { printf "%+.3f", $1 }' "$work/rtt.d")
  p99=$(awk -v n="$n" 'NR == int(n * 0.99 + 0.5) { printf "%+.3f", $1 }' "$work/rtt.d")
  kp50=$(sort -g "$work/rtt.k" | awk -v n="$(wc -l <"$work/rtt.k")" 'NR == int(n / 2 + 0.5) { printf "%.3f", $1 }')
  fp50=$(sort -g "$work/rtt.f" | awk -v n="$(wc -l <"$work/rtt.f")" 'NR == int(n / 2 + 0.5) { printf "%.3f", $1 }')
  printf '  %-12s %3d pairs: korvel - fping p50 %s ms, p99 %s ms (median korvel %s ms, fping %s ms)\n' \
    "$1" "$n" "$p50" "$p99" "$kp50" "$fp50"
}
echo "-- round-trip times, korvel ping and fping side by side"
rtt_difference idle
sh -c 'while :; do :; done' &
busy_pid=$!
rtt_difference "1 core busy"
kill "$busy_pid"
busy_pid=
