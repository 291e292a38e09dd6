"""examples/burn_lines.py with Ctrl-C at a chosen moment, as an operator may
press it:

    example_host_child.py MOMENT CONFIG PORT...

MOMENT "load-done": once the configuration is loaded, before the lines are
started; "line-start": as the second line is about to start, the first one
running. The signal is raised in the host's main thread, as a terminal's
Ctrl-C reaches it."""
import os
import signal
import sys
import threading
import types

sys.path.insert(0, os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples"))
import burn_lines  # noqa: E402


def ctrl_c():
    signal.raise_signal(signal.SIGINT)


def at_load_done():
    burn_all = burn_lines.burn_all

    def burn_after_ctrl_c(*args):
        ctrl_c()
        return burn_all(*args)
    burn_lines.burn_all = burn_after_ctrl_c


def at_line_start():
    class Thread(threading.Thread):
        def start(self):
            if self.name == "line1":
                ctrl_c()
            super().start()
    burn_lines.threading = types.SimpleNamespace(Thread=Thread)


if __name__ == "__main__":
    {"load-done": at_load_done, "line-start": at_line_start}[sys.argv[1]]()
    sys.exit(burn_lines.main(sys.argv[2:]))
