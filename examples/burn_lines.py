"""A production host: loads the tool's configuration, then burns every
configured line at once, one host thread per line, showing each line's
progress while they run and each line's result at the end.

    PYTHONPATH=build/python /usr/bin/python3 examples/burn_lines.py examples/config.ini PORT0 PORT1 ...

PORTn is the serial port of line n; it replaces the port that config.ini
names for that line (the command-line port override).
"""
import sys
import threading
import time
import types

import Tessary
import Torvane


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


def stage_names():
    """The image types in the order the progress queries index them."""
    return [i.imgtype for i in list(Torvane.imglist) + list(Torvane.appended_resimg_list)
            + list(Torvane.pkgflximglist)]


class Progress:
    """One status line per burning line, through the host polling functions."""

    def __init__(self, lines):
        self.lines = lines
        self.names = stage_names()
        self.start = time.monotonic()
        self.live = sys.stdout.isatty()
        self.shown = 0
        self.first = {}  # lineid: (time, bytes) of the first bytes seen

    def stage(self, lineid):
        cur = "connect"
        for idx, name in enumerate(self.names):
            st = Torvane.GetLineDldStat(lineid, idx)
            if st in (Tessary.gdldstart, Tessary.gdldsuccess, Tessary.gdldfail):
                cur = name
        return cur

    def text(self, lineid):
        done, total = Torvane.GetDLDProcSize(lineid), Torvane.GetDLDTotalSize(lineid)
        now = time.monotonic()
        if done and lineid not in self.first:
            self.first[lineid] = (now, done)
        t0, d0 = self.first.get(lineid, (now, done))
        rate = (done - d0) / (now - t0) / 1000 if now > t0 else 0.0
        return "line %d  %-10s %8d / %-8d bytes  %6.1f kB/s" % (lineid, self.stage(lineid), done, total, rate)

    def show(self, final=False):
        rows = [self.text(n) for n in self.lines]
        if self.live:
            if self.shown:
                sys.stdout.write("\x1b[%dA" % self.shown)
            sys.stdout.write("".join("\x1b[2K%s\n" % r for r in rows))
            self.shown = len(rows)
        else:
            print("%s%.1f s\n%s" % ("done after " if final else "", time.monotonic() - self.start, "\n".join(rows)))
        sys.stdout.flush()


def burn_all(ports):
    """Burns line n through ports[n] on a thread of its own; the results."""
    results = {}

    def burn(lineid):
        req = types.SimpleNamespace(lineid=lineid, cli_flag=1, cli_port=ports[lineid])
        results[lineid] = Torvane.do_main("burn", req)

    threads = [threading.Thread(target=burn, args=(n,), name="line%d" % n) for n in range(len(ports))]
    progress = Progress(range(len(ports)))
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        progress.show()
        time.sleep(0.5 if progress.live else 2.0)
    for t in threads:
        t.join()
    progress.show(final=True)
    return results


def outcome(ret):
    """What a line's result code says: success for 0 only; any other code is
    a failure, with its text where the code has one."""
    if ret == 0:
        return "success"
    text = Tessary.GetErrorInfo(ret)
    return "failed: %s" % text if text else "failed"


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    cfgfile, ports = argv[0], argv[1:]
    req = load(cfgfile)
    if req is None:
        return 1
    linenum = req.lineconfig.linenum
    print("loaded %s: %d lines, detect %d, port filter 0x%x" % (cfgfile, linenum, req.detect, req.filter_para[0]))
    if len(ports) > linenum:
        print("%d ports for %d configured lines" % (len(ports), linenum))
        return 2
    results = burn_all(ports)
    for lineid in sorted(results):
        ret = results[lineid]
        print("line %d: result 0x%08x %s" % (lineid, ret, outcome(ret)))
    return 0 if all(r == 0 for r in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
