"""A production host: loads the tool's configuration, then burns every
configured line at once, one host thread per line, showing each line's
progress while they run and each line's result at the end.

    PYTHONPATH=build/python /usr/bin/python3 examples/burn_lines.py examples/config.ini PORT0 PORT1 ...

PORTn is the serial port of line n; it replaces the port that config.ini
names for that line (the command-line port override). Every line needs its
line_N_com entry in config.ini: a line without one fails with 0x1010.

When config.ini names a package (pkgflag = 1), the host checks the images it
names against the package first (chkpkgimg): images the package no longer
matches start no line, and the host names the road that draws them again
(examples/package_road.py CONFIG) and exits with 1.

On a terminal that holds them, the lines' rows are redrawn in place; on a
smaller one, or into a file, a line is printed when a line's stage changes,
and a count every few seconds. While standard error is a terminal, the
modules' console log goes to a file of its own in the temporary folder: a
run that did not succeed names it after the results (its ERROR lines hold
the causes), a run that did removes it. Ctrl-C, from the first instant,
stops no burn half way: the host says so, starts no more lines, waits for
those burning and prints every line's result; it exits with 130. A line
succeeds on its burn's result 0 (the agent's burn status: nothing is read
back); a failed one is summarised with its code's own text.
"""
import signal
import time


class Stop:
    """Ctrl-C, noted and never raised: the host starts no more lines and
    waits for those burning."""

    def __init__(self):
        self.asked = False
        self.times = 0  # Ctrl-Cs noted so far

    def __call__(self, signum, frame):
        self.asked = True
        self.times += 1

    def pause(self, seconds):
        """Sleeps `seconds`, or less when a Ctrl-C comes during the sleep: one
        noted before it does not shorten it."""
        end, seen = time.monotonic() + seconds, self.times
        while self.times == seen and time.monotonic() < end:
            time.sleep(0.1)


# Ctrl-C is noted from the script's first instant: the imports below take a
# while, the modules' most of all.
STOP = Stop()
if __name__ == "__main__":
    signal.signal(signal.SIGINT, STOP)

import os  # noqa: E402
import shutil  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import types  # noqa: E402

import Tessary  # noqa: E402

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
STOPPING = "stopping: lines still burning"
STOPPED = "stopped"
WIDTH = 79  # a plain row fits an 80-column terminal
# Terminal controls: the cursor put at the start of row n (counted from 1 at
# the top: a place no lost output moves), a row cleared to its end, the
# screen cleared below the cursor.
AT_ROW, CLEAR_ROW, CLEAR_BELOW = "\x1b[%d;1H", "\r\x1b[2K", "\x1b[J"


class Raised:
    """A line whose do_main raised: the exception's text."""

    def __init__(self, exc):
        self.text = "%s: %s" % (type(exc).__name__, exc)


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


def package_checked(cfgfile):
    """True unless config.ini names a package (pkgflag = 1) its images no
    longer match: then it says so and how to draw them again. The burn sends
    the files config.ini names, whatever the package holds now."""
    if Torvane.pkgflag != 1:
        return True
    ret = Torvane.do_main("chkpkgimg", types.SimpleNamespace())
    if ret == 0:
        return True
    print("chkpkgimg %s: 0x%08x %s" % (Torvane.arg_pkg_path_val, ret, Tessary.GetErrorInfo(ret)))
    print("no line started: the images config.ini names do not pass the check against its package;"
          " draw them again with\n"
          "    examples/package_road.py %s\nthen run this host again" % cfgfile)
    return False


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


def outcome(ret):
    """What a line's result says: success for 0 only; any other code is a
    failure, with the code's own text where it has one (the log's ERROR
    lines tell the cause); an exception is a failure with the exception's
    text."""
    if ret is None:
        return "not started"
    if isinstance(ret, Raised):
        return "failed: do_main raised %s" % ret.text
    if ret == 0:
        return "success"
    text = HOST_TEXTS.get(ret) or Tessary.GetErrorInfo(ret)
    return "failed: %s" % text if text else "failed"


