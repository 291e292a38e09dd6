#!/usr/bin/python3
"""Every descriptor the modules open is close-on-exec, so that no child the
process starts (the packer, a board reset program, the host's own) inherits
one: open with O_CLOEXEC, fopen with "e", mkostemp with O_CLOEXEC, sockets
with SOCK_CLOEXEC, pipe2 with O_CLOEXEC; no mkstemp, pipe, dup, accept or
standard file streams (they open without it).

    close_on_exec.py SOURCE_DIR [FILE...]   the files given, else modules/, support/, python/
"""
import os
import re
import sys

FOLDERS = ("modules", "support", "python")

# open(2): a call naming its access mode (a member open() of a class is none)
OPEN = re.compile(r"(?<![\w.>])(?:::)?open\s*\((?=[^;]*\bO_(?:RDONLY|WRONLY|RDWR)\b)")

# (what is called, what the call must hold); None: refused outright
RULES = [
    (OPEN, "O_CLOEXEC"),
    (re.compile(r"\bfopen\s*\("), re.compile(r'"[^"]*e[^"]*"')),
    (re.compile(r"\bmkostemp\s*\("), "O_CLOEXEC"),
    (re.compile(r"\bsocket\s*\("), "SOCK_CLOEXEC"),
    (re.compile(r"\bpipe2\s*\("), "O_CLOEXEC"),
    (re.compile(r"\b(?:mkstemp|pipe|dup|accept)\s*\("), None),
    (re.compile(r"\bstd::(?:i|o)?fstream\b"), None),
]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def statement(text, start):
    """The call's text from `start` to the end of its statement."""
    end = text.find(";", start)
    return text[start:end if end >= 0 else len(text)]


def faults(path, text):
    text = strip_comments(text)
    out = []
    for pattern, need in RULES:
        for m in pattern.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            call = statement(text, m.start())
            if need is None:
                out.append("%s:%d: %s" % (path, line, m.group(0).strip()))
            elif isinstance(need, str) and need not in call:
                out.append("%s:%d: %s without %s" % (path, line, m.group(0).strip(), need))
            elif not isinstance(need, str) and not need.search(call):
                out.append("%s:%d: %s without close-on-exec" % (path, line, m.group(0).strip()))
    return out


def sources(top):
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def run(argv, check):
    """Prints what `check(path, text)` finds in the files given, else in every
    source; 1 when it finds anything."""
    top = argv[1]
    paths = argv[2:] or list(sources(top))
    found = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            found += check(os.path.relpath(path, top), f.read())
    for line in found:
        print(line)
    return 1 if found else 0


def main(argv):
    return run(argv, faults)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
