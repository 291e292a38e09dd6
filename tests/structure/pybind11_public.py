#!/usr/bin/python3
"""The bindings reach pybind11 through its public interface only, so that any
later release builds them and keeps them working: nothing of its detail
namespace or headers, none of its registries, no specialisation in its
namespace, no patched function or type slot of what it made, and of its
macros only the documented ones below. The host tests' own modules keep the
same rule.

Every function python/ binds ends its call through the forms of
python/common/call_ends.h (flashpy::class_, flashpy::module_,
flashpy::function), which write the call's console lines: pybind11's own
class_, cpp_function and module macro appear there alone.

    pybind11_public.py SOURCE_DIR [FILE...]   the files given, else python/
                                              and tests/host/modules/
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_on_exec import strip_comments  # noqa: E402  (one comment rule)

DOCUMENTED_MACROS = {"PYBIND11_MAKE_OPAQUE", "PYBIND11_MODULE", "PYBIND11_DECLARE_HOLDER_TYPE",
                     "PYBIND11_OVERRIDE", "PYBIND11_OVERRIDE_PURE", "PYBIND11_OVERRIDE_NAME",
                     "PYBIND11_OVERRIDE_PURE_NAME"}

REFUSED = re.compile(
    r"\b(?:py|pybind11)::detail\b"
    r"|<pybind11/detail/"
    r"|\bnamespace\s+(?:py|pybind11)\s*(?:\{|::)"
    r"|\b(?:get_internals|get_local_internals|registered_types_cpp|registered_types_py|instance_base"
    r"|loader_life_support|implicit_conversions|get_type_info|get_object_handle)\b"
    r"|\b(?:ml_meth|tp_dealloc|tp_call|vectorcall)\s*="
    r"|\bPYBIND11_\w+")

# pybind11's own forms of a bound function, which end no call.
UNENDED = re.compile(r"\b(?:py|pybind11)::(?:class_|cpp_function)\b|\bPYBIND11_MODULE\b")
ENDS_CALLS = "python/common/call_ends.h"


def faults(path, text):
    text = strip_comments(text)
    found = [(m.start(), m.group(0).rstrip(" =")) for m in REFUSED.finditer(text)
             if m.group(0) not in DOCUMENTED_MACROS]
    if path.startswith("python/") and path != ENDS_CALLS:
        found += [(m.start(), m.group(0) + " (no call end)") for m in UNENDED.finditer(text)]
    return ["%s:%d: %s" % (path, text.count("\n", 0, at) + 1, what) for at, what in sorted(found)]


def sources(top):
    for folder in ("python", os.path.join("tests", "host", "modules")):
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(root, name)


def main(argv):
    top = argv[1]
    found = []
    for path in argv[2:] or list(sources(top)):
        with open(path, encoding="utf-8") as f:
            found += faults(os.path.relpath(path, top), f.read())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
