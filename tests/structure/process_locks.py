#!/usr/bin/python3
"""Every lock of the process is declared through support::ProcessMutex or
support::DeferringMutex, which a forked child finds free whatever the
parent's other threads held: no other mutex, condition variable, once flag
or semaphore in the modules, the support helpers or the bindings (they would
stay held, or half changed, in a child forked while another thread held
them), and no shared pointer swapped through the standard atomic functions
(their hidden locks are of the same kind). Only support/process_lock.h,
which builds the two, declares a plain std::mutex.

    process_locks.py SOURCE_DIR [FILE...]   the files given, else modules/, support/, python/
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from close_on_exec import run, strip_comments  # noqa: E402  (one walk of the sources)

OWN = {os.path.join("support", "process_lock.h")}

REFUSED = re.compile(
    r"\bstd::(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex\b"
    r"|\bstd::condition_variable(?:_any)?\b"
    r"|\bstd::(?:once_flag|call_once|counting_semaphore|binary_semaphore|latch|barrier)\b"
    r"|\bpthread_(?:mutex|rwlock|cond|spinlock|once|barrier)_t\b"
    r"|\bsem_t\b"
    r"|\bstd::atomic_(?:load|store|exchange|compare_exchange_\w+)\s*\("
    r"|\bstd::atomic<\s*std::shared_ptr\b")


def faults(path, text):
    if path in OWN:
        return []
    text = strip_comments(text)
    return ["%s:%d: %s" % (path, text.count("\n", 0, m.start()) + 1, m.group(0).rstrip("( "))
            for m in REFUSED.finditer(text)]


def main(argv):
    return run(argv, faults)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
