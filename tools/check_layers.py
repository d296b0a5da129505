#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it.

Every library exports the project root as its include path, so the compiler cannot tell an
include that runs upward from one that runs downward; this table can. A folder may include its
own headers and those of the folders it lists. Tests, benchmarks and fuzz targets may include
anything and are not checked.

    check_layers.py [ROOT]    (ROOT defaults to the repository this script lives in)
"""
import os
import re
import sys

# What each folder may use, bottom up.
LAYERS = {
    "host": [],
    "rng": ["host"],
    "numerics": ["rng", "host"],
    "records": ["numerics", "host"],
    "proc": ["records", "host"],
    "design": ["records", "numerics", "rng", "host"],
    "sampling": ["design", "records", "numerics", "rng", "host"],
    "output": ["sampling", "design", "records", "numerics", "rng", "host"],
    "shell": ["proc", "output", "sampling", "design", "records", "numerics", "rng", "host"],
    "choice": ["proc", "output", "sampling", "design", "records", "numerics", "rng", "host"],
    "msgcat": ["host"],
    "platform": ["host"],
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".S", ".inc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(root, including_file, target):
    """The top folder the include resolves to, or None for one outside the layered folders."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), target))
    path = beside if os.path.exists(beside) else os.path.normpath(os.path.join(root, target))
    rel = os.path.relpath(path, root)
    if rel.startswith(".."):
        return None
    top = rel.split(os.sep)[0]
    return top if top in LAYERS else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = 0
    for folder, allowed in LAYERS.items():
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = folder_of(root, path, m.group(1))
                        if target is None or target == folder or target in allowed:
                            continue
                        rule = f"{folder}/ may include only itself" + \
                            (f" and {', '.join(a + '/' for a in allowed)}" if allowed else "")
                        print(f"{os.path.relpath(path, root)}:{number}: upward include \"{m.group(1)}\" "
                              f"({folder}/ -> {target}/); {rule}")
                        faults += 1
    if faults:
        print(f"{faults} include(s) run upward; the layer table is in tools/check_layers.py")
        return 1
    print("No include runs upward.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
