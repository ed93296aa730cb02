#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, builds, starts the test fixtures, runs CTest.
# Usage: scripts/test.sh [preset ...]
#   no preset: the debug build, then the same suite under the Address/UndefinedBehavior sanitizers (asan),
#   then bounded fuzz runs; named presets (debug, asan, tsan) run just those suites.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ $# -eq 0 ]; then
    presets=(debug asan)
    fuzz=1
else
    presets=("$@")
    fuzz=0
fi

bash scripts/install-deps.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kroleth-ccache}
jobs=$(nproc)
# Many tests wait on sockets, child programs and timers rather than on the processor: run twice as many at once.
test_jobs=$((jobs * 2))

fixtures=$(mktemp -d /tmp/kro-fixtures.XXXXXX)
chmod 755 "$fixtures"
cleanup() {
    bash testing/pg-fixture.sh stop "$fixtures/pg" || true
    rm -rf "$fixtures"
}
trap cleanup EXIT

eval "$(bash testing/pg-fixture.sh start "$fixtures/pg")"
echo "test.sh: PostgreSQL fixture on $KRO_TEST_PG_HOST:$KRO_TEST_PG_PORT"

verdicts=()
for preset in "${presets[@]}"; do
    echo "test.sh: building and testing preset $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$test_jobs" | tee "$fixtures/ctest-$preset.log"
    verdicts+=("$preset: $(grep -E '^[0-9]+% tests passed' "$fixtures/ctest-$preset.log")")
done

# Bounded fuzz runs of the parsers of outside bytes.
if [ "$fuzz" -eq 1 ]; then
    bash scripts/fuzz.sh
fi

# The suites' verdicts last, where a reader of the run looks for them.
printf 'test.sh: %s\n' "${verdicts[@]}"
