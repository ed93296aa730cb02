#!/usr/bin/env bash
# Runs the login-under-guessing benchmark on the release build: real KRO_Servers in fresh homes, each measured for
# a few minutes (about 10 minutes in all). Usage: bench/run-login-crowd.sh [server-program] [filter]
#   server-program: another KRO_Server to measure (an older build, for a figure before a change); default the
#                   release build's own
#   filter: a --benchmark_filter expression (default all four cases)
# The clients run on cores 2-6 and the 64-address case pins the server to core 7 (KRO_BENCH_SERVER_CORE); cores 0-1
# are left alone.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/build/release/bin/kro_bench_login_crowd"
if [ ! -x "$bench" ]; then
    echo "run-login-crowd.sh: build first: cmake --preset release && cmake --build --preset release --target kro_bench_login_crowd" >&2
    exit 2
fi
if [ -n "${1:-}" ]; then
    export KRO_BENCH_SERVER=$1
fi
export KRO_BENCH_SERVER_CORE=${KRO_BENCH_SERVER_CORE:-7}
exec env -u DISPLAY -u WAYLAND_DISPLAY taskset -c 2-6 "$bench" --benchmark_filter="${2:-.}"
