#!/bin/sh
# Runs a command in a network namespace of its own, with only its loopback interface up: the fixed
# port 8080 it takes is its own, so no agent or other test run on this machine holds or answers it.
# Making one needs root; any other user runs the command on the machine's own network.
if [ "$(id -u)" = 0 ]; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec "$@"
