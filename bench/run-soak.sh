#!/usr/bin/env bash
# Runs the soak of the real KRO_Server on the release build: 44 switches, their SNMP polls and a console's logins for
# two periods, with the server's memory per period (see bench/bench_soak.cpp).
# Usage: bench/run-soak.sh [minutes] [speed] [server-program]
#   minutes: the length of each period (default 60: two hours in all)
#   speed: how many times faster than a site the switches and the console talk (default 1)
#   server-program: another KRO_Server to measure (an older build, for a figure before a change)
# KRO_SOAK_SWITCHES and KRO_SOAK_ENGINE (sqlite or postgres, with KRO_TEST_PG_* from testing/pg-fixture.sh) are
# passed on as they are.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/build/release/bin/kro_bench_soak"
if [ ! -x "$bench" ]; then
    echo "run-soak.sh: build first: cmake --preset release && cmake --build --preset release --target kro_bench_soak" >&2
    exit 2
fi
export KRO_SOAK_MINUTES=${1:-60}
export KRO_SOAK_SPEED=${2:-1}
if [ -n "${3:-}" ]; then
    export KRO_BENCH_SERVER=$3
fi
exec env -u DISPLAY -u WAYLAND_DISPLAY "$bench" --benchmark_counters_tabular=true
