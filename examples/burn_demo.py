"""Burns a system image into a simulated board: starts boardsim, downloads a
signed agent through the boot ROM, synchronises with the agent, burns the
image into AP flash and reads the simulated flash back.

    PYTHONPATH=build/python /usr/bin/python3 examples/burn_demo.py build/bin/boardsim
"""
import os
import subprocess
import sys
import tempfile

import Download
import Image
import Osmund
import Tessary

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "keys", "secp256k1")
BURN_ADDR = Tessary.APFlashBaseAddr + 0x100000


class Line:
    """What the protocol managers ask of their line."""

    ModName = "Thread0"

    def SetBl1ConnPeerInstType(self, t):
        self.peer = t

    def GetDetectPara(self):
        return 0

    def GetBl1LPCNonNegoCIDV(self):
        return Osmund.LPC_ORG_CIDV

    def GetBl1LPCNonNegoNCIDV(self):
        return Osmund.LPC_ORG_NCIDV

    def ChkBl1SecDldCfgSup(self):
        return 0

    def ChkBl1SecDldLastNegoSuc(self):
        return 0

    def ChkBl1LastNegoRspSecMd(self):
        return 0

    def GeBl1tLPCSecCIDV(self):
        return 0

    def GetBl1LPCSecNCIDV(self):
        return 0


def image(args, imgtype, body_path):
    """An image descriptor with a header generated and signed by Image."""
    args.headpath, args.bodypath, args.genhead = "", body_path, 0
    info = Image.ImageInfo()
    info.InitInfo(args, imgtype)
    args.imgid = info.imgid
    ret = info.GenAgImghd(args) if imgtype == "agentboot" else info.GenImghd(args)
    if ret == 0:
        ret = info.LoadImage(args)
    if ret:
        raise SystemExit("%s: header preparation failed: %s" % (imgtype, Tessary.GetErrorInfo(ret)))
    return info


def main(boardsim):
    work = tempfile.mkdtemp(prefix="burn-demo-")
    agent_body, system_body = os.urandom(16 * 1024), os.urandom(512 * 1024)
    for name, data in (("agent.bin", agent_body), ("system.bin", system_body)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(work, "board"))
    sim = subprocess.Popen([boardsim, "--dir", os.path.join(work, "board")], stdout=subprocess.PIPE, text=True)
    port = Download.SerialPort(sim.stdout.readline().strip(), 115200, 2.0)
    try:
        a = Tessary.Args()
        a.tTransPara = Tessary.TransParaClass()
        a.ser, a.trace, a.LineId = port, "0", 0
        a.curve_type, a.use_key_union, a.ghash = "curve_256", 0, 2
        for suffix in ("", "bl"):
            setattr(a, "privkeyfile" + suffix, os.path.join(KEYS, "key_priv.pem"))
            setattr(a, "pubkeyfile" + suffix, os.path.join(KEYS, "key_pub.pem"))
        Osmund.SetTraceInfo(a)
        agent = image(a, "agentboot", os.path.join(work, "agent.bin"))
        a.sysburnaddr = BURN_ADDR
        system = image(a, "system", os.path.join(work, "system.bin"))

        line = Line()
        dld = Download.DLDManage(line)
        dld.SetDLDPara(a)
        dld.DLDStatInit(agent)
        steps = [("agent download", lambda: dld.TryDownload(port, agent, 0))]
        lpc = Osmund.LPCManage(line)
        steps.append(("agent sync", lambda: lpc.LPCSyncProcess(a)))

        def burn():
            a.imgid = system.imgid
            dld.DLDStatInit(system)
            return (lpc.LPCBurnOneTrig(a) or dld.DLDPreSync(port) or dld.TryDownloadForm(port, system, a.imgid)
                    or lpc.LPCGetBurnStat(a))

        steps.append(("system burn", burn))
        for name, step in steps:
            ret = step()
            print("%-15s ret=0x%08x %s" % (name, ret, Tessary.GetErrorInfo(ret) or "ok"))
            if ret:
                return 1
        with open(os.path.join(work, "board", "ap_flash.bin"), "rb") as f:
            f.seek(BURN_ADDR - Tessary.APFlashBaseAddr)
            ok = f.read(len(system_body)) == system_body
        print("simulated AP flash at 0x%x holds the %d-byte system image: %s"
              % (BURN_ADDR, len(system_body), "yes" if ok else "NO"))
        return 0 if ok else 1
    finally:
        port.close()
        sim.kill()
        sim.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
