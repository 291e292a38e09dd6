"""The demonstration's board side: writes the images examples/config.ini
names, starts one boardsim board per line, runs the host script
examples/burn_lines.py on them and checks what each simulated flash holds.

    demo_run.py --build BUILD [--tool DIR] [--boards 4] [--baud 921600]

--tool DIR copies examples/config.ini and the example keys into DIR and
works there; without it the images go to examples/images.
"""
import argparse
import configparser
import os
import random
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(TOP, "examples")
AP_BASE = 0x800000
# (section, path key, size) of the images; the agent carries no burn address
IMAGES = (("agentboot", "agpath", 16 << 10), ("bootloader", "blpath", 64 << 10), ("system", "syspath", 256 << 10))


def tool_folder(tool):
    if tool is None:
        return EXAMPLES
    os.makedirs(tool, exist_ok=True)
    shutil.copy(os.path.join(EXAMPLES, "config.ini"), tool)
    shutil.copytree(os.path.join(EXAMPLES, "keys"), os.path.join(tool, "keys"), dirs_exist_ok=True)
    return tool


def write_images(folder, cp):
    """Image files with reproducible content; {section: (bytes, burn address)}."""
    rng = random.Random(305)
    out = {}
    for section, key, size in IMAGES:
        path = os.path.join(folder, cp[section][key])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        body = rng.randbytes(size)
        with open(path, "wb") as f:
            f.write(body)
        addr = cp[section].get("burnaddr")
        out[section] = (body, int(addr, 16) if addr else None)
    return out


def start_board(boardsim, folder, baud):
    # The board ends with this script, however it ends: its standard input
    # is a pipe only the script holds.
    proc = subprocess.Popen([boardsim, "--dir", folder, "--baud", str(baud), "--end-with-stdin"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = proc.stdout.readline().strip()
    if not port.startswith("/dev/"):
        proc.kill()
        raise SystemExit("boardsim did not start: %r" % port)
    return proc, port


def flash_holds(folder, body, addr):
    path = os.path.join(folder, "ap_flash.bin")
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        f.seek(addr - AP_BASE)
        return f.read(len(body)) == body


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--tool")
    ap.add_argument("--boards", type=int, default=4)
    ap.add_argument("--baud", type=int, default=921600)
    opt = ap.parse_args()

    folder = tool_folder(opt.tool)
    cfgfile = os.path.join(folder, "config.ini")
    cp = configparser.ConfigParser(interpolation=None)
    cp.read(cfgfile)
    images = write_images(folder, cp)
    work = tempfile.mkdtemp(prefix="demo-boards-")
    boards = []
    try:
        for n in range(opt.boards):
            d = os.path.join(work, "board%d" % n)
            os.makedirs(d)
            boards.append((d, *start_board(os.path.join(opt.build, "bin", "boardsim"), d, opt.baud)))
        print("%d simulated boards, links at %d baud: %s" % (len(boards), opt.baud, " ".join(p for _, _, p in boards)))
        sys.stdout.flush()
        env = dict(os.environ, PYTHONPATH=os.path.join(opt.build, "python"))
        # the modules' log holds what a failure needs (its ERROR lines), not
        # every exchange
        env.setdefault("FLASH_LOG_LEVEL", "error")
        host = subprocess.run([sys.executable, os.path.join(EXAMPLES, "burn_lines.py"), cfgfile,
                               *(p for _, _, p in boards)], env=env)
        good = 0
        for n, (d, _, _) in enumerate(boards):
            held = [(s, flash_holds(d, body, addr)) for s, (body, addr) in images.items() if addr is not None]
            good += all(ok for _, ok in held)
            print("board %d AP flash: %s" % (n, ", ".join(
                "%s (%d bytes at 0x%x) %s" % (s, len(images[s][0]), images[s][1], "burned" if ok else "MISSING")
                for s, ok in held)))
        print("%d of %d boards hold every image" % (good, len(boards)))
        return 0 if host.returncode == 0 and good == len(boards) else 1
    finally:
        for _, proc, _ in boards:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
