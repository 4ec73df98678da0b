#!/usr/bin/python3
"""Checks that the runs and the shell name their exit codes, log levels and modal results.

Exit codes (TExitCode), log levels (TLogLevel) and modal results (TModalResult) are set by name;
their numbers appear only where a code is logged, stored or handed to the system, and the
pinning table (backup/context/tests/PinnedNumbers_test.cpp) holds them. The compiler already
refuses a number where a modal result is expected; this catches the calls that still take an
int: a number handed to SetExitCode, to a log call or to an exit-code variable, and a number
turned into a modal result. Tests are not checked.
Usage: check-bare-codes.py [source dir]
"""
import os
import re
import sys

FOLDERS = ("backup", "restore", "scheduler", "transfer", "shell")

PATTERNS = [
    ("bare exit code", re.compile(r"\bSetExitCode\(\s*-?\d")),
    ("bare exit code", re.compile(r"\b(?:[A-Za-z_]+\.)?(?:ExitCode|AExitCode|m_exitCode)\s*(?:=|==|!=)\s*\d")),
    ("bare log level",
     re.compile(r"\b(?:WriteToLog|WriteErrorToLog|writeLog|Writes|FlushLogFile|ReleaseLogFile|ReopenLogFile)\(\s*\d")),
    ("bare modal result", re.compile(r"\b(?:ModalResultOf|setModalResult|endModal)\(\s*\d")),
]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = [d for d in dirnames if d != "tests"]
            for name in sorted(filenames):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        for what, pattern in PATTERNS:
                            if pattern.search(line):
                                faults.append(f"{os.path.relpath(path, root)}:{number}: {what}: {line.strip()}")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"named codes: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
