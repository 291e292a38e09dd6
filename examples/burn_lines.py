"""A production host: loads the tool's configuration, then burns every
configured line at once, one host thread per line, showing each line's
progress while they run and each line's result at the end.

    PYTHONPATH=build/python /usr/bin/python3 examples/burn_lines.py examples/config.ini PORT0 PORT1 ...

PORTn is the serial port of line n; it replaces the port that config.ini
names for that line (the command-line port override). Every line needs its
line_N_com entry in config.ini: a line without one fails with 0x1010.

On a terminal that holds them, the lines' rows are redrawn in place; on a
smaller one, or into a file, a line is printed when a line's stage changes,
and a count every few seconds. While standard error is a terminal, the
modules' console log goes to a file of its own, named before the load and
after the results. Ctrl-C stops no burn half way: the host says so, starts
no more lines, waits for those burning and prints every line's result; it
exits with 130. A line succeeds on its burn's result 0 (the agent's burn
status: nothing is read back).
"""
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import types

import Tessary

# Imported once the modules' console log has its place (main): the import
# writes the log's first line.
Torvane = None

# What a line is doing, by the download state of the image it reached; every
# state an image can report has its row (None: the image is not the stage).
STAGES = {
    Tessary.gdldidle: None,
    Tessary.gdldskip: None,
    Tessary.gdldstart: "{} sending",
    Tessary.gdldsuccess: "{} sent",
    Tessary.gdldfail: "{} failed",
    Tessary.gdldfailsyning: "{} failed, re-syncing",
    Tessary.gdldfailsynsuc: "{} failed, re-synced",
    Tessary.gdldfailsynfail: "{} failed, re-sync failed",
}
# A line that has ended does nothing more: an image it left sending or
# re-syncing stopped there.
ENDED = {
    Tessary.gdldstart: "{} stopped",
    Tessary.gdldfailsyning: "{} failed",
}
FAILED = (Tessary.gdldfail, Tessary.gdldfailsyning, Tessary.gdldfailsynsuc, Tessary.gdldfailsynfail)
# Result codes the modules give no text.
HOST_TEXTS = {1: "the board refused a command (NACK)"}
# The burn's refusal of an image before a byte was sent: its place (outside
# its flash, over another image) or its bytes; the log's ERROR line says which.
REFUSED = "an image was refused before anything was burned (its place or its bytes: see the log's ERROR line)"
STOPPING = "stopping: lines still burning"
STOPPED = "stopped"
WIDTH = 79  # a plain row fits an 80-column terminal


class Raised:
    """A line whose do_main raised: the exception's text."""

    def __init__(self, exc):
        self.text = "%s: %s" % (type(exc).__name__, exc)


class Stop:
    """Ctrl-C, noted and never raised: the host starts no more lines and
    waits for those burning."""

    def __init__(self):
        self.asked = False

    def __call__(self, signum, frame):
        self.asked = True

    def pause(self, seconds):
        """Sleeps `seconds`, or less when Ctrl-C comes."""
        end = time.monotonic() + seconds
        while not self.asked and time.monotonic() < end:
            time.sleep(0.1)


def load(cfgfile):
    """Loads cfgfile into the product line; the request with the line
    configuration written back, or None."""
    ret = Torvane.SetTopCfgFile(cfgfile)
    req = types.SimpleNamespace()
    if ret == 0:
        ret = Torvane.do_main("loadpara", req)
    if ret != 0:
        print("loadpara %s: 0x%08x %s" % (cfgfile, ret, Tessary.GetErrorInfo(ret)))
        return None
    return req


def image_names():
    """The image types in the order the progress queries index them."""
    return [i.imgtype for i in list(Torvane.imglist) + list(Torvane.appended_resimg_list)
            + list(Torvane.pkgflximglist)]


def stage(lineid, names, ended=False):
    """The line's stage: the image that failed, else the last image it
    reached; "connecting" before any."""
    cur = "connecting"
    for idx, name in enumerate(names):
        st = Torvane.GetLineDldStat(lineid, idx)
        if st is None:
            continue
        text = (ENDED.get(st) if ended else None) or STAGES.get(st, "{} in state %d" % st)
        if text is None:
            continue
        cur = text.format(name)
        if st in FAILED:
            break
    return cur


def failed(ret):
    """True for a line that ended other than with 0."""
    return ret is not None and (isinstance(ret, Raised) or ret != 0)


