"""examples/burn_lines.py with Ctrl-C at a chosen moment, as an operator may
press it:

    example_host_child.py MOMENT CONFIG PORT...

MOMENT "import": as the host script, run as a script, imports the first
module; "load-done": once the configuration is loaded, before the lines
are started; "line-start": as the second line is about to start, the first
one running. The signal is raised in the host's main thread, as a
terminal's Ctrl-C reaches it. MOMENT "line1-raises": no Ctrl-C, but the
second line's request is a host record whose port cannot be read, so its
do_main raises."""
import os
import runpy
import signal
import sys
import threading
import types

EXAMPLES = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples")
sys.path.insert(0, EXAMPLES)
burn_lines = None  # imported for the moments after the import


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


class UnreadablePort:
    def __init__(self, **fields):
        self.__dict__.update((k, v) for k, v in fields.items() if k != "cli_port")

    @property
    def cli_port(self):
        raise ValueError("line %d has no port" % self.lineid)


def at_line1_raises():
    def request(**fields):
        return (UnreadablePort if fields.get("lineid") == 1 else types.SimpleNamespace)(**fields)
    burn_lines.types = types.SimpleNamespace(SimpleNamespace=request)


class CtrlCAtImport:
    """An import hook that raises Ctrl-C once, as the first module of the
    flashing system is looked for."""

    def find_spec(self, name, path=None, target=None):
        if name == "Tessary":
            sys.meta_path.remove(self)
            ctrl_c()
        return None


def at_import():
    sys.meta_path.insert(0, CtrlCAtImport())
    script = os.path.join(EXAMPLES, "burn_lines.py")
    sys.argv = [script, *sys.argv[2:]]
    runpy.run_path(script, run_name="__main__")


if __name__ == "__main__":
    if sys.argv[1] == "import":
        at_import()
    import burn_lines
    {"load-done": at_load_done, "line-start": at_line_start, "line1-raises": at_line1_raises}[sys.argv[1]]()
    sys.exit(burn_lines.main(sys.argv[2:]))
