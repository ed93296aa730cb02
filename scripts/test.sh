#!/usr/bin/env bash
# Sets up and runs every test: installs the dependencies, builds, starts the test fixtures, runs CTest.
# Usage: scripts/test.sh [preset ...]
#   no preset: the suite under the Address/UndefinedBehavior sanitizers (asan), each unit compiled alone as the
#   release build compiles it (scripts/unit-check.py: the asan build compiles its units in batches, where a missing
#   include goes unseen), the tests that drive our locks from several threads under the Thread sanitizer (tsan),
#   then bounded fuzz runs of the parsers of outside bytes. The tsan and fuzz builds run beside the asan build and
#   suite, the unit check beside the suite, at the lowest priority: they take the processor time that the asan build
#   and the tests waiting leave. Named
#   presets (debug, asan, tsan, release) run just those suites. KRO_TSAN_LABEL=threads runs every program that starts
#   threads under the Thread sanitizer instead, KRO_TSAN_LABEL= (empty) every program.
# Every step runs even when one before it failed (a failed build skips its suite); the end shows each step's time
# beside its verdict, and the exit status is non-zero when any step failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ $# -eq 0 ]; then
    presets=(asan tsan)
    fuzz=1
else
    presets=("$@")
    fuzz=0
fi
# The Thread sanitizer slows a test ten times over, and a whole build for it does not fit the time of a run: by
# default it runs the tests of the common, database and server programs whose body starts threads of its own (the
# ones that share our locks and records between threads, scripts/threaded-tests.py finds them), the timers, the
# program's start and stop, and the console's device observer, port admin-state monitor, firmware image store and
# configuration page's reader and editor, the map editor's save and the host editor's name lookup, whose workers hand
# their results to the GUI thread. KRO_TSAN_LABEL=threads runs every program that starts threads, KRO_TSAN_LABEL= all.
tsan_programs=(kro_common_tests kro_db_tests kro_server_tests kro_server_program_tests KRO_Server
    kro_console_data_tests kro_console_visual_monitor_tests kro_console_fwupgrade_tests
    kro_console_snmpconfig_tests kro_console_map_tests kro_console_ipm_tests)
tsan_sources=(common/tests common/db/tests server/tests console/data/tests console/visual/tests)
tsan_select=()
# The default selection is a name pattern, which runs fewer tests without a word when a selected test's program was
# not built or no longer holds it: the step then checks the run's output against the selection's list.
tsan_listed=0
# The widget programs are built with just the classes the run selects (kro_wanted_widget_units in
# cmake/KroModule.cmake); a run of every program or every threaded one builds them whole.
tsan_classes=""
tsan_suites=""
if [ -n "${KRO_TSAN_LABEL+set}" ]; then
    tsan_targets=()
    if [ "$KRO_TSAN_LABEL" = threads ]; then
        tsan_targets=(--target kro_threads_tests)
    fi
    if [ -n "$KRO_TSAN_LABEL" ]; then
        tsan_select=(-L "$KRO_TSAN_LABEL")
    fi
else
    tsan_targets=(--target "${tsan_programs[@]}")
    tsan_select=(-R "$(/usr/bin/python3 scripts/threaded-tests.py "${tsan_sources[@]}")")
    tsan_listed=1
    tsan_classes=$(/usr/bin/python3 scripts/threaded-tests.py --widget-classes)
    tsan_suites=$(/usr/bin/python3 scripts/threaded-tests.py --suites "${tsan_sources[@]}")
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
    note "$name" "$start" "$rc"
    return $rc
}
# note <name> <start> <status>: notes a step's time since its start and its verdict.
note() {
    local name=$1 start=$2 rc=$3 end=${4:-$(date +%s)}
    local verdict="ok"
    if [ $rc -ne 0 ]; then
        verdict="FAILED (exit $rc)"
        failed=1
    fi
    if [ -n "${step_verdict:-}" ]; then
        verdict="$verdict, $step_verdict"
        step_verdict=""
    fi
    summary+=("$(printf '%-12s %6ss  %s' "$name" "$((end - start))" "$verdict")")
}

