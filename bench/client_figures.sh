#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Figures of the `korvel` client against its peers, in one run:
#  1. `korvel hello` wall time next to `openssl s_client` doing the same hello with the same
#     PSK (hex key given, so it derives nothing), against korvel-agent on loopback; and the
#     in-process key derivation from korvel_bench for reference.
#  2. (root) `korvel arp` of a /20 in a switched lab LAN, end to end, against the sweep's ideal
#     bound ceil(addresses/128) x 0.8 s.
#   bench/client_figures.sh [build dir] [hello runs]    (SKIP_LAB=1: only the hello figures)
set -euo pipefail
build_dir=${1:-build/bench}
runs=${2:-20}
korvel="$build_dir/cli/korvel"
agent_program="$build_dir/agent_app/korvel-agent"
for program in "$korvel" "$agent_program"; do
  if [ ! -x "$program" ]; then echo "client_figures: skipped (no $program)"; exit 0; fi
done

work=$(mktemp -d)
agent_pid=
prefix="klab$$-c-"
source "$(dirname "$0")/switched_lan.sh"
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2> /dev/null && wait "$agent_pid" 2> /dev/null || true
  remove_lab_namespaces
  rm -rf "$work"
}
trap cleanup EXIT

# start_agent [launcher…]: korvel-agent with private directories; sets code and port.
start_agent() {
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    "$@" "$agent_program" --headless --port 0 > "$work/agent.out" 2>&1 &
  agent_pid=$!
  for _ in $(seq 600); do
    grep -q "Status: bereit" "$work/agent.out" && break
    sleep 0.1
  done
  # The agent prints no code into a file; --show-code reads it from the same directories.
  code=$(HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
    "$agent_program" --show-code)
  port=$(sed -n 's/^Port: //p' "$work/agent.out" | head -n 1)
  [ -n "$code" ] && [ -n "$port" ] || { echo "client_figures: the agent did not start"; cat "$work/agent.out"; exit 1; }
}

stop_agent() {
  kill "$agent_pid" 2> /dev/null || true
  wait "$agent_pid" 2> /dev/null || true
  agent_pid=
}

now() { date +%s.%N; }
# calc EXPRESSION: floating-point arithmetic (awk, so that no calculator package is needed).
calc() { awk "BEGIN {print $1}"; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

echo "== korvel hello vs openssl s_client (same PSK), $runs runs each, interleaved"
start_agent
key=$(python3 -c "import hashlib,sys; print(hashlib.pbkdf2_hmac('sha256', sys.argv[1].replace('-','').upper().encode(), b'korvel-psk-salt', 100000, 32).hex())" "$code")
: > "$work/korvel.times"
: > "$work/openssl.times"
for _ in $(seq "$runs"); do
  start=$(now)
  "$korvel" hello --agent "127.0.0.1:$port" --code "$code" --json > "$work/hello.out"
  end=$(now)
  grep -q '"event":"hello"' "$work/hello.out" || { echo "korvel hello failed"; exit 1; }
  calc "$end - $start" >> "$work/korvel.times"

  # The request, then stdin stays open until the answer has been read back through a fifo (at
  # once, not by polling a file); the end of stdin closes s_client.
  rm -f "$work/reply" "$work/openssl.out"
  mkfifo "$work/reply"
  start=$(now)
  {
    echo '{"cmd":"hello","id":"1"}'
    while IFS= read -r line; do
      case $line in *'"event":"hello"'*) echo "$line" > "$work/openssl.out"; break ;; esac
    done < "$work/reply"
  } | openssl s_client -connect "127.0.0.1:$port" -psk "$key" -psk_identity tatrqn-jvafe \
    -cipher PSK-AES128-GCM-SHA256 -tls1_2 -quiet -no_ign_eof > "$work/reply" 2> /dev/null || true
  end=$(now)
  grep -q '"event":"hello"' "$work/openssl.out" 2> /dev/null || { echo "openssl hello failed"; exit 1; }
  calc "$end - $start" >> "$work/openssl.times"
