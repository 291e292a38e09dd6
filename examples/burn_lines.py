"""A production host: loads the tool's configuration, then burns every
configured line at once, one host thread per line, showing each line's
progress while they run and each line's result at the end.

    PYTHONPATH=build/python /usr/bin/python3 examples/burn_lines.py examples/config.ini PORT0 PORT1 ...

PORTn is the serial port of line n; it replaces the port that config.ini
names for that line (the command-line port override).

On a terminal that holds them, the lines' rows are redrawn in place; on a
smaller one, or into a file, a line is printed when a line's stage changes,
and a count every few seconds. Ctrl-C stops no burn half way: the host says
so, waits for the lines and prints their results; it exits with 130.
"""
import shutil
import sys
import threading
import time
import types

import Tessary
import Torvane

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
FAILED = (Tessary.gdldfail, Tessary.gdldfailsyning, Tessary.gdldfailsynsuc, Tessary.gdldfailsynfail)
STOPPING = "stopping: lines still burning"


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


def stage(lineid, names):
    """The line's stage: the image that failed, else the last image it
    reached; "connecting" before any."""
    cur = "connecting"
    for idx, name in enumerate(names):
        st = Torvane.GetLineDldStat(lineid, idx)
        if st is None:
            continue
        text = STAGES.get(st, "{} in state %d" % st)
        if text is None:
            continue
        cur = text.format(name)
        if st in FAILED:
            break
    return cur


def outcome(ret):
    """What a line's result code says: success for 0 only; any other code is
    a failure, with its text where the code has one."""
    if ret is None:
        return "not started"
    if ret == 0:
        return "success"
    text = Tessary.GetErrorInfo(ret)
    return "failed: %s" % text if text else "failed"


class Progress:
    """The lines' progress through the host polling functions: a view
    redrawn in place where the terminal holds it, else plain lines."""

    def __init__(self, lines, results, out=sys.stdout):
        self.lines, self.results, self.out = lines, results, out
        self.names = image_names()
        self.start = time.monotonic()
        self.tty = out.isatty()
        self.shown = 0  # rows of the view drawn last
        self.printed = {}  # lineid: the stage last printed (plain lines)
        self.first = {}  # lineid: (time, bytes) of the first bytes seen
        self.last = {}  # lineid: (time, bytes) when the bytes last grew
        self.stages = {}
        self.note = None

    def text(self, lineid):
        self.stages[lineid] = cur = stage(lineid, self.names)
        done, total = Torvane.GetDLDProcSize(lineid), Torvane.GetDLDTotalSize(lineid)
        now = time.monotonic()
        if done and lineid not in self.first:
            self.first[lineid] = (now, done)
        if done != self.last.get(lineid, (now, done))[1] or lineid not in self.last:
            self.last[lineid] = (now, done)
        (t0, d0), (t1, d1) = self.first.get(lineid, (now, done)), self.last[lineid]
        rate = "%6.1f kB/s" % ((d1 - d0) / (t1 - t0) / 1000) if t1 > t0 else "     - kB/s"
        end = "  " + outcome(self.results[lineid]) if lineid in self.results else ""
        return "line %2d  %-28s %8d / %-8d bytes  %s%s" % (lineid, cur, done, total, rate, end)

    def counts(self):
        failed = sum(1 for r in self.results.values() if r != 0)
        return "%.1f s: %d burning, %d burned, %d failed" % (
            time.monotonic() - self.start, len(self.lines) - len(self.results), len(self.results) - failed, failed)

    def fits(self):
        """True when the view (a head row and a row per line) fits the
        terminal with a row to spare."""
        return self.tty and len(self.lines) + 2 <= shutil.get_terminal_size().lines

    def show(self):
        rows = [self.text(n) for n in self.lines]
        if self.fits():
            self.redraw(rows)
        else:
            self.plain(rows)
        self.out.flush()

    def redraw(self, rows):
        width = max(shutil.get_terminal_size().columns - 1, 20)
        head = "%s, %s" % (self.note or "burning %d lines" % len(self.lines), self.counts())
        up = "\x1b[%dA" % self.shown if self.shown else ""
        self.out.write(up + "".join("\r\x1b[2K%s\n" % r[:width] for r in [head] + rows))
        self.shown = 1 + len(rows)

    def plain(self, rows):
        self.shown = 0
        for lineid, row in zip(self.lines, rows):
            now = (self.stages[lineid], lineid in self.results)
            if self.printed.get(lineid) != now:
                self.printed[lineid] = now
                self.out.write(row + "\n")
        self.out.write(self.counts() + "\n")

    def stopping(self):
        """Ctrl-C: said once, in the view's head row or on a line of its own."""
        if self.note is None:
            self.note = STOPPING
            if not self.fits():
                self.out.write(STOPPING + "\n")
                self.out.flush()

    def period(self):
        return 0.5 if self.fits() else 2.0


def burn_all(ports):
    """Burns line n through ports[n] on a thread of its own; the results
    (None for a line never started), whether Ctrl-C was pressed, and the
    progress that showed them."""
    results = {}

    def burn(lineid):
        req = types.SimpleNamespace(lineid=lineid, cli_flag=1, cli_port=ports[lineid])
        results[lineid] = Torvane.do_main("burn", req)

    lines = list(range(len(ports)))
    progress = Progress(lines, results)
    threads = []
    interrupted = False
    while True:
        try:
            while not interrupted and len(threads) < len(lines):
                threads.append(threading.Thread(target=burn, args=(len(threads),), name="line%d" % len(threads)))
                threads[-1].start()
            if not any(t.is_alive() for t in threads):
                break
            progress.show()
            time.sleep(progress.period())
        except KeyboardInterrupt:
            interrupted = True
            progress.stopping()
    for t in threads:
        t.join()
    for lineid in lines[len(threads):]:
        results[lineid] = None
    progress.show()
    return results, interrupted, progress


def report(results, progress):
    """Each line's result, then the failed lines with their stage and text."""
    for lineid in sorted(results):
        ret = results[lineid]
        code = "not started" if ret is None else "result 0x%08x %s" % (ret, outcome(ret))
        print("line %d: %s" % (lineid, code))
    failed = [n for n in sorted(results) if results[n] != 0]
    print("%d lines: %d burned, %d failed" % (len(results), len(results) - len(failed), len(failed)))
    for n in failed:
        ret = results[n]
        code = outcome(ret) if ret is None else "0x%08x %s" % (ret, outcome(ret))
        print("failed: line %d at %s: %s" % (n, progress.stages.get(n, "connecting"), code))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    cfgfile, ports = argv[0], argv[1:]
    try:
        req = load(cfgfile)
    except KeyboardInterrupt:
        print("stopped before any line started")
        return 130
    if req is None:
        return 1
    linenum = req.lineconfig.linenum
    print("loaded %s: %d lines, detect %d, port filter 0x%x" % (cfgfile, linenum, req.detect, req.filter_para[0]))
    if len(ports) > linenum:
        print("%d ports for %d configured lines" % (len(ports), linenum))
        return 2
    results, interrupted, progress = burn_all(ports)
    report(results, progress)
    if interrupted:
        return 130
    return 0 if all(r == 0 for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
