#!/usr/bin/env bash
# Runs the real KRO_Server of the release build under load for a fixed time: kro_load's switch agents report
# local-address messages while its consoles read the device-state block. Prints messages stored per second,
# state-block replies per second, the server's CPU time and peak memory, and the memory of one device slot
# (the difference of two idle servers' peak memory, 100 and 1100 slots, per slot).
# Usage: bench/run-load.sh [agents] [consoles] [seconds]   (defaults 500 10 30)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
agents=${1:-500}
consoles=${2:-10}
seconds=${3:-30}
build="$root/build/release"
server="$build/server/KRO_Server"
load="$build/bench/kro_load"
if [ ! -x "$server" ] || [ ! -x "$load" ]; then
    echo "run-load.sh: build first: cmake --preset release && cmake --build --preset release" >&2
    exit 2
fi

work=$(mktemp -d /tmp/kro-load.XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts a server with Slots device slots in a fresh home; sets pid and port, waits until the port accepts.
start_server() {
    local home=$1 slots=$2
    mkdir -p "$home"
    port=$(free_port)
    printf '[Init]\nMaxDeviceCount=%s\nEvent_SpoolSize=20000\n[Port]\nMgmtPort=%s\n' "$slots" "$port" >"$home/KRO_SVC.INI"
    env -u DISPLAY -u WAYLAND_DISPLAY "$server" --home "$home" >"$home/stdout.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
        if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "run-load.sh: the server did not start; see $home" >&2
    exit 1
}
stop_server() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}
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
"$load" --port "$port" --db "$work/load/Data/KRO.sqlite3" --agents "$agents" --consoles "$consoles" \
    --seconds "$seconds" || echo "run-load.sh: the load tool reported a failure"
echo "server CPU time $(cpu_seconds "$pid") s, peak memory $(( $(peak_kib "$pid") / 1024 )) MiB"
echo "memory per device slot $(( (large - small) / 1000 )) KiB (idle peak: 100 slots $((small / 1024)) MiB, 1100 slots $((large / 1024)) MiB)"
stop_server
