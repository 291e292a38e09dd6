"""Shared pieces of the download tests: boardsim on a pseudo-terminal, a line
object and image descriptors as the host hands them to Download."""
import atexit
import hashlib
import os
import shutil
import subprocess
import tempfile
import types

import ecdsa

import Tessary
import Download
import Halvery

BIN = os.path.join(os.environ.get("FLASH_BINARY_DIR", "build"), "bin", "boardsim")
HEADER_LEN = 272


# Boards' folders of this process, removed at its end (boards a test never closed).
BOARD_DIRS = []
atexit.register(lambda: [shutil.rmtree(d, ignore_errors=True) for d in BOARD_DIRS])


def holds_open(path):
    """Whether this process holds `path` open for reading or writing: a port's
    open looks at its name first through a path descriptor, before the line
    counts the port as its own."""
    def opened(fd):
        try:
            with open("/proc/self/fdinfo/" + fd) as info:
                flags = int(next(l for l in info if l.startswith("flags:")).split()[1], 8)
            return not flags & os.O_PATH and os.path.realpath("/proc/self/fd/" + fd) == path
        except (OSError, StopIteration):
            return False
    return any(opened(fd) for fd in os.listdir("/proc/self/fd"))


def pin_channel_dir():
    """The folder where this process's boards take their reset pins, made at
    the first call and named to the lines through FLASH_PIN_CHANNEL_DIR."""
    if "FLASH_PIN_CHANNEL_DIR" not in os.environ:
        folder = tempfile.mkdtemp(prefix="pins-")
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        os.environ["FLASH_PIN_CHANNEL_DIR"] = folder
    return os.environ["FLASH_PIN_CHANNEL_DIR"]


