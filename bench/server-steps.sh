# Steps the load scripts share to run a real KRO_Server in a home of their own; sourced, not run.
# start_kro_server <program> <home> <port> [argument ...]: starts the program headless with its output in
#   <home>/stdout.log and its shared blocks under a suffix of this script's own, so a server already running on the
#   host is not disturbed; sets pid; returns once the port accepts, or fails, with the output's last lines, when the
#   server ended or did not listen within 60 s.
# stop_kro_server [seconds]: asks the server to end and kills it when it has not ended in time (default 60 s);
#   returns 1 when it had to be killed.
# free_port: a free TCP port on 127.0.0.1.

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_kro_server() {
    local program=$1 home=$2 port=$3
    shift 3
    env -u DISPLAY -u WAYLAND_DISPLAY -u INVOCATION_ID -u NOTIFY_SOCKET KRO_BLOCK_SUFFIX="_bench_$$" \
        "$program" --home "$home" "$@" >"$home/stdout.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        if /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "$(basename "$0"): the server did not start:" >&2
    tail -n 20 "$home/stdout.log" >&2 || true
    return 1
}

stop_kro_server() {
    local bound=${1:-60} killed=0
    [ -n "${pid:-}" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 $((bound * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "$(basename "$0"): the server did not end within $bound s of TERM; killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
        killed=1
    fi
    wait "$pid" 2>/dev/null || true
    pid=
    return $killed
}
