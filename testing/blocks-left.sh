#!/usr/bin/env bash
# Names the shared blocks (/dev/shm) made or written since the stamp file and still there: after a test run, what its
# tests and the programs they started left behind. Every block of a test program and of a program it starts goes with
# its fixture or, at the latest, with its test program (testing/TestBlocks.h); every program of the run has ended when
# this runs. So a block is counted, whatever its name, unless a live program may own it:
#   - a live process holds it (open or mapped): a server of another home, a second suite's servers and fixtures;
#   - it carries a test program's mark "-test-<process number>-" and that process still runs and was already running
#     when the block was last written: a second suite's test program (a process that started later only reuses the
#     number of the program that left the block);
#   - its file belongs to another account, whose programs this run cannot have started;
#   - it is one of PostgreSQL's own segments.
# Those are named, not counted. Fails when any block is counted.
# Usage: testing/blocks-left.sh STAMP-FILE [FOLDER]   (FOLDER: /dev/shm unless given; another one for the script's test)
set -euo pipefail

stamp=$1
dir=${2:-/dev/shm}
dir=${dir%/}

made=$(find "$dir" -maxdepth 1 -newer "$stamp" ! -type d -printf '%f\n' | sort)

# The names in the folder that live processes hold: their open files and their mappings.
held=$(
    {
        find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "$dir/*" -printf '%l\n' 2>/dev/null || true
        cat /proc/[0-9]*/maps 2>/dev/null || true
    } | awk -v d="$dir/" '{
        i = index($0, d)
        if (i == 0) next
        p = substr($0, i + length(d))
        sub(/ \(deleted\)$/, "", p)
        if (index(p, "/") == 0) print p
    }' | sort -u
)

me=$(id -u)
hz=$(getconf CLK_TCK)

# started_by_then PID FILE: true when the process PID runs and started no later than FILE was last written (with a
# second's allowance for the clocks' steps).
started_by_then() {
    local pid=$1 file=$2 stat now up written
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    written=$(stat -c %.9Y "$file" 2>/dev/null) || return 1
    now=$(date +%s.%N)
    read -r up _ </proc/uptime
    # The process's start (field 22 of its stat, in clock ticks since boot) follows its name, which may hold spaces.
    awk -v rest="${stat##*) }" -v now="$now" -v up="$up" -v hz="$hz" -v written="$written" 'BEGIN {
        split(rest, f, " ")
        exit !(now - up + f[20] / hz <= written + 1)
    }'
}

left=""
running=""
others=""
while read -r name; do
    [ -n "$name" ] || continue
    file="$dir/$name"
    owner=$(stat -c %u "$file" 2>/dev/null) || continue # removed meanwhile by a program beside the run
    if [[ $name == PostgreSQL.* ]]; then
        continue
    fi
    if grep -qxF -e "$name" <<<"$held" || [ "$owner" != "$me" ]; then
        others+="$name"$'\n'
    elif [[ $name =~ -test-([0-9]+)- ]] && started_by_then "${BASH_REMATCH[1]}" "$file"; then
        running+="$name"$'\n'
    else
        left+="$name"$'\n'
    fi
done <<<"$made"
left=${left%$'\n'}
running=${running%$'\n'}
others=${others%$'\n'}
if [ -n "$others" ]; then
    echo "blocks-left.sh: $(grep -c . <<<"$others") shared blocks of programs beside the suite, not counted:"
    sed 's/^/  /' <<<"$others"
fi
if [ -n "$running" ]; then
    echo "blocks-left.sh: $(grep -c . <<<"$running") shared blocks of test programs that still run, not counted:"
    sed 's/^/  /' <<<"$running"
fi
if [ -n "$left" ]; then
    echo "blocks-left.sh: the run left $(grep -c . <<<"$left") shared blocks in $dir:"
    sed 's/^/  /' <<<"$left"
    exit 1
fi
echo "blocks-left.sh: the run left no shared block in $dir"
