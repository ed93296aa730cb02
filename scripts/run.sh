#!/usr/bin/env bash
# Sets up and runs the management server on this machine: installs the dependencies, builds KRO_Server and the
# programs it starts (report generator, configuration sorter, phone-list updater), makes a
# home folder whose KRO_SVC.INI keeps the database in the embedded SQLite file, and runs the server in the
# foreground (Ctrl-C or SIGTERM stops it in order).
# Usage: scripts/run.sh [--home DIR] [--port N]
#   --home DIR  the server's home folder (settings, Data, Log, Cfg ...); default run/home in the source tree
#   --port N    the management port that switches and consoles connect to, written into a new home's
#               KRO_SVC.INI; default 8085. A home whose KRO_SVC.INI sets another port is refused: the INI
#               is the site's, and its [Port] MgmtPort says which port the server takes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
home="$root/run/home"
port=
while [ $# -gt 0 ]; do
    case "$1" in
    --home) home=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# The first MgmtPort line of an INI file; empty when it has none.
ini_port() {
    sed -n 's/^[[:space:]]*MgmtPort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/ip' "$1" | head -n 1
}

# Checked before anything is installed or built.
if [ -n "$port" ]; then
    if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$((10#$port))" -lt 1 ] || [ "$((10#$port))" -gt 65535 ]; then
        echo "run.sh: --port $port is no port number from 1 to 65535" >&2
        exit 2
    fi
    if [ -f "$home/KRO_SVC.INI" ]; then
        set_port=$(ini_port "$home/KRO_SVC.INI")
        if [ "${set_port:-8085}" != "$((10#$port))" ]; then
            echo "run.sh: $home/KRO_SVC.INI sets the management port ${set_port:-8085}, not $port; change" \
                "[Port] MgmtPort there, or leave --port out" >&2
            exit 2
        fi
    fi
fi

cd "$root"
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kroleth-ccache}
bash scripts/configure.sh release
# The server and the programs it starts for its scheduled tasks, all in build/release/bin, where the server
# looks for them.
cmake --build --preset release -j "$(nproc)" --target KRO_Server KRO_Reporter Confarch Tabwright

mkdir -p "$home"
home=$(cd "$home" && pwd)
if [ ! -f "$home/KRO_SVC.INI" ]; then
    printf '[Port]\nMgmtPort=%s\n[Database]\nDriver=sqlite\n' "$((10#${port:-8085}))" >"$home/KRO_SVC.INI"
fi
port=$(ini_port "$home/KRO_SVC.INI")
echo "run.sh: KRO_Server in $home, listening on port ${port:-8085} of every address; daily log in $home/Log"
# Headless: the status window is for desktop sessions; here the terminal is the console of the process.
exec env -u DISPLAY -u WAYLAND_DISPLAY "$root/build/release/bin/KRO_Server" --home "$home"
