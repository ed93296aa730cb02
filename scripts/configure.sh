#!/usr/bin/env bash
# Configures a preset's build folder: scripts/configure.sh <preset> [-DVAR=value...]
# A folder that CMake configured again by itself, because it met another compiler there, has lost the preset's other
# variables (sanitizer flags, options); such a folder is configured afresh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
preset=$1
shift
cmake --preset "$preset" "$@" >/dev/null
stale=$(/usr/bin/python3 scripts/preset-stale.py "$preset")
if [ -n "$stale" ]; then
    echo "configure.sh: build folder of $preset differs from its preset; configuring it afresh:"
    sed 's/^/  /' <<<"$stale"
    cmake --preset "$preset" --fresh "$@" >/dev/null
    stale=$(/usr/bin/python3 scripts/preset-stale.py "$preset")
    if [ -n "$stale" ]; then
        echo "configure.sh: still differs after a fresh configure:" >&2
        sed 's/^/  /' <<<"$stale" >&2
        exit 1
    fi
fi
