#!/usr/bin/env bash
# Runs the real KRO_Server of the release build under load for a fixed time: kro_load's switch agents report
# local-address messages at a paced rate while its consoles read the device-state block. Prints agent frames
# accepted and stored per second, the consoles' request latency, the server's CPU time and memory, the memory of
# one device slot (the difference of two idle servers' peak memory, 100 and 1100 slots, per slot), and beside them
# the library's own figure: the same messages stored by the listener and handlers without the server program.
# Usage: bench/run-load.sh [agents] [consoles] [seconds] [rate] [engine] [lock]
#   rate: frames per second of each agent, ten messages a frame (0: unpaced); defaults 500 10 30 10
#   engine: sqlite (default) or postgres, on the server that KRO_TEST_PG_HOST, _PORT and _USER name
#           (testing/pg-fixture.sh start prints them)
#   lock: seconds in the middle of the load during which another session holds the database's write lock (default
#         0); the agent echo latency is printed with and without it
# Every step is bounded: the whole script ends within seconds + a few minutes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
agents=${1:-500}
consoles=${2:-10}
seconds=${3:-30}
rate=${4:-10}
engine=${5:-sqlite}
lock=${6:-0}
grace=60
build="$root/build/release/bin"
server="$build/KRO_Server"
load="$build/kro_load"
library="$build/kro_bench_agent_store"
if [ ! -x "$server" ] || [ ! -x "$load" ] || [ ! -x "$library" ]; then
    echo "run-load.sh: build first: cmake --preset release && cmake --build --preset release" >&2
    exit 2
fi
case "$engine" in
sqlite) ;;
postgres)
    if [ -z "${KRO_TEST_PG_HOST:-}" ]; then
        echo "run-load.sh: postgres needs KRO_TEST_PG_HOST (and _PORT, _USER): eval \"\$(bash testing/pg-fixture.sh start DIR)\"" >&2
        exit 2
    fi
    ;;
*)
    echo "run-load.sh: engine must be sqlite or postgres, not $engine" >&2
    exit 2
    ;;
esac

work=$(mktemp -d /tmp/kro-load.XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ]; then stop_server; fi
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/server-steps.sh
source "$root/bench/server-steps.sh"

# Starts a server with Slots device slots in a fresh home; sets pid and port, waits until the port accepts.
start_server() {
    local home=$1 slots=$2
    mkdir -p "$home"
    port=$(free_port)
    printf '[Init]\nMaxDeviceCount=%s\nEvent_SpoolSize=20000\n[Port]\nMgmtPort=%s\n' "$slots" "$port" >"$home/KRO_SVC.INI"
    if [ "$engine" = postgres ]; then
        printf '[Database]\nDriver=postgres\nHost=%s\nPort=%s\nUser=%s\nName=kro_load_%s_%s\n' "$KRO_TEST_PG_HOST" \
            "${KRO_TEST_PG_PORT:-5432}" "${KRO_TEST_PG_USER:-postgres}" "$$" "$slots" >>"$home/KRO_SVC.INI"
    fi
    start_kro_server "$server" "$home" "$port" || exit 1
}
stop_server() { stop_kro_server 60 || true; }
peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# Memory per device slot, from two idle servers.
start_server "$work/idle-100" 100
sleep 2
small=$(peak_kib "$pid")
stop_server
start_server "$work/idle-1100" 1100
sleep 2
large=$(peak_kib "$pid")
stop_server

# The run under load.
start_server "$work/load" $((agents + 100))
echo "== KRO_Server on $engine: $agents agents, $consoles consoles, $seconds s, $rate frames/s per agent"
status=0
timeout --kill-after=10 $((seconds + grace + 300)) "$load" --port "$port" --home "$work/load" --agents "$agents" \
    --consoles "$consoles" --seconds "$seconds" --rate "$rate" --grace "$grace" --server-pid "$pid" \
    --lock-seconds "$lock" || status=$?
[ "$status" -eq 0 ] || echo "run-load.sh: the load tool reported a failure ($status)"
echo "server: CPU time $(cpu_seconds "$pid") s in all, peak memory $(($(peak_kib "$pid") / 1024)) MiB"
echo "memory per device slot $(((large - small) / 1000)) KiB (idle peak: 100 slots $((small / 1024)) MiB, 1100 slots $((large / 1024)) MiB)"
stop_server

# The library's figure on the same engine: the listener and the agent-message handlers storing the same kind of
# frames from 200 agents, and the database layer's bare insert rate.
echo "== library, $engine"
timeout --kill-after=10 600 "$library" --benchmark_filter="/$engine/" --benchmark_min_time=2 2>/dev/null |
    awk '/^BM_/ { for (i = 1; i <= NF; i++) if ($i ~ /items_per_second=/) { sub("items_per_second=", "", $i); print $1, $i } }' ||
    echo "run-load.sh: the library benchmark failed"
