#!/usr/bin/env bash
# Sets up and runs the management server on this machine: installs the dependencies, builds KRO_Server and the
# programs it starts (report generator, configuration sorter, phone-list updater), makes a
# home folder whose KRO_SVC.INI keeps the database in the embedded SQLite file, and runs the server in the
# foreground (Ctrl-C or SIGTERM stops it in order).
# Usage: scripts/run.sh [--home DIR] [--port N]
#   --home DIR  the server's home folder (settings, Data, Log, Cfg ...); default run/home in the source tree
#   --port N    the management port that switches and consoles connect to, written into a new home's
#               KRO_SVC.INI; default 8085
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
home="$root/run/home"
port=8085
while [ $# -gt 0 ]; do
    case "$1" in
    --home) home=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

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
    printf '[Port]\nMgmtPort=%s\n[Database]\nDriver=sqlite\n' "$port" >"$home/KRO_SVC.INI"
fi
port=$(sed -n 's/^MgmtPort=\([0-9]*\).*/\1/p' "$home/KRO_SVC.INI" | head -n 1)
echo "run.sh: KRO_Server in $home, listening on port ${port:-8085} of every address; daily log in $home/Log"
# Headless: the status window is for desktop sessions; here the terminal is the console of the process.
exec env -u DISPLAY -u WAYLAND_DISPLAY "$root/build/release/bin/KRO_Server" --home "$home"