def outcome(ret, nothing_sent=False):
    """What a line's result says: success for 0 only; any other code is a
    failure, with its text where the code has one; an exception is a failure
    with the exception's text."""
    if ret is None:
        return "not started"
    if isinstance(ret, Raised):
        return "failed: do_main raised %s" % ret.text
    if ret == 0:
        return "success"
    if ret == Tessary.UnknownImageError and nothing_sent:
        return "failed: " + REFUSED
    text = HOST_TEXTS.get(ret) or Tessary.GetErrorInfo(ret)
    return "failed: %s" % text if text else "failed"


def result_text(ret, nothing_sent=False):
    """A line's result in the report: the code with its outcome."""
    if ret is None or isinstance(ret, Raised):
        return outcome(ret)
    return "result 0x%08x %s" % (ret, outcome(ret, nothing_sent))


def row_outcome(ret):
    """A line's result in its row, short: the report has the texts."""
    if ret is None or ret == 0:
        return outcome(ret)
    return "failed, raised" if isinstance(ret, Raised) else "failed 0x%x" % ret


class Progress:
    """The lines' progress through the host polling functions: a view
    redrawn in place where the terminal holds it, else plain lines."""

    def __init__(self, lines, results, out=sys.stdout):
        self.lines, self.results, self.out = lines, results, out
        self.started = set()
        self.names = image_names()
        self.start = time.monotonic()
        self.tty = out.isatty()
        self.shown = 0  # rows of the view drawn last
        self.printed = {}  # lineid: the stage last printed (plain lines)
        self.first = {}  # lineid: (time, bytes) of the first bytes seen
        self.last = {}  # lineid: (time, bytes) when the bytes last grew
        self.stages = {}
        self.sent = {}  # lineid: bytes sent when last shown
        self.note = None

    def burning(self):
        return sum(1 for n in self.started if n not in self.results)

    def rate(self, lineid, done):
        now = time.monotonic()
        if done and lineid not in self.first:
            self.first[lineid] = (now, done)
        if lineid not in self.last or done != self.last[lineid][1]:
            self.last[lineid] = (now, done)
        (t0, d0), (t1, d1) = self.first.get(lineid, (now, done)), self.last[lineid]
        return "%6.1f kB/s" % ((d1 - d0) / (t1 - t0) / 1000) if t1 > t0 else "     - kB/s"

    def text(self, lineid):
        ended = lineid in self.results
        self.stages[lineid] = cur = stage(lineid, self.names, ended)
        done, total = Torvane.GetDLDProcSize(lineid), Torvane.GetDLDTotalSize(lineid)
        self.sent[lineid] = done
        rate = self.rate(lineid, done)
        size = "%d/%d B" % (done, total) if total else "- B"
        if lineid not in self.started:
            cur, size, rate = "", "", "not started" if self.note else "waiting"
        tail = row_outcome(self.results[lineid]) if ended else rate
        return ("line %2d  %-28s %17s  %s" % (lineid, cur, size, tail))[:WIDTH]

    def counts(self):
        results = dict(self.results)  # the lines' threads add to it
        bad = sum(1 for r in results.values() if failed(r))
        done = sum(1 for r in results.values() if r is not None)
        text = "%.1f s: %d burning, %d burned, %d failed" % (
            time.monotonic() - self.start, self.burning(), done - bad, bad)
        waiting = len(self.lines) - len(self.started)
        return text + (", %d not started" % waiting if self.note and waiting else "")

    def fits(self):
        """True when the view (a head row and a row per line) fits the
        terminal with a row to spare."""
        return self.tty and len(self.lines) + 2 <= shutil.get_terminal_size().lines

    def show(self):
        if self.note == STOPPING and not self.burning():
            self.note = STOPPED
        rows = [self.text(n) for n in self.lines]
        if self.fits():
            self.redraw(rows)
        else:
            self.plain(rows)
        self.out.flush()

    def head(self):
        if self.note:
            return self.note
        return "burning %d lines" % len(self.lines) if self.burning() else "%d lines" % len(self.lines)

    def redraw(self, rows):
        width = max(shutil.get_terminal_size().columns - 1, 20)
        up = "\x1b[%dA" % self.shown if self.shown else ""
        head = "%s, %s" % (self.head(), self.counts())
        self.out.write(up + "".join("\r\x1b[2K%s\n" % r[:width] for r in [head] + rows))
        self.shown = 1 + len(rows)

    def plain(self, rows):
        self.shown = 0
        for lineid, row in zip(self.lines, rows):
            now = (self.stages[lineid], lineid in self.results)
            if lineid in self.started and self.printed.get(lineid) != now:
                self.printed[lineid] = now
                self.out.write(row + "\n")
        self.out.write(self.counts()[:WIDTH] + "\n")

    def stopping(self):
        """Ctrl-C: said once, in the view's head row or on a line of its own."""
        if self.note is None:
            self.note = STOPPING if self.burning() else STOPPED
            if not self.fits():
                self.out.write(self.note + "\n")
                self.out.flush()

    def period(self):
        return 0.5 if self.fits() else 2.0


