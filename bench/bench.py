"""Benchmarks of the packer, of a burn over the simulated link (the
station's road through do_main, split by phase, and the Python-hosted road), of
the secure gate on the station road (on against off), of do_main (one call's
own cost, 32 lines against one) and of the main thread's burn beside busy
Python threads: each case timed over several runs, printed
as one table and written to bench/results.md."""
import argparse
import datetime
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import firmware

TOP = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("FLASH_BINARY_DIR", TOP / "build"))
BRENKO = BUILD / "bin" / "brenko"

# The packer's LZMA settings, spelled for xz.
XZ_LZMA1 = "preset=0,dict=64KiB,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=hc3,depth=80"

ZMEM_H = """\
#define FLASH_LOAD_ADDR 0x00800000
#define FLASH_LOAD_SIZE 0x500000
#define SECT_DATA 1
#define SECT_DATA1 2
#define SECT_DATA2 3
#define SECT_DATA3 4
#define GRP_SIZE 0x480000
"""

ZIP_CFG = {"memfile": "zmem.h", "flashloadAddr": "FLASH_LOAD_ADDR", "flashloadSize": "FLASH_LOAD_SIZE",
           "flashxipEnding": "__xip_end", "unzipGrpMaxSize": None,
           "sectGrp": [{"grpId": 0, "grpSize": "GRP_SIZE",
                        "sect": [{"secname": "data", "sectype": "SECT_DATA", "isCompressed": True}]}]}

PKG_H = """\
#define AP_FLASH_ADDR 0x00800000
#define AP_FLASH_SIZE 0x800000
#define CP_FLASH_ADDR 0x08800000
#define CP_FLASH_SIZE 0x800000
"""


def run(cmd, **kw):
    p = subprocess.run([str(c) for c in cmd], capture_output=True, **kw)
    if p.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return p


