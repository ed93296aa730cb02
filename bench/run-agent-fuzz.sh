#!/usr/bin/env bash
# Runs the real KRO_Server of the release build (the product's 300 device slots, SQLite) against strangers that
# send mutated agent frames (kro_agent_fuzz), with the switches' SNMP port silent: a UDP port on 127.0.0.1 that
# never answers. Prints the server's threads and descriptors every ten seconds, the echoes of a site's switch and
# the connect requests of a newcomer that were answered, how long SIGTERM took under the load, and what the run
# wrote to the server's log folder: its growth, its lines and their commonest forms, and the lines where the
# database refused a row.
# Usage: bench/run-agent-fuzz.sh [seconds] [senders] [server] [fuzzer]
#   defaults 90 24 build/release/bin/KRO_Server build/release/bin/kro_agent_fuzz; a 10-minute run:
#   bench/run-agent-fuzz.sh 600 24
# Every step is bounded: the script ends within seconds + about three minutes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-90}
senders=${2:-24}
server=${3:-$root/build/release/bin/KRO_Server}
fuzz=${4:-$root/build/release/bin/kro_agent_fuzz}
if [ ! -x "$server" ] || [ ! -x "$fuzz" ]; then
    echo "run-agent-fuzz.sh: build first: cmake --preset release && cmake --build --preset release --target KRO_Server kro_agent_fuzz" >&2
    exit 2
fi

work=$(mktemp -d /tmp/kro-agent-fuzz.XXXXXX)
pid=
silent=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    if [ -n "$silent" ]; then kill "$silent" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/server-steps.sh
source "$root/bench/server-steps.sh"

# The silent SNMP agent: holds a UDP port and reads nothing.
snmp_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 -c "import socket,time; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1',$snmp_port)); time.sleep($seconds + 300)" &
silent=$!

port=$(free_port)
printf '[Port]\nMgmtPort=%s\n[SNMP]\nAgentPort=%s\n' "$port" "$snmp_port" >"$work/KRO_SVC.INI"
start_kro_server "$server" "$work" "$port" || exit 1
sleep 2
log_bytes() { du -sb "$work/Log" 2>/dev/null | cut -f1 || echo 0; }
log_start=$(log_bytes)
echo "== KRO_Server ($server): $senders senders, $seconds s, SNMP port silent"
status=0
timeout --kill-after=10 $((seconds + 180)) "$fuzz" --port "$port" --server-pid "$pid" --seconds "$seconds" \
    --senders "$senders" --stop --stop-bound 15 || status=$?
log_end=$(log_bytes)
lines=$(cat "$work"/Log/* 2>/dev/null | grep -c . || true)
refused=$(cat "$work"/Log/* 2>/dev/null | grep -c "constraint failed\|violates .* constraint\|value too long" || true)
echo "== log folder: grew by $(( (${log_end:-0} - ${log_start:-0}) / 1024 )) kB; $lines lines, $refused of them rows refused by the database"
{ cat "$work"/Log/* 2>/dev/null | grep . | cut -d= -f2- | sed -E 's/[0-9]+/N/g' | cut -c1-110 | sort | uniq -c |
    sort -rn | head -12; } || true
{ cat "$work"/Log/* 2>/dev/null | grep "constraint failed\|violates .* constraint\|value too long" | cut -c1-400 |
    head -3; } || true
if grep -q "terminate called\|std::system_error" "$work/stdout.log"; then
    echo "the server aborted:"
    grep -m3 "terminate called\|what()" "$work/stdout.log"
fi
exit "$status"
