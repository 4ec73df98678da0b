#!/usr/bin/python3
"""Checks that no code signals a process by an id it takes from a QProcess unguarded.

QProcess::processId() is 0 once the process has ended and QProcess has seen it, and kill(0, ...)
reaches the caller's whole process group: in a test that is ctest with every test running beside
it, so one test that raced its program's end interrupts a whole round. Tests signal their
programs through kvtest::signalProgram (or kvtest::signalPid for an id they hold), which never
sends to an id of 0 or below.
Usage: check-signal-targets.py [source dir]
"""
import os
import re
import sys

from checksources import report, source_files, source_root

UNGUARDED = re.compile(r"\bkill\s*\(\s*(pid_t\s*\()?[^;]*processId\s*\(\s*\)")


def main():
    root = source_root()
    faults = []
    for path in source_files(root, (".cpp", ".h")):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if UNGUARDED.search(line):
                    faults.append(f"{os.path.relpath(path, root)}:{number}: kill() of a QProcess's id; "
                                  "use kvtest::signalProgram, which never signals id 0")
    return report(faults, "signal targets")


if __name__ == "__main__":
    sys.exit(main())
