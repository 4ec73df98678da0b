#!/usr/bin/python3
"""Checks that no test takes QProcess::waitForFinished's result as the answer to "has it ended".

waitForFinished is false for a child that QProcess has already seen end, and any event processing
before it (kvtest::waitUntil, waitForReadyRead) can see that end once the program is fast enough.
A test that asserts it, or polls it, then fails or waits out its bound although the program
ended. Tests wait through kvtest::waitForEnd, which counts an end already seen. A call whose
result is dropped, a call guarded on the same line by a NotRunning or isRunning() state, and our own
ChildProcess (its wait answers from the ended child too) are fine.
Usage: check-process-waits.py [source dir]
"""
import os
import re
import sys

from checksources import report, source_files, source_root

CALL = re.compile(r"\b(\w+)(?:\.|->)waitForFinished\s*\(")
DROPPED = re.compile(r"^\s*[A-Za-z_][\w.>*-]*(?:\.|->)waitForFinished\s*\([^;]*\);\s*(//.*)?$")
GUARDED = re.compile(r"NotRunning\s*\|\||isRunning\(\)\s*\|\|")


def is_test_source(rel):
    return ("/tests/" in "/" + rel or rel.startswith("testsupport/")) and rel != "testsupport/TestSupport.cpp"


def main():
    root = source_root()
    faults = []
    for path in source_files(root, (".cpp", ".h")):
        rel = os.path.relpath(path, root)
        if not is_test_source(rel):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for number, line in enumerate(text.split("\n"), 1):
            m = CALL.search(line)
            if not m or DROPPED.match(line) or GUARDED.search(line):
                continue
            if re.search(r"ChildProcess\s*&?\s*\b%s\b" % re.escape(m.group(1)), text):
                continue
            faults.append(f"{rel}:{number}: waitForFinished's result is false for a program already seen "
                          "to end; use kvtest::waitForEnd")
    return report(faults, "process waits")


if __name__ == "__main__":
    sys.exit(main())
