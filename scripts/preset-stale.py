#!/usr/bin/env python3
"""Names the cache variables of a configure preset that its build folder holds with another value.

Usage: scripts/preset-stale.py <preset>

Prints one line per variable that differs ("NAME: cache VALUE, preset VALUE") and nothing when the folder has no
cache yet or agrees with the preset. When CMake meets another compiler in an existing folder it drops the cache and
configures again without the preset's other variables; a folder left so builds something other than the preset
says, and only a fresh configure mends it.
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_presets():
    with open(os.path.join(ROOT, "CMakePresets.json"), encoding="utf-8") as f:
        return {p["name"]: p for p in json.load(f).get("configurePresets", [])}


def resolved(presets, name):
    """The preset's binaryDir and cacheVariables with those it inherits (its own win)."""
    preset = presets[name]
    binary_dir = None
    variables = {}
    parents = preset.get("inherits", [])
    if isinstance(parents, str):
        parents = [parents]
    # Of several parents the first named wins: apply them last to first.
    for parent in reversed(parents):
        parent_dir, parent_vars = resolved(presets, parent)
        binary_dir = parent_dir or binary_dir
        variables.update(parent_vars)
    binary_dir = preset.get("binaryDir", binary_dir)
    variables.update(preset.get("cacheVariables", {}))
    return binary_dir, variables


def expand(text, name):
    return text.replace("${sourceDir}", ROOT).replace("${presetName}", name)


def read_cache(path):
    cache = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith(("#", "//")) or "=" not in line:
                continue
            key, value = line.split("=", 1)
            cache[key.split(":", 1)[0]] = value
    return cache


def same(name, cached, wanted):
    if name.endswith("_COMPILER"):
        # The cache keeps the compiler's full path; a preset names it by its file name or path.
        return os.path.basename(cached) == os.path.basename(wanted)
    return cached == wanted


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    name = sys.argv[1]
    presets = load_presets()
    if name not in presets:
        sys.exit(f"preset-stale.py: no configure preset {name}")
    binary_dir, variables = resolved(presets, name)
    if not binary_dir:
        return
    cache_path = os.path.join(expand(binary_dir, name), "CMakeCache.txt")
    if not os.path.isfile(cache_path):
        return
    cache = read_cache(cache_path)
    for key, value in variables.items():
        if isinstance(value, dict):
            value = value.get("value", "")
        wanted = expand(str(value) if not isinstance(value, bool) else ("ON" if value else "OFF"), name)
        cached = cache.get(key)
        if cached is None or not same(key, cached, wanted):
            print(f"{key}: cache {cached!r}, preset {wanted!r}")


if __name__ == "__main__":
    main()
