#!/usr/bin/python3
"""Checks that no function of the backup run or of the start dispatch is longer than 80 lines.

A function's length is the number of lines from its opening brace to its closing brace; braces
in comments, strings and character literals do not count. The files measured are those of the
run (backup/context, backup/walk, backup/run) and the shell's start dispatch. Exempt by name:
the program's composition root, which wires every part once. The key-by-key readers and writers
of ini and task files, long lists that read best in one piece, lie outside these files.
Usage: check-function-length.py [source dir]
"""
import os
import re
import sys

LIMIT = 80

# Folders whose every .cpp is measured, and single files.
FOLDERS = ["backup/context", "backup/walk", "backup/run"]
FILES = [
    "shell/StartDispatch.cpp",
    "shell/RunEntries.cpp",
    "shell/BackupRunEntries.cpp",
    "shell/ProgramStart.cpp",
]

# Functions (qualified as written in their definition) that may be longer.
EXEMPT = {
    "ProgramMain",        # the composition root
}

TEMPLATE = re.compile(r"\btemplate\s*<[^{;]*?>")
# The ": member(...)" list between a constructor's parameters and its body.
INIT = re.compile(r"\)\s*(noexcept\s*)?:(?!:)")
CONTROL = re.compile(r"\b(if|for|while|switch|catch|do|else|try|return)\b")
CONTAINER = re.compile(r"\b(namespace|class|struct|union|enum)\b")
NAME = re.compile(r"([A-Za-z_~][\w:~<>]*(?:operator\s*[^\s(]+)?)\s*\($")


def strip(text):
    """text with comments, string and character literals blanked out; newlines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k + 1)
            j = n if j < 0 else j + len(delim)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(header):
    """The name of the function whose definition header this is, or None for any other block."""
    header = re.sub(r"^\s*#.*$", "", header, flags=re.M)  # preprocessor lines
    header = " ".join(header.split())
    if not header or "(" not in header:
        return None
    before = header[:header.index("(")]
    if CONTAINER.search(before) or CONTROL.search(before) or "=" in before:
        return None
    if CONTROL.match(header.strip()):
        return None
    m = NAME.search(before.rstrip() + "(")
    return m.group(1) if m else None


def measure(path):
    """(name, first line, length) of every function defined in path."""
    with open(path, encoding="utf-8") as f:
        text = strip(f.read())
    results = []
    stack = []          # per open brace: ("function", name, line) or ("container"|"other",)
    start = 0           # where the text before the next brace begins
    line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
            continue
        if c == ";":
            if not stack or stack[-1][0] == "container":
                start = i + 1
            continue
        if c == "{":
            header = TEMPLATE.sub("", text[start:i])
            if any(kind[0] == "function" for kind in stack):
                stack.append(("other",))
            elif header.count("(") > header.count(")") or (
                    INIT.search(header) and re.search(r"[\w>]\s*$", header)):
                # Braces inside parentheses (a lambda handed on), or a member initialised with
                # braces in a constructor's initializer list: the body is still to come.
                stack.append(("init",))
                continue
            elif CONTAINER.search(header.split("(")[0]):
                stack.append(("container",))
            else:
                name = function_name(header)
                stack.append(("function", name, line) if name else ("other",))
            start = i + 1
        elif c == "}":
            kind = stack.pop() if stack else ("other",)
            if kind[0] == "init":
                continue
            if kind[0] == "function":
                results.append((kind[1], kind[2], line - kind[2] + 1))
            start = i + 1
    return results


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    paths = [os.path.join(root, f) for f in FILES]
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        paths += sorted(os.path.join(base, f) for f in os.listdir(base) if f.endswith(".cpp"))
    faults = 0
    for path in paths:
        for name, first, length in measure(path):
            if length > LIMIT and name.split("::")[-1] not in EXEMPT and name not in EXEMPT:
                print(f"{os.path.relpath(path, root)}:{first}: {name} is {length} lines (limit {LIMIT})")
                faults += 1
    print(f"check-function-length: {faults} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
