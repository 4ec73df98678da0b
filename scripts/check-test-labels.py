#!/usr/bin/python3
"""Checks the labels and time-outs ctest gives the discovered tests.

ctest runs the tests of one suite in groups (one start of the program with a --gtest_filter of
several names). Every group carries its subsystem label and a time-out of its tests (up to four);
the tests of a *Large_test executable (multi-gigabyte cases) run one by one and also carry "long"
and the longer time-out, and no other test does.
Usage: check-test-labels.py <build dir>
"""
import json
import os
import subprocess
import sys

LONG_TIMEOUT = 1800.0
TIMEOUT = 300.0
HELD = 4


def time_scale():
    """The whole-number factor ctest applies to the time-outs for KV_TIME_SCALE (rounded up)."""
    value = os.environ.get("KV_TIME_SCALE", "")
    try:
        scale = float(value)
    except ValueError:
        return 1
    return max(1, int(-(-scale // 1))) if scale > 0 else 1


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    tests = json.loads(out)["tests"]
    faults = []
    seen = set()
    for test in tests:
        if test["name"] in seen:
            faults.append(f"{test['name']}: two tests of that name (ctest sets properties by name)")
        seen.add(test["name"])
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command", [""])
        exe = os.path.basename(command[0])
        labels = props.get("LABELS", [])
        timeout = props.get("TIMEOUT")
        large = exe.endswith("Large_test")
        if exe.endswith(".sh"):
            # A script test (the install test): one case, a label and the plain time-out.
            if not labels or timeout != TIMEOUT * time_scale():
                faults.append(f"{test['name']} ({exe}): labels {labels}, time-out {timeout}")
            continue
        filters = [a for a in command[1:] if a.startswith("--gtest_filter=")]
        if len(filters) != 1:
            faults.append(f"{test['name']} ({exe}): no single --gtest_filter in {command[1:]}")
            continue
        count = len(filters[0].split("=", 1)[1].split(":"))
        if large and count != 1:
            faults.append(f"{test['name']} ({exe}): {count} long tests in one group")
        want = (LONG_TIMEOUT if large else TIMEOUT) * min(count, HELD) * time_scale()
        if not labels or "" in labels:
            faults.append(f"{test['name']} ({exe}): labels {labels}")
        if large != ("long" in labels):
            faults.append(f"{test['name']} ({exe}): 'long' label {'missing' if large else 'not expected'}")
        if timeout != want:
            faults.append(f"{test['name']} ({exe}): time-out {timeout}, expected {want}")
    if not tests:
        faults.append("no tests found")
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{len(tests)} tests checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