def burn_all(ports, stop):
    """Burns line n through ports[n] on a thread of its own, each thread
    recording its line's outcome; the results (None for a line never
    started) and the progress that showed them."""
    results = {}

    def burn(lineid):
        try:
            req = types.SimpleNamespace(lineid=lineid, cli_flag=1, cli_port=ports[lineid])
            ret = Torvane.do_main("burn", req)
        except BaseException as exc:  # the line's failure, with its text
            ret = Raised(exc)
        results[lineid] = ret

    lines = list(range(len(ports)))
    progress = Progress(lines, results)
    threads = []
    for lineid in lines:
        if stop.asked:
            break
        thread = threading.Thread(target=burn, args=(lineid,), name="line%d" % lineid)
        thread.start()
        threads.append(thread)
        progress.started.add(lineid)
    while any(t.is_alive() for t in threads):
        if stop.asked:
            progress.stopping()
        progress.show()
        stop.pause(progress.period())
    for t in threads:
        t.join()
    for lineid in lines:
        results.setdefault(lineid, None)
    if stop.asked:
        progress.stopping()
    progress.show()
    return results, progress


def report(results, progress):
    """Each line's result, then the failed lines with their stage and text."""
    for lineid in progress.lines:
        print("line %d: %s" % (lineid, result_text(results.get(lineid), progress.sent.get(lineid) == 0)))
    bad = [n for n in progress.lines if failed(results.get(n))]
    waiting = [n for n in progress.lines if results.get(n) is None]
    print("%d lines: %d burned, %d failed%s" % (len(progress.lines), len(progress.lines) - len(bad) - len(waiting),
                                               len(bad), ", %d not started" % len(waiting) if waiting else ""))
    for n in bad:
        ret = results[n]
        if isinstance(ret, Raised):
            code = "do_main raised %s" % ret.text
        else:
            code = "0x%08x %s" % (ret, outcome(ret, progress.sent.get(n) == 0))
        print("failed: line %d at %s: %s" % (n, progress.stages.get(n, "connecting"), code))


class ModuleLog:
    """While the host draws on a terminal, the modules' console log (their
    standard error) goes to a file of its own, so no log row lands in the
    view; standard error that is no terminal stays where it was sent."""

    def __init__(self):
        self.path, self.saved = None, None

    def __enter__(self):
        if not os.isatty(2):
            return self
        try:
            fd, self.path = tempfile.mkstemp(prefix="burn_lines-", suffix=".log")
        except OSError as exc:
            print("the modules' log stays on the terminal: %s" % exc)
            return self
        sys.stderr.flush()
        self.saved = os.dup(2)
        os.dup2(fd, 2)
        os.close(fd)
        print("the modules' log goes to %s" % self.path)
        return self

    def __exit__(self, *exc):
        if self.saved is not None:
            sys.stderr.flush()
            os.dup2(self.saved, 2)
            os.close(self.saved)
            self.saved = None
        return False


def run(cfgfile, ports, stop):
    """Loads, then burns the lines; the exit code."""
    global Torvane
    import Torvane
    req = load(cfgfile)
    if req is None:
        return 130 if stop.asked else 1
    linenum = req.lineconfig.linenum
    print("loaded %s: %d lines, detect %d, port filter 0x%x" % (cfgfile, linenum, req.detect, req.filter_para[0]))
    if len(ports) > linenum:
        print("%d ports for %d configured lines" % (len(ports), linenum))
        return 2
    if stop.asked:
        print("stopped before any line started")
    results, progress = burn_all(ports, stop)
    report(results, progress)
    if stop.asked:
        return 130
    return 1 if any(failed(r) for r in results.values()) else 0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    stop = Stop()
    before = signal.signal(signal.SIGINT, stop)
    try:
        with ModuleLog() as log:
            code = run(argv[0], argv[1:], stop)
    finally:
        signal.signal(signal.SIGINT, before)
    if log.path:
        print("the modules' log: %s" % log.path)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