def result_text(ret):
    """A line's result in the report: the code with its outcome."""
    if ret is None or isinstance(ret, Raised):
        return outcome(ret)
    return "result 0x%08x %s" % (ret, outcome(ret))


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
        self.placed = None  # the terminal's rows when the view took its place
        self.printed = {}  # lineid: the stage last printed (plain lines)
        self.first = {}  # lineid: (time, bytes) of the first bytes seen
        self.last = {}  # lineid: (time, bytes) when the bytes last grew
        self.stages = {}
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
        """The view on the terminal's last rows but one, each row put at its
        own place and cleared to its end: a terminal that drops output (a
        Ctrl-C typed there flushes what it has not shown) loses rows of one
        drawing, never the place of the next. The cursor is left on the
        last row."""
        size = shutil.get_terminal_size()
        width = max(size.columns - 1, 20)
        rows = ["%s, %s" % (self.head(), self.counts())] + rows
        if self.placed != size.lines:
            # what stands above the cursor is scrolled up out of the view's rows
            self.out.write("\r" + "\n" * len(rows))
            self.placed = size.lines
        top = size.lines - len(rows)
        self.out.write("".join(AT_ROW % (top + i) + CLEAR_ROW + r[:width] for i, r in enumerate(rows))
                       + AT_ROW % size.lines)

    def plain(self, rows):
        self.placed = None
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
    """Each line's result, then the failed lines with their stage and text.
    On a terminal each row clears what a view left on its line, and what it
    left below the report."""
    out = progress.out
    rows = ["line %d: %s" % (n, result_text(results.get(n))) for n in progress.lines]
    bad = [n for n in progress.lines if failed(results.get(n))]
    waiting = [n for n in progress.lines if results.get(n) is None]
    rows.append("%d lines: %d burned, %d failed%s" % (
        len(progress.lines), len(progress.lines) - len(bad) - len(waiting), len(bad),
        ", %d not started" % len(waiting) if waiting else ""))
    for n in bad:
        ret = results[n]
        code = "do_main raised %s" % ret.text if isinstance(ret, Raised) else "0x%08x %s" % (ret, outcome(ret))
        rows.append("failed: line %d at %s: %s" % (n, progress.stages.get(n, "connecting"), code))
    clear = CLEAR_ROW if progress.tty else ""
    out.write("".join(clear + r + "\n" for r in rows) + (CLEAR_BELOW if progress.tty else ""))
    out.flush()


class ModuleLog:
    """While the host draws on a terminal, the modules' console log (their
    standard error) goes to a file of its own, so no log row lands in the
    view; standard error that is no terminal stays where it was sent. The
    file is kept only for a run that did not succeed (`kept`) and holds a
    line: otherwise it is removed."""

    def __init__(self):
        self.path, self.fd, self.saved = None, None, None
        self.kept = True

    def __enter__(self):
        if not os.isatty(2):
            return self
        try:
            self.fd, self.path = tempfile.mkstemp(prefix="burn_lines-", suffix=".log")
        except OSError as exc:
            print("the modules' log stays on the terminal: %s" % exc)
            return self
        sys.stderr.flush()
        self.saved = os.dup(2)
        os.dup2(self.fd, 2)
        return self

    def __exit__(self, *exc):
        if self.saved is None:
            return False
        sys.stderr.flush()
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.saved = None
        held = os.fstat(self.fd)
        os.close(self.fd)
        if not self.kept or held.st_size == 0:
            try:
                there = os.lstat(self.path)
                if (there.st_dev, there.st_ino) == (held.st_dev, held.st_ino):
                    os.unlink(self.path)
            except OSError:
                pass  # gone already
            self.path = None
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
    if not package_checked(cfgfile):
        return 130 if stop.asked else 1
    if stop.asked:
        print("stopped before any line started")
    results, progress = burn_all(ports, stop)
    report(results, progress)
    if stop.asked:
        return 130
    return 1 if any(failed(r) for r in results.values()) else 0


def main(argv, stop=STOP):
    if len(argv) < 2:
        print(__doc__)
        return 2
    before = signal.signal(signal.SIGINT, stop)
    try:
        with ModuleLog() as log:
            code = run(argv[0], argv[1:], stop)
            log.kept = code != 0
    finally:
        signal.signal(signal.SIGINT, before)
    if log.path:
        print("the modules' log (its ERROR lines hold the causes): %s" % log.path)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
