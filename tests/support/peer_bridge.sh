#!/bin/sh
# The Linux side of the peer bridge: runs the commands that a Windows test
# program under Wine leaves in DIR, one at a time, and answers beside them.
# A request is DIR/N.args: the time limit in seconds, the program and its
# arguments, each ended by a NUL byte (written elsewhere and renamed, so it
# is whole when it appears). The answer is N.out, N.err and, last, N.code:
# the exit status, 124 when the time limit ran out.
# Usage: peer_bridge.sh DIR PARENT_PID; it stops when PARENT_PID is gone.
dir=$1
parent=$2
while kill -0 "$parent" 2>/dev/null; do
    found=
    for request in "$dir"/*.args; do
        [ -e "$request" ] || continue
        found=1
        id=${request%.args}
        xargs -0 -a "$request" sh -c '
            id=$1 limit=$2
            shift 2
            timeout -k 5 "$limit" "$@" </dev/null >"$id.out" 2>"$id.err"
            echo $? >"$id.code.part"
            mv "$id.code.part" "$id.code"' sh "$id"
        rm -f "$request"
    done
    [ -n "$found" ] || sleep 0.02
done
