#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, builds, starts the test fixtures, runs CTest.
# Usage: scripts/test.sh [preset]   (default: debug; asan and tsan run the same suite under sanitizers)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
preset=${1:-debug}

bash scripts/install-deps.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kroleth-ccache}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

fixtures=$(mktemp -d /tmp/kro-fixtures.XXXXXX)
chmod 755 "$fixtures"
cleanup() {
    bash testing/pg-fixture.sh stop "$fixtures/pg" || true
    rm -rf "$fixtures"
}
trap cleanup EXIT

eval "$(bash testing/pg-fixture.sh start "$fixtures/pg")"
echo "test.sh: PostgreSQL fixture on $KRO_TEST_PG_HOST:$KRO_TEST_PG_PORT"

ctest --preset "$preset" -j "$(nproc)" | tee "$fixtures/ctest.log"

# Bounded fuzz runs of the parsers of outside bytes.
bash scripts/fuzz.sh

# The suite's verdict last, where a reader of the run looks for it.
grep -E '^[0-9]+% tests passed' "$fixtures/ctest.log"
