#!/bin/sh
# Runs a command in a network namespace of its own, so that nothing the
# browser does can leave the machine. Besides loopback the namespace gets
# one pair of virtual interfaces with an address and a default route that
# ends inside it: Chromium gathers no WebRTC candidates on loopback alone
# (not even with --allow-loopback-in-peer-connection), and needs a route.
# The pair gets no IPv6 link-local addresses: the kernel would add them
# tentatively and confirm them a second or two later, and Chromium takes
# that change for a new network and fails the loads under way with
# ERR_NETWORK_CHANGED.
set -eu
if [ "${TOLVANE_IN_PRIVATE_NETWORK:-}" != 1 ]; then
  export TOLVANE_IN_PRIVATE_NETWORK=1
  if [ "$(id -u)" -eq 0 ]; then exec unshare -n "$0" "$@"; fi
  exec unshare -rn "$0" "$@"
fi
ip link set lo up
ip link add tv0 type veth peer name tv1
ip link set tv0 addrgenmode none
ip link set tv1 addrgenmode none
ip addr add 10.203.0.1/24 dev tv0
ip link set tv0 up
ip link set tv1 up
ip route add default via 10.203.0.2 dev tv0
exec "$@"
