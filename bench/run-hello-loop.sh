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
# shellcheck source=bench/server-steps.sh
source "$root/bench/server-steps.sh"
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
pid=
stop() {
    stop_kro_server 30 || true
    rm -rf "$home"
}
trap stop EXIT
start_kro_server "$bin/KRO_Server" "$home" "$port" /NOINTERACT || exit 1
"$bin/kro_hello_loop" --port "$port" --log "$home/Log" --addresses "$addresses" --seconds "$seconds"
