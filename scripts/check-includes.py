#!/usr/bin/python3
"""Checks that includes between the folders run downward only.

The folders form layers, lowest first; a unit may include its own folder and every folder
below it, never one above. foundation/ and backup/ are rooms in the order data flows, each room
a layer of its own; ui/widgets/ sits below the rest of ui/. Tests (tests/ folders), benchmarks,
fuzzers and the test support are programs on top: they include what their scenario needs.
The task editor sits below the main window, which lists and starts what the editor saves; the mains
of the shell's programs in programs/ sit above both, since they plug the windows into the shell.
Usage: check-includes.py [source dir]
"""
import os
import re
import sys

LAYERS = [
    "platform",
    "foundation/text", "foundation/paths", "foundation/files", "foundation/ini", "foundation/crypto",
    "foundation/system", "foundation/program", "foundation/run", "foundation/volumes", "foundation",
    "copyengine",
    "ui/widgets", "ui",
    "transfer",
    "scheduler",
    "backup/task", "backup/context", "backup/walk", "backup/run", "backup",
    "restore",
    "shell",
    "mainwindow/autobackup", "taskeditor", "mainwindow", "programs",
    "mailsafe", "starter", "watchdog",
]
# The companion programs are peers: none includes another.
PEERS = ("mailsafe", "starter", "watchdog")
# Programs and test code: not layered, may include anything.
UNLAYERED = ("bench", "fuzz", "testsupport", "examples", "build")

# Known upward includes, each to go; an entry that no longer occurs is reported, so the list
# only shrinks.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer(path):
    """Index of the deepest layer that holds path, None for unlayered code."""
    parts = path.split("/")
    if parts[0] in UNLAYERED or "tests" in parts:
        return None
    best = None
    for i, name in enumerate(LAYERS):
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(LAYERS[best]):
                best = i
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults, seen = [], set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
        for name in filenames:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.normpath(os.path.join(rel_dir, name))
            own = layer(path)
            if own is None:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                other = layer(target)
                parts = target.split("/")
                if parts[0] in UNLAYERED or "tests" in parts:
                    faults.append(f"{path}: includes {target}, test or program code")
                    continue
                if other is None:
                    continue
                if path.split("/")[0] in PEERS and parts[0] in PEERS and parts[0] != path.split("/")[0]:
                    faults.append(f"{path}: includes {target}, another companion program")
                    continue
                if other <= own:
                    continue
                if (path, target) in ALLOWED:
                    seen.add((path, target))
                    continue
                faults.append(f"{path}: includes {target} ({LAYERS[other]} is above {LAYERS[own]})")
    for path, target in sorted(ALLOWED - seen):
        faults.append(f"{path}: no longer includes {target}; remove it from ALLOWED")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"include direction: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
