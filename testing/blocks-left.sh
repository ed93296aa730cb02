#!/usr/bin/env bash
# Names the shared blocks (/dev/shm) made or written since the stamp file and still there that carry the mark of the
# suite's programs: after a test run, what its tests and the programs they started left behind. Every block a test
# makes, and every block of a program it starts, is named with its test program's mark "-test-" (testing/TestBlocks.h)
# and goes with its fixture or, at the latest, with its test program. Fails when any is left. Blocks without the mark
# belong to programs that run beside the suite (a server of another home, PostgreSQL), and a marked block whose test
# program still runs belongs to another suite running meanwhile (the mark starts with the program's process number;
# every program of this suite has ended): they are named, not counted.
# Usage: testing/blocks-left.sh STAMP-FILE
set -euo pipefail

made=$(find /dev/shm -maxdepth 1 -newer "$1" ! -type d -printf '%f\n' | sort)
left=""
running=""
while read -r name; do
    [ -n "$name" ] || continue
    pid=$(sed -E 's/.*-test-([0-9]+)-.*/\1/' <<<"$name")
    if [ -d "/proc/$pid" ]; then
        running+="$name"$'\n'
    else
        left+="$name"$'\n'
    fi
done < <(grep -e '-test-' <<<"$made" || true)
left=${left%$'\n'}
running=${running%$'\n'}
others=$(grep -v -e '-test-' -e '^PostgreSQL\.' <<<"$made" || true)
if [ -n "$others" ]; then
    echo "blocks-left.sh: $(grep -c . <<<"$others") shared blocks of programs beside the suite, not counted:"
    sed 's/^/  /' <<<"$others"
fi
if [ -n "$running" ]; then
    echo "blocks-left.sh: $(grep -c . <<<"$running") shared blocks of test programs that still run, not counted:"
    sed 's/^/  /' <<<"$running"
fi
if [ -n "$left" ]; then
    echo "blocks-left.sh: the run left $(grep -c . <<<"$left") shared blocks in /dev/shm:"
    sed 's/^/  /' <<<"$left"
    exit 1
fi
echo "blocks-left.sh: the run left no shared block in /dev/shm"
