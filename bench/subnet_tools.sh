#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The addressing commands next to the classic tools, on the same inputs in the same run:
#   korvel aggregate vs iprange on 1,000,000 prefixes (and Debian's quadratic aggregate once at
#   20,000 for scale): same output, wall time (median of 5) and peak RSS;
#   korvel vlsm with both exports vs ipcalc -s on 500 requests in a /8: wall time, and where
#   the two plans differ.
# Inputs come from fixed seeds, so every run measures the same lists.
set -euo pipefail
build_dir=${1:?build dir}
korvel="$build_dir/cli/korvel"
[ -x "$korvel" ] || { echo "subnet_tools: $korvel not built" >&2; exit 1; }
for tool in iprange aggregate ipcalc python3; do
  command -v "$tool" >/dev/null || { echo "subnet_tools: skipped ($tool missing; run scripts/install-deps)"; exit 0; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=5

# measure NAME OUTPUT INPUT COMMAND...: runs the command $runs times with INPUT on stdin and
# OUTPUT as stdout; sets wall_ms (median) and rss_kb (largest).
measure() {
  local name=$1 output=$2 input=$3
  shift 3
  local walls=() rss=0 start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" <"$input" >"$output" 2>"$work/$name.err" ||
      { echo "subnet_tools: $name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
    end=$(date +%s%N)
    walls+=($(( (end - start) / 1000 )))
    rss=$(( $(tail -n1 "$work/rss") > rss ? $(tail -n1 "$work/rss") : rss ))
  done
  wall_ms=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p" |
    awk '{ printf "%.1f", $1 / 1000 }')
  rss_kb=$rss
  printf '  %-34s %10s ms %10.1f MB\n' "$name" "$wall_ms" "$(echo "$rss_kb" | awk '{ print $1 / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The length mix of route lists: mostly /24 and host routes, a few large blocks. Uniformly
# random lengths would collapse into one block and measure nothing.
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(20261216)
lengths = [16, 18, 20, 22, 24, 24, 24, 26, 28, 30, 32, 32, 32]
def prefixes(count):
    for _ in range(count):
        length = rng.choice(lengths)
        address = rng.getrandbits(32) & ((0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF)
        yield "%d.%d.%d.%d/%d\n" % (address >> 24, address >> 16 & 255, address >> 8 & 255,
                                   address & 255, length)
with open(work + "/million.txt", "w") as f:
    f.writelines(prefixes(1_000_000))
with open(work + "/small.txt", "w") as f:
    f.writelines(prefixes(20_000))
rng = random.Random(500)
hosts = [rng.choice([rng.randint(1, 60), rng.randint(1, 1000), rng.randint(1, 60000)])
         for _ in range(500)]
with open(work + "/hosts.txt", "w") as f:
    f.write(" ".join(map(str, hosts)))
PY

echo "aggregation of 1,000,000 prefixes (lengths 16…32, seed 20261216):"
measure "korvel aggregate" "$work/korvel.out" "$work/million.txt" "$korvel" aggregate
korvel_wall=$wall_ms korvel_rss=$rss_kb
measure "iprange" "$work/iprange.out" "$work/million.txt" iprange
iprange_wall=$wall_ms iprange_rss=$rss_kb
# iprange prints a /32 as a bare address.
sed '/\//!s/$/\/32/' "$work/iprange.out" >"$work/iprange.norm"
blocks=$(wc -l <"$work/korvel.out")
if cmp -s "$work/korvel.out" "$work/iprange.norm"; then
  echo "  same $blocks blocks from both"
else
  echo "  OUTPUTS DIFFER ($blocks blocks from korvel, $(wc -l <"$work/iprange.norm") from iprange)"
  exit 1
fi
echo "  ratio korvel/iprange: wall $(ratio "$korvel_wall" "$iprange_wall") (goal <= 1.0)," \
  "peak RSS $(ratio "$korvel_rss" "$iprange_rss")"

echo "scale: 20,000 of the same prefixes"
runs=1
measure "aggregate (Debian, quadratic)" "$work/aggregate.out" "$work/small.txt" aggregate -q
aggregate_wall=$wall_ms
measure "korvel aggregate" "$work/korvel-small.out" "$work/small.txt" "$korvel" aggregate
if cmp -s "$work/korvel-small.out" "$work/aggregate.out"; then
  echo "  same $(wc -l <"$work/aggregate.out") blocks;" \
    "aggregate takes $(ratio "$aggregate_wall" "$wall_ms") times as long"
else
  echo "  OUTPUTS DIFFER from Debian's aggregate"
  exit 1
fi

runs=5
read -r -a hosts <"$work/hosts.txt" || true  # one line without a line feed
requests=()
for i in "${!hosts[@]}"; do requests+=("r$((i + 1)):${hosts[$i]}"); done
echo "VLSM: 500 requests (1 to 60,000 hosts, seed 500) in 10.0.0.0/8:"
# Both exports of the same plan, as a user makes them: two runs.
cat >"$work/vlsm-both" <<SCRIPT
#!/bin/sh
"$korvel" vlsm 10.0.0.0/8 "\$@" --csv >"$work/plan.csv" &&
  exec "$korvel" vlsm 10.0.0.0/8 "\$@" --markdown
SCRIPT
chmod +x "$work/vlsm-both"
measure "korvel vlsm --csv, --markdown" "$work/plan.md" /dev/null "$work/vlsm-both" "${requests[@]}"
korvel_wall=$wall_ms
measure "ipcalc -s" "$work/ipcalc.out" /dev/null ipcalc -n -b 10.0.0.0/8 -s "${hosts[@]}"
echo "  ratio korvel/ipcalc: wall $(ratio "$korvel_wall" "$wall_ms")"
# The allocation of each request in both plans, by request number.
python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
ours = {}
for line in open(work + "/plan.csv", encoding="utf-8").read().splitlines()[1:]:
    cells = line.split(";")
    ours[int(cells[0][1:])] = (cells[1], int(cells[9]))
theirs = {}
number = None
for line in open(work + "/ipcalc.out"):
    m = re.match(r"(\d+)\. Requested size: (\d+) hosts", line)
    if m:
        number = int(m.group(1))
    m = re.match(r"Network:\s+(\S+)", line)
    if m and number is not None:
        theirs[number] = m.group(1)
        number = None
same = sum(1 for n in ours if ours[n][0] == theirs.get(n))
start = sum(1 for n in ours if ours[n][0].split("/")[0] == theirs.get(n, "").split("/")[0])
print("  %d of %d allocations identical; %d start at the same address" % (same, len(ours), start))
wrong = {}
for n, (network, hosts) in ours.items():
    if network != theirs.get(n):
        wrong.setdefault((network.split("/")[1], theirs[n].split("/")[1]), []).append(hosts)
for (our_prefix, their_prefix), counts in sorted(wrong.items()):
    usable = 2 ** (32 - int(their_prefix)) - 2
    print("  korvel /%s, ipcalc /%s (%d usable) for %d requests of %d to %d hosts" %
          (our_prefix, their_prefix, usable, len(counts), min(counts), max(counts)))
PY
