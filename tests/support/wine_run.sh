#!/bin/sh
# Runs a program of the Windows cross build under Wine: in the build's own
# prefix (made on first use), without Wine's debug output, and with a peer
# bridge (peer_bridge.sh) through which the program can run the Linux peer
# tools. Usage: wine_run.sh PROGRAM.exe [ARG...], with REC2MP4_WINEPREFIX set.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${REC2MP4_WINEPREFIX:?REC2MP4_WINEPREFIX is not set}"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/.made" ]; then
    # Programs may start in parallel: one of them makes the prefix, the
    # others wait for it. No Mono or Gecko: nothing here needs .NET or HTML.
    mkdir -p "$(dirname "$WINEPREFIX")"
    WINEDLLOVERRIDES="mscoree=d;mshtml=d" flock "$WINEPREFIX.lock" sh -c \
        '[ -f "$WINEPREFIX/.made" ] || { wineboot -i && wineserver -w && touch "$WINEPREFIX/.made"; }' \
        >/dev/null 2>&1
fi
bridge=$(mktemp -d "${TMPDIR:-/tmp}/rec2mp4-peers.XXXXXX")
sh "$here/peer_bridge.sh" "$bridge" $$ </dev/null >/dev/null 2>&1 &
bridge_pid=$!
REC2MP4_PEER_BRIDGE="$bridge" wine "$@"
code=$?
kill "$bridge_pid" 2>/dev/null
wait "$bridge_pid" 2>/dev/null
rm -rf "$bridge"
exit "$code"
