#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback up:
# tests there get ports 1102/1103 to themselves and may drop packets with
# nft without touching the machine. Needs root; exits 77 (skipped) without
# it, unless CORVANEL_REQUIRE_PEERS asks for a failure instead.
if ! unshare --net true 2>/dev/null || ! command -v nft >/dev/null; then
  echo "in_private_net: needs root, unshare and nft (Debian package nftables)" >&2
  [ -n "$CORVANEL_REQUIRE_PEERS" ] && exit 1
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && CORVANEL_PRIVATE_NET=1 exec "$@"' sh "$@"
