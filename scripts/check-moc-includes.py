#!/usr/bin/python3
"""Checks that every header declaring a class for Qt's moc has its moc output compiled with it.

A header X.h with Q_OBJECT, Q_GADGET or Q_NAMESPACE needs an X.cpp beside it that includes
"moc_X.cpp": the build compiles the moc unit AUTOMOC makes without the precompiled header, so a
moc output left to that unit would parse every header it needs on its own, for a whole library.
Usage: check-moc-includes.py [source dir]
"""
import os
import re
import sys

from checksources import report, source_files, source_root

MACRO = re.compile(r"^[ \t]*(Q_OBJECT|Q_GADGET|Q_NAMESPACE)\b", re.M)


def main():
    root = source_root()
    faults = []
    for header in source_files(root, (".h",)):
        with open(header, encoding="utf-8", errors="replace") as f:
            if not MACRO.search(f.read()):
                continue
        base = os.path.basename(header)[:-2]
        source = os.path.join(os.path.dirname(header), base + ".cpp")
        rel = os.path.relpath(header, root)
        if not os.path.exists(source):
            faults.append(f"{rel}: no {base}.cpp beside it to include moc_{base}.cpp")
            continue
        with open(source, encoding="utf-8", errors="replace") as f:
            if f'#include "moc_{base}.cpp"' not in f.read():
                faults.append(f"{rel}: {base}.cpp does not include \"moc_{base}.cpp\"")
    return report(faults, "moc includes")


if __name__ == "__main__":
    sys.exit(main())
