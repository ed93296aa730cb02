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

# The usage lines of the comment above, on standard error, and the end of the run.
usage() {
    sed -n '/^# Usage:/,/^[^#]/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    --home | --port)
        # A missing or empty value (an unset variable) would quietly take the default.
        if [ $# -lt 2 ] || [ -z "$2" ]; then
            echo "run.sh: $1 needs a value" >&2
            usage
        fi
        if [ "$1" = --home ]; then home=$2; else port=$2; fi
        shift 2
        ;;
    *)
        echo "run.sh: unknown argument $1" >&2
        usage
        ;;
    esac
done

# A relative home is the caller's folder's: the script works in the source tree below.
case $home in
/*) ;;
*) home="$PWD/$home" ;;
esac
if [ -e "$home" ] && [ ! -d "$home" ]; then
    echo "run.sh: --home $home is no folder" >&2
    exit 2
fi

# A port number as the server reads it, without leading zeros ("08080" is 8080); nothing when Text is none from 1
# to 65535. Hexadecimal (0x or $ first) only when Hex is 1, as the INI may hold it.
port_number() {
    local text=$1 hex=${2:-0} value
    if [[ "$text" =~ ^0*([0-9]{1,5})$ ]]; then
        value=$((10#${BASH_REMATCH[1]}))
    elif [ "$hex" = 1 ] && [[ "$text" =~ ^(0[xX]|\$)0*([0-9a-fA-F]{1,4})$ ]]; then
        value=$((16#${BASH_REMATCH[2]}))
    else
        return 0
    fi
    if [ "$value" -ge 1 ] && [ "$value" -le 65535 ]; then
        echo "$value"
    fi
}

# The management port that the server takes from an INI file: the first MgmtPort of its [Port] section (section
# and key names in any case, lines as the server splits them); 8085 when there is none or it is no port number.
ini_port() {
    local value
    value=$(awk '
        function trim(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
        { sub(/\r$/, ""); line = trim($0) }
        line ~ /^\[.*\]/ {
            match(line, /.*\]/)
            section = tolower(trim(substr(line, 2, RLENGTH - 2)))
            next
        }
        section == "port" && line !~ /^;/ && index(line, "=") > 0 &&
            tolower(trim(substr(line, 1, index(line, "=") - 1))) == "mgmtport" {
            print trim(substr(line, index(line, "=") + 1))
            exit
        }' "$1")
    value=$(port_number "$value" 1)
    echo "${value:-8085}"
}

# Checked before anything is installed or built.
if [ -n "$port" ]; then
    number=$(port_number "$port")
    if [ -z "$number" ]; then
        echo "run.sh: --port $port is no port number from 1 to 65535" >&2
        exit 2
    fi
    port=$number
    if [ -f "$home/KRO_SVC.INI" ]; then
        set_port=$(ini_port "$home/KRO_SVC.INI")
        if [ "$set_port" != "$port" ]; then
            echo "run.sh: $home/KRO_SVC.INI sets the management port $set_port, not $port; change" \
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
    printf '[Port]\nMgmtPort=%s\n[Database]\nDriver=sqlite\n' "${port:-8085}" >"$home/KRO_SVC.INI"
fi
port=$(ini_port "$home/KRO_SVC.INI")
echo "run.sh: KRO_Server in $home, listening on port $port of every address; daily log in $home/Log"
# Headless: the status window is for desktop sessions; here the terminal is the console of the process.
exec env -u DISPLAY -u WAYLAND_DISPLAY "$root/build/release/bin/KRO_Server" --home "$home"
