#!/bin/sh
# Runs a program of the Windows cross build under Wine: in the build's own
# prefix (made on first use), without Wine's debug output, and with a peer
# bridge (peer_bridge.sh) through which the program can run the Linux peer
# tools. Usage: wine_run.sh PROGRAM.exe [ARG...], with REC2MP4_WINEPREFIX set.
# With REC2MP4_WINE_DISPLAY=xvfb the program gets an X display of its own
# (Xvfb) and the prefix a virtual desktop, in which Wine draws the window
# frames itself; the prefix's processes end with the program.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${REC2MP4_WINEPREFIX:?REC2MP4_WINEPREFIX is not set}"
export WINEDEBUG="${WINEDEBUG:--all}"
display=${REC2MP4_WINE_DISPLAY:-}
xvfb="xvfb-run -a -s '-screen 0 1600x1000x24'"

if [ ! -f "$WINEPREFIX/.made" ]; then
    # Programs may start in parallel: one of them makes the prefix, the
    # others wait for it. No Mono or Gecko: nothing here needs .NET or HTML.
    # A prefix for windows gets its virtual desktop, and Chinese text in the
    # dialog font through a linked font.
    mkdir -p "$(dirname "$WINEPREFIX")"
    make='wineboot -i && wineserver -w'
    if [ "$display" = xvfb ]; then
        make="$make && wine reg add 'HKCU\\Software\\Wine\\Explorer' /v Desktop /d Default /f &&
              wine reg add 'HKCU\\Software\\Wine\\Explorer\\Desktops' /v Default /d 1600x1000 /f &&
              wine reg add 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink' \
                  /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f &&
              wineserver -w"
    fi
    WINEDLLOVERRIDES="mscoree=d;mshtml=d" flock "$WINEPREFIX.lock" sh -c \
        "[ -f '$WINEPREFIX/.made' ] || { $make && touch '$WINEPREFIX/.made'; }" >/dev/null 2>&1
fi

bridge=$(mktemp -d "${TMPDIR:-/tmp}/rec2mp4-peers.XXXXXX")
sh "$here/peer_bridge.sh" "$bridge" $$ </dev/null >/dev/null 2>&1 &
bridge_pid=$!
export REC2MP4_PEER_BRIDGE="$bridge"
if [ "$display" = xvfb ]; then
    # The desktop process must not outlive the display it was made on.
    eval "$xvfb" sh -c "'wine \"\$@\"; code=\$?; wineserver -k; exit \$code'" sh '"$@"'
else
    # Wine's server and its service processes outlive a program by a few
    # seconds and keep the files they were started with: started first by
    # an empty command, away from our output, they hold no pipe of the
    # caller open (CTest would wait for them after every run).
    wine cmd /c exit </dev/null >/dev/null 2>&1
    wine "$@"
fi
code=$?
kill "$bridge_pid" 2>/dev/null
wait "$bridge_pid" 2>/dev/null
rm -rf "$bridge"
exit "$code"
