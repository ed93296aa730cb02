#!/usr/bin/env bash
# Names the shared blocks (/dev/shm) made or written since the stamp file and still there: after a test run, what its
# tests and the programs they started left behind. Every block a test makes goes with its fixture or, at the latest,
# with its test program (testing/TestBlocks.h). Fails when any is left; PostgreSQL's own segments are not ours.
# Usage: testing/blocks-left.sh STAMP-FILE
set -euo pipefail

left=$(find /dev/shm -maxdepth 1 -newer "$1" ! -type d ! -name 'PostgreSQL.*' -printf '%f\n' | sort)
if [ -n "$left" ]; then
    echo "blocks-left.sh: the run left $(grep -c . <<<"$left") shared blocks in /dev/shm:"
    sed 's/^/  /' <<<"$left"
    exit 1
fi
echo "blocks-left.sh: the run left no shared block in /dev/shm"
