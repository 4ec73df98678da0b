"""The source tree as the checks read it: its root and its files, without hidden and build folders."""
import os
import sys


def source_root():
    """The folder named on the command line, or the tree this script lies in."""
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))


def source_files(root, suffixes):
    """The paths of the files under root whose names end with one of suffixes."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
        for name in filenames:
            if name.endswith(suffixes):
                yield os.path.join(dirpath, name)


def report(faults, what):
    """Prints each fault and the count under what; the exit status of the check."""
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"{what}: {len(faults)} faults")
    return 1 if faults else 0
