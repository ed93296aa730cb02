#!/usr/bin/env python3
"""Compiles each unit of a built preset on its own, as the release build does, without making objects.

The sanitizer presets compile the units of a target in batches, where a unit that uses a class without including
its header still compiles when another unit of its batch includes it; the release build compiles each unit alone and
stops there. This check takes the preset's compile commands and parses each unit of a batch alone (-fsyntax-only,
with the batch's flags and precompiled headers, which the release build shares), and so each unit the preset's build
did not compile at all (the benchmarks). Parsing is most of a compile's time: the check costs about a fifth of a
release build.
Usage: scripts/unit-check.py PRESET [JOBS]   (after the preset's build; JOBS: one per processor by default)
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_commands(build):
    """(unit, argument list) for each unit to parse alone."""
    commands = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        args = entry.get("arguments") or shlex.split(entry["command"])
        folder = pathlib.Path(entry["directory"])
        source = pathlib.Path(entry["file"])
        out = args.index("-o")
        obj = folder / args[out + 1]
        base = args[:out] + args[out + 2:]
        compile_at = base.index("-c")
        if "/Unity/unity_" in source.as_posix():
            # A batch: each unit it includes, with the batch's flags, but the first, which the build compiled
            # with nothing of its batch before it.
            for unit in INCLUDE.findall(source.read_text())[1:]:
                commands.append((unit, base[:compile_at] + ["-fsyntax-only", unit] + base[compile_at + 2:], folder))
        elif not obj.exists():
            # A unit of a target that the preset's build leaves out.
            commands.append((str(source), base[:compile_at] + ["-fsyntax-only", str(source)] + base[compile_at + 2:],
                             folder))
    return commands


def parse(command):
    unit, args, folder = command
    done = subprocess.run(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return unit, done.returncode, done.stdout


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(__file__).resolve().parent.parent
    build = root / "build" / sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    commands = unit_commands(build)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for unit, code, output in pool.map(parse, commands):
            if code != 0:
                failed.append(unit)
                print(f"unit-check.py: {unit} does not compile alone:\n{output}", flush=True)
    print(f"unit-check.py: {len(commands) - len(failed)} of {len(commands)} units compile alone")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