done
stop_agent
korvel_ms=$(median < "$work/korvel.times" | awk '{printf "%.1f", $1 * 1000}')
openssl_ms=$(median < "$work/openssl.times" | awk '{printf "%.1f", $1 * 1000}')
derive_ms=
derive_source="korvel_bench, in process"
if [ -x "$build_dir/bench/korvel_bench" ]; then
  derive_ms=$("$build_dir/bench/korvel_bench" --benchmark_filter='^BM_PairingKeyDerivation$' \
    --benchmark_format=csv 2> /dev/null | awk -F, '/BM_PairingKeyDerivation/ {printf "%.1f", $4}')
else
  # A build without benchmarks: the same OpenSSL PBKDF2 through Python's hashlib, best of 20.
  derive_source="OpenSSL PBKDF2 through Python, no korvel_bench in $build_dir"
  derive_ms=$(python3 -c "
import hashlib, time
best = min((lambda t: (hashlib.pbkdf2_hmac('sha256', b'7K3MQ9TZ0B4R', b'korvel-psk-salt', 100000, 32), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(20))
print('%.1f' % (best * 1000))")
fi
echo "korvel hello median:   $korvel_ms ms"
echo "openssl hello median:  $openssl_ms ms (key given in hex)"
echo "ratio korvel/openssl:  $(awk "BEGIN {printf \"%.2f\", $korvel_ms / $openssl_ms}")"
if [ -n "$derive_ms" ]; then
  # openssl does what korvel does but the derivation: start, connect, handshake, the hello's
  # round trip. The goal for korvel is that plus 1.05 x the derivation.
  budget=$(awk "BEGIN {printf \"%.1f\", 1.05 * $derive_ms + $openssl_ms}")
  echo "key derivation:        $derive_ms ms ($derive_source)"
  echo "korvel - derivation:   $(awk "BEGIN {printf \"%.1f\", $korvel_ms - $derive_ms}") ms (program start, handshake, hello)"
  echo "goal 1.05 x derivation + openssl's hello: $budget ms; korvel $korvel_ms ms:" \
    "$(awk "BEGIN {print ($korvel_ms <= $budget) ? \"met\" : \"missed\"}")"
fi

if [ "$(id -u)" != 0 ] || [ -n "${SKIP_LAB:-}" ]; then
  echo "== korvel arp of a lab /20: skipped (needs root for network namespaces; SKIP_LAB)"
  exit 0
fi

echo "== korvel arp of a lab /20, end to end"
start_switch
agent_ns="${prefix}agent"
host agent 02:4b:00:00:00:01 198.18.16.1/20
ip netns exec "$agent_ns" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
# Eight hosts with 40 addresses each: 320 answering addresses spread over the /20.
answering=0
for k in 1 2 3 4 5 6 7 8; do
  addresses=()
  for i in $(seq 0 39); do
    n=$((k * 40 + i))
    addresses+=("198.18.$((16 + n / 25)).$((10 + n % 25 * 9))/32")
  done
  host "h$k" "02:4b:00:00:01:0$k" "198.18.$((16 + 2 * k - 1)).$((10 * k))/20" "${addresses[@]}"
  answering=$((answering + 41))
done

start_agent ip netns exec "$agent_ns"
start=$(now)
ip netns exec "$agent_ns" "$korvel" arp 198.18.16.0/20 --agent "127.0.0.1:$port" --code "$code" \
  > "$work/arp.out"
end=$(now)
stop_agent
entries=$(wc -l < "$work/arp.out")
answered=$(grep -c ' yes$' "$work/arp.out" || true)
took=$(calc "$end - $start")
ideal=$(calc "int((4094 + 127) / 128) * 0.8")
echo "entries: $entries ($answered answered the sweep, $answering answering addresses in the lab)"
echo "korvel arp 198.18.16.0/20: $(printf '%.2f' "$took") s end to end"
echo "ideal sweep bound: ceil(4094/128) x 0.8 s = $ideal s"
echo "ratio: $(awk "BEGIN {printf \"%.3f\", $took / $ideal}")"
