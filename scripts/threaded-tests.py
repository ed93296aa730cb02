#!/usr/bin/env python3
"""Prints a CTest name pattern for the tests run under ThreadSanitizer by scripts/test.sh.

Those are the tests of the given source folders whose body starts threads of its own (std::thread, std::jthread,
std::async, QThread::create): the ones that drive our locks from several threads at once. The suites of the timer,
of the program's start and stop, of the agent-frame fuzz (its senders are the fuzzer's threads, and the server's
connection threads meet them), and of the console's device observer and port admin-state monitor are added whole
(their threads are started by the code under test), less the tests listed below, and so are the widget test classes
listed below.
Usage: scripts/threaded-tests.py FOLDER...
       scripts/threaded-tests.py --widget-classes   (those widget classes as <program>.<class>;... for the build)
       scripts/threaded-tests.py --suites FOLDER... (the GoogleTest suites of those tests, <suite>;..., for the build)
       scripts/threaded-tests.py --ran CTEST-LOG FOLDER...
           (names each selected test or widget class that no test of the CTest run's output matches, or that only
           tests which skipped themselves or could not start match, and fails then: a test whose program was not
           built, or that its program no longer holds, drops out of the pattern's matches without a word, and a
           skipped test passes the run without having run)
"""
import pathlib
import re
import sys

WHOLE_SUITES = ["ThreadTimerTest", "SimpleThreadTimer", "ServerProgramRun", "NetDeviceObserverTest",
                "PortAdminStateMonitorTest", "EchoAheadTest", "AgentFuzzTest"]
# Single tests whose threads the code under test starts: the listener's threads answering echoes ahead of a burst
# while its dispatch hands the events on.
THREADED_BY_THE_CODE = {"ListenerTest.EchoesInABurstKeepTheirOrderAndTheEventsTheirs"}
# Tests that start threads to measure time or memory rather than to share data: under the sanitizer's slowdown
# their bounds no longer hold, and they hold no lock of ours that another test does not.
TIMED = {"ManagementPortBoundsTest.GuessedPasswordsAreBoundedAndARealLoginGoesThrough",
         "ManagementStrangerTest.LongFramesBeforeLoginCostNoMemory",
         "AgentEchoFloodTest.EchoesBehindAFloodAreAnsweredAheadOfItInTheirOrder",
         "ManagementAdmissionTest.AnOperatorsProvenLoginsDoNotStarveTheAdministrator"}

# The desktop window paints through Qt Gui, which fills and strokes in slices on its own thread pool; that pool hands
# its tasks over under Qt's futex locks, which the sanitizer cannot see, so every paint may report a race with no frame
# of ours. The window lives on the main thread alone; the server behind it is the one this suite's other tests run.
PAINTS = {"ServerProgramRun.DesktopModeRunsTheWindowAndStopsOnSigterm"}

# Widget test classes (CTest names <program>.<class>) whose code under test hands a worker's results to the GUI
# thread: the firmware image store's transfers run on a worker that hands its progress and its end over; the
# configuration page's reads and writes run as jobs of the device observer's worker; the map editor's save and the
# host editor's name lookup run as background jobs; the MAC vendor list is read on a thread of its own. The task
# manager's class reaches the same transfers through the real server and adds minutes, not threads; the configuration
# page's own classes paint through Qt Gui's pool (see PAINTS).
WIDGET_CLASSES = ["kro_console_fwupgrade_tests.FTPClientTest", "kro_console_snmpconfig_tests.U_ConfigEditTest",
                  "kro_console_snmpconfig_tests.U_ConfigReadTest", "kro_console_snmpconfig_tests.U_ConfigReadSnmpdTest",
                  "kro_console_map_tests.UF_MapEditorTest", "kro_console_ipm_tests.UE_IPHostTest",
                  "kro_console_ipm_tests.U_VendorCacheTest"]

TEST_HEAD = re.compile(r"^TEST(?:_F|_P)?\((\w+),\s*(\w+)\)", re.M)
STARTS_THREADS = re.compile(r"std::thread|std::jthread|std::async|QThread::create")


def threaded_tests(folder):
    for source in sorted(pathlib.Path(folder).glob("*.cpp")):
        text = source.read_text(encoding="utf-8", errors="replace")
        heads = list(TEST_HEAD.finditer(text))
        for i, head in enumerate(heads):
            end = heads[i + 1].start() if i + 1 < len(heads) else len(text)
            name = f"{head.group(1)}.{head.group(2)}"
            if (head.group(1) in WHOLE_SUITES or name in THREADED_BY_THE_CODE
                    or STARTS_THREADS.search(text, head.end(), end)):
                yield name


# The forms of a selected name in CTest's names: whole, alone or with the prefix and suffix of a parameterised test,
# so that one test's name never picks another.
def forms(name):
    n = re.escape(name)
    return [f"^{n}$", f"^{n}/", f"/{n}$", f"/{n}/"]


# The tests that a CTest run's output shows with a result ("1/9 Test #4: Suite.Name ...   Passed    0.50 sec"), and
# the rest of the line. CTest says "***Skipped" of a test that skipped itself (GoogleTest's "[  SKIPPED ]") and
# "***Not Run" of one it could not start: neither ran.
RESULT = re.compile(r"^\s*\d+/\d+\s+Test\s+#\d+:\s+(\S+)(.*)$", re.M)


# Each test of a CTest run's output with "ran", "skipped" or "not run".
def outcomes(log_text):
    for name, rest in RESULT.findall(log_text):
        yield name, "skipped" if "***Skipped" in rest else "not run" if "***Not Run" in rest else "ran"


# What the run did with a selected name, from the outcomes of the tests that match it: "ran" when one of them ran,
# else "skipped" when one of them skipped itself, else None.
def outcome_of(matched):
    return "ran" if "ran" in matched else "skipped" if "skipped" in matched else None


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1:] == ["--widget-classes"]:
        print(";".join(WIDGET_CLASSES))
        return 0
    suites_only = sys.argv[1] == "--suites"
    ran_log = sys.argv[2] if sys.argv[1] == "--ran" and len(sys.argv) > 2 else None
    if sys.argv[1] == "--ran" and ran_log is None:
        print(__doc__, file=sys.stderr)
        return 2
    folders = sys.argv[3:] if ran_log else sys.argv[2:] if suites_only else sys.argv[1:]
    names = sorted({n for folder in folders for n in threaded_tests(folder)} - TIMED - PAINTS)
    if suites_only:
        print(";".join(sorted({name.split(".")[0] for name in names})))
        return 0
    if ran_log:
        log_text = pathlib.Path(ran_log).read_text(encoding="utf-8", errors="replace")
        results = list(outcomes(log_text))
        selected = [(n, outcome_of({o for r, o in results if any(re.search(f, r) for f in forms(n))})) for n in names]
        selected += [(c, outcome_of({o for r, o in results if r == c})) for c in WIDGET_CLASSES]
        missing = [(name, outcome) for name, outcome in selected if outcome != "ran"]
        if missing:
            print(f"threaded-tests.py: {len(missing)} selected tests did not run:")
            print("\n".join(f"  {name} (skipped)" if outcome else f"  {name}" for name, outcome in missing))
            return 1
        print(f"threaded-tests.py: every one of the {len(names) + len(WIDGET_CLASSES)} selected tests ran")
        return 0
    # CTest's expressions take few groups: the four forms are spelled out.
    alternatives = [f for name in names for f in forms(name)]
    alternatives += [f"^{re.escape(name)}$" for name in WIDGET_CLASSES]
    print("|".join(alternatives))
    return 0


if __name__ == "__main__":
    sys.exit(main())
