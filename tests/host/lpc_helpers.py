"""Pieces of the loader tests: boardsim on a pseudo-terminal, the line and
its contexts as the loader manager asks them, and parameter records."""
import os

import Tessary
import Osmund

import dld_helpers

AP_BASE = 0x800000
CP_BASE = 0x8800000


class Sim(dld_helpers.Sim):
    """boardsim, by default already running the agent; `port` is open on it."""

    def __init__(self, *options, timeout=None, agent=True, files=None):
        super().__init__(*((["--start-in-agent"] if agent else []) + list(options)), timeout=timeout, short_wait=0.3,
                         files=files)

    def put(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)


class SecCtx:
    """The line's first-stage secure-download context, as far as the loader asks it."""

    def __init__(self, cfg=0, sign=bytes(range(64)), word=0x5C3A, force=0, upg=0):
        self.cfg, self.sign, self.word, self.force, self.upg = cfg, sign, word, force, upg
        self.nego_suc, self.rsp_md = 0, 0

    def GetSignBytes(self):
        return self.sign

    def GetMapBl1SecLpcCId(self):
        return self.word

    def GetBLImgDevelopUpgFlag(self):
        return self.upg

    def ChkSecNegoForceCrTest(self):
        return self.force

    def SetBl1SecDldLastNegoSuc(self):
        self.nego_suc = 1

    def SetBl1SecDldLastNegoFail(self):
        self.nego_suc = 0

    def SetBl1LastNegoRspSecMd(self, md):
        self.rsp_md = md


class Line:
    """The line object: its name and the forwarders to its context."""

    def __init__(self, ctx=None, name="Thread0", detect=0):
        self.ModName = name
        self.ctx = ctx or SecCtx()
        self.detect = detect

    def ChkBl1SecDldCfgSup(self):
        return self.ctx.cfg

    def ChkBl1SecDldLastNegoSuc(self):
        return self.ctx.nego_suc

    def ChkBl1LastNegoRspSecMd(self):
        return 1 if self.ctx.rsp_md == 1 else 0

    def GetDetectPara(self):
        return self.detect


class SecCtl:
    def __init__(self):
        self.sec_en, self.pubkey, self.comprss = None, None, None

    def SetFeedBackSecEn(self, v):
        self.sec_en = v

    def SetFeedBackPubK(self, k):
        self.pubkey = k

    def SetFdBackComprssPubK(self, k):
        self.comprss = k


class ChipInfo:
    def __init__(self):
        self.record = None

    def UpdCatchedInfoByFdBkData(self, b):
        self.record = b


def args(sim, **fields):
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    a.ser = sim.port
    a.trace = "0"
    a.LineId = 0
    for k, v in fields.items():
        setattr(a, k, v)
    Osmund.SetTraceInfo(a)
    return a


def manager(line=None):
    line = line or Line()
    return Osmund.LPCManage(line), line