def start_board(*options, files=None):
    """boardsim in a folder of its own, with `files` ({name: bytes}) in it
    before it starts: (process, the host's end of its link, folder). Its
    standard input is a pipe only this process holds, so the board ends with
    this process however it ends, and takes its folder along."""
    folder = tempfile.mkdtemp(prefix="boardsim-")
    BOARD_DIRS.append(folder)
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    proc = subprocess.Popen([BIN, "--dir", folder, "--end-with-stdin", "--remove-dir", *map(str, options)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    path = proc.stdout.readline().strip()
    assert path.startswith("/dev/"), path
    return proc, path, folder


def stop_board(proc, folder):
    proc.kill()
    proc.wait()
    proc.stdin.close()
    proc.stdout.close()
    shutil.rmtree(folder, ignore_errors=True)  # the board's storages


# The port's wait for each answer: long enough for a loaded machine, where a
# board may be off the processor for a while. A board told to stay silent or
# to answer late gets the short wait its test counts attempts and pauses by.
LONG_WAIT = 2.0
WAITING_FAULTS = ("kind=silence", "kind=late")


def answer_wait(options, short):
    return short if any(k in str(o) for o in options for k in WAITING_FAULTS) else LONG_WAIT


class Sim:
    """boardsim started with `options`; `port` is an open SerialPort on it,
    waiting `timeout` seconds for an answer (by default as answer_wait says)."""

    def __init__(self, *options, timeout=None, short_wait=0.2, files=None):
        self.timeout = answer_wait(options, short_wait) if timeout is None else timeout
        self.proc, self.path, self.dir = start_board(*options, files=files)
        self.port = Download.SerialPort(self.path, 115200, self.timeout)

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def events(self):
        with open(os.path.join(self.dir, "events.log")) as f:
            return [line.rstrip("\n") for line in f]

    def transcript(self, *what):
        """The burn transcript, optionally of some steps only: (step, fields)
        per line, "0x" numbers as integers."""
        path = os.path.join(self.dir, "transcript.log")
        if not os.path.exists(path):
            return []
        out = []
        with open(path) as f:
            for line in f:
                step, *items = line.split()
                fields = dict(item.split("=", 1) for item in items)
                fields = {k: int(v, 16) if v.startswith("0x") else v for k, v in fields.items()}
                if not what or step in what:
                    out.append((step, fields))
        return out

    def requests(self, cmd=None):
        """The request lines of the event log, optionally of one command."""
        rx = [e for e in self.events() if e.startswith("rx ")]
        if cmd is not None:
            rx = [e for e in rx if " cmd=0x%02x " % cmd in e]
        return rx

    def close(self):
        self.port.close()
        stop_board(self.proc, self.dir)


class Line:
    """The line object the download manager asks."""

    def __init__(self, detect=0, name="line0"):
        self.ModName = name
        self.detect = detect
        self.peer = Tessary.ConnPeerInstUnknown

    def SetBl1ConnPeerInstType(self, t):
        self.peer = t

    def GetDetectPara(self):
        return self.detect

    def GetBl1LPCNonNegoCIDV(self):
        return 0x4C

    def GetBl1LPCNonNegoNCIDV(self):
        return 0xB3


class Head:
    def __init__(self, raw, bodysize):
        self.raw = raw
        self.imgbody = types.SimpleNamespace(imagesize=bodysize)

    def lenth(self):
        return len(self.raw)


class Image:
    """An image descriptor: header bytes, then the body file's bytes."""

    def __init__(self, imgtype, body, bodypath=None, hash_=b"\0" * 32, sign=b"\0" * 64, drib=0):
        self.imgtype = imgtype
        if bodypath is None:
            fd, bodypath = tempfile.mkstemp(suffix=".bin")
            os.write(fd, body)
            os.close(fd)
        self.bodypath = bodypath
        with open(bodypath, "rb") as f:
            self.body = f.read()
        self.imghd = Head(bytes((i * 7) & 0xFF for i in range(HEADER_LEN)), len(self.body))
        self.data = self.imghd.raw + self.body
        self.size = len(self.data)
        self.hash = hash_
        self.sign = sign
        self.drib = drib

    def GetTotalSize(self):
        return self.size

    def ChkDbgFlxChocOnNoBind(self):
        pass

    def ChkAgHdForSecVerifyCond(self):
        return 1 if self.imgtype == "agentboot" else 0

    def GetAgImgBodyHash(self):
        return self.hash

    def GetEcdsaSign(self):
        return self.sign

    def GetImgBodyDldDribLen(self):
        return self.drib


def signed_agent(body, key=None):
    """An agent image whose header carries the body's SHA-256 and its
    secp256k1 signature (hash, r, s as little-endian numbers). Returns the
    image and the public key as the chip's fuses hold it (x, y little-endian)."""
    key = key or ecdsa.SigningKey.generate(curve=ecdsa.SECP256k1)
    digest = hashlib.sha256(body).digest()
    r, s = key.sign_digest(digest[::-1], sigencode=lambda r, s, _order: (r, s))
    sign = r.to_bytes(32, "little") + s.to_bytes(32, "little")
    point = key.get_verifying_key().pubkey.point
    pub = point.x().to_bytes(32, "little") + point.y().to_bytes(32, "little")
    return Image("agentboot", body, hash_=digest, sign=sign), pub


def args(**fields):
    """A line parameter record with the given fields and transfer parameters."""
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    asso = a.tTransPara.GetAssoPara()
    for k, v in fields.items():
        if k == "breqi_asdv_sup":  # a further security switch of the tool's product frame
            asso.tHalvery.GetFurtherSecCfg().breq_ag_secdld_verirfy_en = v
        else:  # on the association record, the line record, or both where both carry it
            if hasattr(asso, k):
                setattr(asso, k, v)
            if hasattr(a, k) or not hasattr(asso, k):
                setattr(a, k, v)
    return a


def manager(line=None, **fields):
    line = line or Line()
    m = Download.DLDManage(line)
    m.SetDLDPara(args(**fields))
    return m, line