def timed_pair(fn, ref, runs, cpu=None):
    """Median wall times of fn() and ref(), run in turns so that a change in
    the machine's load hits both alike. With a list `cpu`, the medians of
    the CPU time (user and system) the children of each took go into it."""
    times = ([], [])
    spent = ([], [])
    for _ in range(runs):
        for f, t, c in zip((fn, ref), times, spent):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            f()
            t.append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            c.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    if cpu is not None:
        cpu += [statistics.median(c) for c in spent]
    return statistics.median(times[0]), statistics.median(times[1])


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, measured, reference, ratio, target, met, note=""):
        self.rows.append((case, measured, reference, ratio, target, "yes" if met else "NO", note))

    def text(self):
        head = ("case", "measured", "reference", "ratio", "target", "met", "note")
        rows = [head] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        return "\n".join([line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [line(r) for r in rows[1:]])


# The packer's fixed pause before it writes the ELF file, in seconds.
PAUSE = 0.1


def zip_config(sections):
    """The zip configuration of an image whose `sections` data sections are
    all compressed, in one group."""
    sect = [{"secname": name, "sectype": "SECT_" + name.upper(), "isCompressed": True}
            for name in firmware.section_names(sections)]
    return {**ZIP_CFG, "sectGrp": [{**ZIP_CFG["sectGrp"][0], "sect": sect}]}


def bench_compress(work, table, runs, sections):
    """brenko -c of 4 MiB of Thumb code cut into `sections` sections against
    xz --format=lzma of the same bytes in one stream, with the same settings.
    One section: as fast as xz's own compression (5%) plus the pause; four or
    more: half of xz's time, the pause included, on four cores."""
    blob = firmware.code_bytes(4 << 20)
    src = work / f"zip-{sections}"
    src.mkdir()
    elf, mapf, raw = firmware.build_image(src, blob, sections)
    (src / "zmem.h").write_text(ZMEM_H)
    (src / "zip.json").write_text(json.dumps(zip_config(sections)))
    out = work / f"zip-{sections}-out"
    out.mkdir()
    pristine = elf.read_bytes()
    # The section listing the firmware build leaves beside its ELF.
    (out / "fw.size").write_bytes(run(["arm-none-eabi-objdump", "-h", elf]).stdout)

    def brenko():
        # -c appends its block to the ELF beside the output: start from the linked one each time.
        (out / "fw.elf").write_bytes(pristine)
        run([BRENKO, "-c", "-BIN", raw, "-map", mapf, "-cfg", src / "zip.json", "-out", out / "fw.bin"])

    def xz():
        with open(work / "xz.lzma", "wb") as f:
            subprocess.run(["xz", "--format=lzma", f"--lzma1={XZ_LZMA1}", "-c", str(src / "code.bin")], stdout=f,
                           check=True)

    brenko()
    xz()
    load = os.getloadavg()[0]
    cpu = []
    t_brenko, t_xz = timed_pair(brenko, xz, runs, cpu)
    packed = (work / "xz.lzma").stat().st_size
    cores = len(os.sched_getaffinity(0))
    note = (f"packs to {packed / len(blob):.0%}, median of {runs}, {cores} core{'s' if cores > 1 else ''}, "
            f"load {load:.1f} to {os.getloadavg()[0]:.1f}, CPU {cpu[0]:.3f} s against {cpu[1]:.3f} s")
    if sections == 1:
        ratio = (t_brenko - PAUSE) / t_xz
        table.add("brenko -c, 4 MiB Thumb code, one section", f"{t_brenko:.3f} s", f"xz --format=lzma {t_xz:.3f} s",
                  f"{ratio:.2f}x", "<= 1.05x + pause", ratio <= 1.05, f"{PAUSE:.1f} s pause taken off; " + note)
    else:
        ratio = t_brenko / t_xz
        table.add(f"brenko -c, 4 MiB Thumb code, {sections} sections", f"{t_brenko:.3f} s",
                  f"xz --format=lzma {t_xz:.3f} s", f"{ratio:.2f}x", "<= 0.5x, 4 cores", ratio <= 0.5,
                  "pause included; " + note)


def bench_extract(work, table, runs):
    src = work / "pkg"
    src.mkdir()
    rnd = __import__("random").Random(9)
    for name in ("ap", "cp"):
        (src / f"{name}.bin").write_bytes(rnd.randbytes(8 << 20))
    (src / "mem.h").write_text(PKG_H)
    pkg = src / "fw.binpkg"
    run([BRENKO, "-M", "-input", src / "ap.bin", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
         "-input", src / "cp.bin", "-addrname", "CP_FLASH_ADDR", "-flashsize", "CP_FLASH_SIZE",
         "-def", src / "mem.h", "-outfile", pkg])
    out = work / "pkg-out"

    def extract():
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        run([BRENKO, "-E", "-input", pkg, "-info", out / "imagedata.json", "-dir", out])

    def copy_and_digest():
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        run(["cp", pkg, out / "copy.binpkg"])
        run(["sha256sum", out / "copy.binpkg"])

    extract()
    assert (out / "ap.bin").read_bytes() == (src / "ap.bin").read_bytes()
    t_e, t_ref = timed_pair(extract, copy_and_digest, runs)
    ratio = t_e / t_ref
    size = pkg.stat().st_size
    table.add(f"brenko -E, {size / (1 << 20):.0f} MiB package", f"{t_e:.3f} s", f"cp + sha256sum {t_ref:.3f} s",
              f"{ratio:.2f}x", "<= 1.20x", ratio <= 1.20, f"median of {runs}")


def base_build(base):
    """The build folder `base` names, or one of the commit it names, made
    once in the temporary folder (bench-base-COMMIT, its modules only kept)
    and reused."""
    if Path(base).is_dir():
        return base
    commit = subprocess.run(["git", "-C", str(TOP), "rev-parse", "--short", base], capture_output=True, text=True,
                            check=True).stdout.strip()
    src = Path(tempfile.gettempdir()) / f"bench-base-{commit}"
    build = src / "build"
    if not list((build / "python").glob("Torvane*.so")):
        src.mkdir(parents=True, exist_ok=True)
        tree = subprocess.run(["git", "-C", str(TOP), "archive", commit], capture_output=True, check=True).stdout
        subprocess.run(["tar", "-x", "-C", str(src)], input=tree, check=True)
        launcher = [f"-DCMAKE_{lang}_COMPILER_LAUNCHER=ccache" for lang in ("C", "CXX")] if shutil.which("ccache") else []
        subprocess.run(["cmake", "-S", str(src), "-B", str(build), "-G", "Ninja", f"-DPython_EXECUTABLE={sys.executable}"]
                       + launcher, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "-j2"], check=True, stdout=subprocess.DEVNULL)
        # only the modules are measured (the board is this tree's): the objects and tests go
        for part in ("CMakeFiles", "tests"):
            shutil.rmtree(build / part, ignore_errors=True)
    return str(build)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--runs", type=int, default=5, help="runs per packer case (median)")
    ap.add_argument("--only", choices=("packer", "burn", "gate", "do_main", "gil_busy", "polls"), help="run one part only")
    ap.add_argument("--quick", action="store_true",
                    help="burn: one run of each station case, no 32 lines; 1 MiB images only at 115,200 baud; "
                         "gate: 3 cycles of each instead of 7")
    ap.add_argument("--road", choices=("station", "python", "both"), default="both",
                    help="burn: the station's road through do_main, the Python-hosted road, or both")
    ap.add_argument("--base", help="burn: a base build measured beside this one: its build folder, or a commit "
                                   "(built first, with -j2, into bench-base-COMMIT in the temporary folder)")
    ap.add_argument("--out", default=str(TOP / "bench" / "results.md"))
    opt = ap.parse_args()

    table = Table()
    notes = []
    with tempfile.TemporaryDirectory(prefix="bench-") as tmp:
        work = Path(tmp)
        if opt.only in (None, "packer"):
            for sections in (1, 4):
                bench_compress(work, table, opt.runs, sections)
            bench_extract(work, table, opt.runs)
        if opt.only in (None, "burn") and opt.road in ("station", "both"):
            import station
            notes += station.bench(work, table, opt.quick, opt.base and base_build(opt.base))
        if opt.only in (None, "burn") and opt.road in ("python", "both"):
            import burn
            notes += burn.bench(work, table, opt.quick)
        if opt.only in (None, "gate"):
            import gate
            notes += gate.bench(work, table, opt.quick)
        if opt.only in (None, "do_main"):
            import do_main
            notes += do_main.bench(work, table, opt.quick)
        if opt.only in (None, "gil_busy"):
            import gil_busy
            notes += gil_busy.bench(work, table, opt.quick)
        if opt.only in (None, "polls"):
            import poll_busy
            notes += poll_busy.bench(work, table, opt.quick)

    text = table.text()
    print(text)
    for n in notes:
        print(n)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    doc = [f"# Benchmark results", "", f"Run {stamp} on {os.cpu_count()} cores ({os.uname().machine}, "
           f"{os.uname().release}).", "", text, ""] + [f"- {n}" for n in notes]
    Path(opt.out).write_text("\n".join(doc).rstrip("\n") + "\n")
    print(f"written to {opt.out}")


if __name__ == "__main__":
    main()
