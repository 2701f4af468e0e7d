#!/usr/bin/env python3
"""Fails when a source file includes a folder above its own.

The folders, bottom to top, are LAYERS below; a file may include its own
folder and any folder listed before it. tests/fakes (in-process upstream
servers for tests) needs only base/, so it sits just above base/ and every
test may use it. Usage: scripts/check-layers.py [REPO_ROOT]
"""
import os
import re
import sys

LAYERS = [
    "tridova", "base", "tests/fakes", "terminal", "db", "platform", "endpoints", "cache", "payment", "workers", "app", "link",
    "api", "ops", "daemon", "tools", "tests", "bench", "fuzz",
]
# (file, included folder) pairs that are allowed on purpose, with the reason.
EXCEPTIONS = {
    # The fakes are checked against the real upstream client.
    ("tests/fakes/fakes_test.cpp", "platform"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer a repository path belongs to (longest matching prefix), or None."""
    best = None
    for name in LAYERS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    rank = {name: i for i, name in enumerate(LAYERS)}
    bad = []
    for top in sorted({name.split("/")[0] for name in LAYERS}):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                own = layer_of(rel)
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = layer_of(m.group(1))
                        if target is None or rank[target] <= rank[own] or (rel, target) in EXCEPTIONS:
                            continue
                        bad.append(f"{rel}:{number}: {own}/ includes {m.group(1)} (a layer above)")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} upward include(s); layers bottom to top: {' '.join(LAYERS)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