# beside <name> <command...>: starts the command in the background at the lowest priority, its output kept;
# joined <name> waits for it, shows its output and notes it as a step (its time from its start to its end, beside
# the steps run meanwhile); its status is returned.
declare -A beside_pid beside_start
beside() {
    local name=$1
    shift
    beside_start[$name]=$(date +%s)
    local file="$fixtures/beside-${name// /-}"
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        rc=0
        "$@" || rc=$?
        date +%s >"$file.end"
        exit $rc
    ) >"$file.log" 2>&1 &
    beside_pid[$name]=$!
}
joined() {
    local name=$1 rc=0
    local file="$fixtures/beside-${name// /-}"
    wait "${beside_pid[$name]}" || rc=$?
    echo "test.sh: $name (run beside the asan suite):"
    cat "$file.log"
    note "$name" "${beside_start[$name]}" "$rc" "$(cat "$file.end" 2>/dev/null || date +%s)"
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

# suite <preset> [ctest selection...]: the preset's tests (those selected, if given); the CTest tally becomes the
# verdict. Up to five tests that fail are run once more, alone of the load of the whole suite: a test that passes
# then is named FLAKY in the verdict (a load-dependent fault to mend, not a broken build); one that fails again fails
# the step. The Thread sanitizer's suite gets no second run: a race seen once is a race; a test of its default
# selection that did not run fails its step. A shared block that the suite's tests or their programs left in /dev/shm
# fails the step too (testing/blocks-left.sh).
suite() {
    local preset=$1 rc=0
    shift
    local log="$fixtures/ctest-$preset.log"
    # CTest starts the longest tests first when it knows their times from an earlier run; a fresh clone has none and
    # would start the minutes-long end-to-end classes last, so it starts from the times kept in the tree.
    local costs="build/$preset/Testing/Temporary/CTestCostData.txt"
    if [ ! -s "$costs" ]; then
        mkdir -p "$(dirname "$costs")"
        cp scripts/ctest-costs.txt "$costs"
    fi
    local stamp="$fixtures/suite-$preset.start"
    touch "$stamp"
    ctest --preset "$preset" -j "$test_jobs" "$@" | tee "$log" || rc=$?
    step_verdict=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no tally")
    local failed_names
    failed_names=$(sed -n '/The following tests FAILED/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p')
    local count
    count=$(printf '%s' "$failed_names" | grep -c . || true)
    if [ "$rc" -ne 0 ] && [ "$preset" != tsan ] && [ "$count" -ge 1 ] && [ "$count" -le 5 ]; then
        echo "test.sh: running the $count failed test(s) of $preset once more: $(echo $failed_names)"
        rc=0
        ctest --preset "$preset" -j "$test_jobs" --rerun-failed --output-on-failure | tee "$log.again" || rc=$?
        if [ "$rc" -eq 0 ]; then
            step_verdict="$step_verdict; FLAKY (passed only when run again): $(echo $failed_names)"
        else
            step_verdict="$step_verdict; failed again: $(sed -n '/The following tests FAILED/,$p' "$log.again" |
                sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) .*/\1/p' | tr '\n' ' ')"
        fi
    fi
    if [ "$preset" = tsan ] && [ "$tsan_listed" -eq 1 ] &&
        ! /usr/bin/python3 scripts/threaded-tests.py --ran "$log" "${tsan_sources[@]}"; then
        step_verdict="$step_verdict; selected tests that did not run"
        rc=1
    fi
    if ! bash testing/blocks-left.sh "$stamp"; then
        step_verdict="$step_verdict; shared blocks left in /dev/shm"
        rc=1
    fi
    return $rc
}

build_tsan() {
    bash scripts/configure.sh tsan "-DKRO_WIDGET_TEST_CLASSES=$tsan_classes" "-DKRO_TEST_SUITES=$tsan_suites" &&
        cmake --build --preset tsan -j "$jobs" "${tsan_targets[@]}"
}

if [ "$fuzz" -eq 0 ]; then
    for preset in "${presets[@]}"; do
        echo "test.sh: building and testing preset $preset"
        select=()
        targets=()
        options=()
        if [ "$preset" = tsan ]; then
            select=("${tsan_select[@]}")
            targets=("${tsan_targets[@]}")
            options=("-DKRO_WIDGET_TEST_CLASSES=$tsan_classes" "-DKRO_TEST_SUITES=$tsan_suites")
        fi
        bash scripts/configure.sh "$preset" "${options[@]}"
        if step "build $preset" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"; then
            step "test $preset" suite "$preset" "${select[@]}" || true
        fi
    done
else
    echo "test.sh: building and testing preset asan; beside it the unit check and the tsan and fuzz builds"
    # The tsan and fuzz builds start at once, at the lowest priority: they take what the asan build leaves (its
    # configuring, its links), then what its suite leaves.
    beside "build tsan" build_tsan
    beside "build fuzz" bash scripts/fuzz.sh --build
    asan_built=0
    # A failed configuring fails the step but not the script: the builds beside it are still joined.
    if bash scripts/configure.sh asan; then
        step "build asan" cmake --build --preset asan -j "$jobs" && asan_built=1
    else
        note "build asan" "$(date +%s)" 1
    fi
    if [ "$asan_built" -eq 1 ]; then
        beside units /usr/bin/python3 scripts/unit-check.py asan "$jobs"
        step "test asan" suite asan || true
    fi
    # The tsan suite runs as soon as its build is done, while the unit check may still run beside it and take the
    # processor time its tests leave while they wait.
    if joined "build tsan"; then
        echo "test.sh: testing preset tsan"
        step "test tsan" suite tsan "${tsan_select[@]}" || true
    fi
    if [ "$asan_built" -eq 1 ]; then
        joined units || true
    fi
    # A short run of each target from its seeds catches what a change broke; longer runs are for the developer who
    # changes a parser (scripts/fuzz.sh 600). The fuzzers run alone: their runs are bounded in time, not in inputs.
    if joined "build fuzz"; then
        step fuzz bash scripts/fuzz.sh --run "${KRO_FUZZ_SECONDS:-15}" || true
    fi
fi

exit $failed
