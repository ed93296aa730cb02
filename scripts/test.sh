#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, builds, starts the test fixtures, runs CTest.
# Usage: scripts/test.sh [preset ...]
#   no preset: the suite under the Address/UndefinedBehavior sanitizers (asan), then bounded fuzz runs of the
#   parsers of outside bytes. Named presets (debug, asan, tsan, release) run just those suites. The tsan suite
#   builds and runs the test programs of our own locks and threads (the common, database, server and test-fixture
#   programs); KRO_TSAN_LABEL=threads runs every program that starts threads under it, KRO_TSAN_LABEL= (empty)
#   every program.
# Every step runs even when one before it failed (a failed build skips its suite); the end shows each step's time
# beside its verdict, and the exit status is non-zero when any step failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ $# -eq 0 ]; then
    presets=(asan)
    fuzz=1
else
    presets=("$@")
    fuzz=0
fi
# The Thread sanitizer suite runs the programs that test our own locks and threads: a whole build for the sanitizer
# does not fit the time of a run. The console's, dialogs' and tools' programs start threads too (label "threads")
# but mostly drive widgets on one thread; KRO_TSAN_LABEL=threads runs them all, KRO_TSAN_LABEL= (empty) everything.
tsan_programs=(kro_common_tests kro_db_tests kro_server_tests kro_server_program_tests kro_testing_server_tests
    kro_testing_agent_tests)
if [ -n "${KRO_TSAN_LABEL+set}" ]; then
    tsan_label=$KRO_TSAN_LABEL
    tsan_targets=()
    if [ "$tsan_label" = threads ]; then
        tsan_targets=(--target kro_threads_tests)
    fi
else
    # Each program's tests carry its name as a label.
    tsan_label="^($(IFS='|'; echo "${tsan_programs[*]}"))\$"
    tsan_targets=(--target "${tsan_programs[@]}")
fi

summary=()
failed=0
# step <name> <command...>: runs the command, notes its time and verdict; the command's status is returned.
step() {
    local name=$1
    shift
    local start rc=0
    start=$(date +%s)
    "$@" || rc=$?
    local verdict="ok"
    if [ $rc -ne 0 ]; then
        verdict="FAILED (exit $rc)"
        failed=1
    fi
    if [ -n "${step_verdict:-}" ]; then
        verdict="$verdict, $step_verdict"
        step_verdict=""
    fi
    summary+=("$(printf '%-12s %6ss  %s' "$name" "$(($(date +%s) - start))" "$verdict")")
    return $rc
}

fixtures=$(mktemp -d /tmp/kro-fixtures.XXXXXX)
chmod 755 "$fixtures"
finish() {
    bash testing/pg-fixture.sh stop "$fixtures/pg" >/dev/null 2>&1 || true
    rm -rf "$fixtures"
    # The step times and the suites' verdicts last, where a reader of the run looks for them.
    if [ ${#summary[@]} -gt 0 ]; then
        echo "test.sh: step          time  verdict"
        printf 'test.sh: %s\n' "${summary[@]}"
    fi
}
trap finish EXIT

step install bash scripts/install-deps.sh || exit 1

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kroleth-ccache}
jobs=$(nproc)
# Many tests wait on sockets, child programs and timers rather than on the processor: run twice as many at once.
test_jobs=$((jobs * 2))

eval "$(bash testing/pg-fixture.sh start "$fixtures/pg")"
echo "test.sh: PostgreSQL fixture on $KRO_TEST_PG_HOST:$KRO_TEST_PG_PORT"

# suite <preset> [label]: the preset's tests (those with the label, if given); the CTest tally becomes the verdict.
suite() {
    local preset=$1 label=${2:-} rc=0
    local args=(--preset "$preset" -j "$test_jobs")
    if [ -n "$label" ]; then
        args+=(-L "$label")
    fi
    ctest "${args[@]}" | tee "$fixtures/ctest-$preset.log" || rc=$?
    step_verdict=$(grep -E '^[0-9]+% tests passed' "$fixtures/ctest-$preset.log" || echo "no tally")
    return $rc
}

for preset in "${presets[@]}"; do
    echo "test.sh: building and testing preset $preset"
    label=""
    targets=()
    if [ "$preset" = tsan ]; then
        label=$tsan_label
        targets=("${tsan_targets[@]}")
    fi
    cmake --preset "$preset" >/dev/null
    if step "build $preset" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"; then
        step "test $preset" suite "$preset" "$label" || true
    fi
done

if [ "$fuzz" -eq 1 ]; then
    # A short run of each target from its seeds catches what a change broke; longer runs are for the developer
    # who changes a parser (scripts/fuzz.sh 600).
    step fuzz bash scripts/fuzz.sh "${KRO_FUZZ_SECONDS:-30}" || true
fi

exit $failed
