#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so
# that nothing the browser does can leave the machine.
set -eu
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
