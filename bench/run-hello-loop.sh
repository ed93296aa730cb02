#!/usr/bin/env bash
# Strangers' hellos against the real KRO_Server of the release build: kro_hello_loop connects from several loopback
# addresses (127.0.0.2 on), sends 1001 and a request that is refused before login, and closes, in a loop; it prints
# how fast the server's log folder grew (MB a minute). The server runs in a temporary home, SQLite, default log limit.
# Usage: bench/run-hello-loop.sh [seconds] [addresses] [bin folder]   (defaults 60 4 build/release/bin)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
addresses=${2:-4}
bin=${3:-$root/build/release/bin}
if [ ! -x "$bin/KRO_Server" ] || [ ! -x "$bin/kro_hello_loop" ]; then
    echo "run-hello-loop.sh: build first: cmake --preset release && cmake --build --preset release --target KRO_Server kro_hello_loop" >&2
    exit 2
fi
home=$(mktemp -d /tmp/kro-hello-loop.XXXXXX)
# A free port below the ephemeral range: the loop's own closed connections hold ports of that range for a while.
port=$(python3 -c '
import random, socket
for p in random.sample(range(20000, 30000), 200):
    try:
        s = socket.socket(); s.bind(("0.0.0.0", p)); s.close(); print(p); break
    except OSError:
        pass
')
printf '[Port]\nMgmtPort=%s\n[Database]\nDriver=sqlite\n[Alert]\nServerStartMail=0\nServerShutdownMail=0\n' "$port" \
    >"$home/KRO_SVC.INI"
env -u DISPLAY -u WAYLAND_DISPLAY -u INVOCATION_ID -u NOTIFY_SOCKET KRO_BLOCK_SUFFIX="_hello_$$" \
    "$bin/KRO_Server" --home "$home" /NOINTERACT >"$home/output.txt" 2>&1 &
server=$!
stop() {
    kill -TERM "$server" 2>/dev/null || true
    for _ in $(seq 1 300); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$server" 2>/dev/null || true
    rm -rf "$home"
}
trap stop EXIT
for _ in $(seq 1 600); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; then
        break
    fi
    kill -0 "$server" 2>/dev/null || { cat "$home/output.txt" >&2; exit 1; }
    sleep 0.1
done
"$bin/kro_hello_loop" --port "$port" --log "$home/Log" --addresses "$addresses" --seconds "$seconds"
