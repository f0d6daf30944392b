# Sourced by the lab benchmarks: namespaces on one switch (a bridge in a namespace of its own),
# named like the test labs (klab<pid>-…), so that a lab left behind by a killed run is removed by
# the next test lab. Set `prefix` before sourcing.

# Kills what runs in the lab's namespaces and deletes them.
remove_lab_namespaces() {
  for ns in $(ip netns list 2> /dev/null | awk '{print $1}' | grep "^$prefix" || true); do
    for pid in $(ip netns pids "$ns"); do kill -9 "$pid" 2> /dev/null || true; done
    ip netns del "$ns"
  done
}

# The switch; sets `switch` to its namespace.
start_switch() {
  switch="${prefix}sw"
  lan_ports=0
  ip netns add "$switch"
  ip -n "$switch" link set lo up
  ip -n "$switch" link add br0 type bridge
  ip -n "$switch" link set br0 up
}

# host ROLE MAC ADDRESS/PREFIX…: a namespace with one interface eth0 on the switch.
host() {
  local ns="${prefix}$1" mac=$2
  shift 2
  lan_ports=$((lan_ports + 1))
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 address "$mac" type veth peer name "p$lan_ports" netns "$switch"
  ip -n "$switch" link set "p$lan_ports" master br0 up
  ip netns exec "$ns" sysctl -q -w net.ipv4.conf.all.arp_ignore=1 net.ipv4.conf.all.arp_announce=2
  if [ $# -gt 0 ]; then printf 'address add %s dev eth0\n' "$@" | ip -n "$ns" -batch -; fi
  ip -n "$ns" link set eth0 up
}
