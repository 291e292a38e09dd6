"""The secure gate as a site sets it up: PRMgrCfg.json's further security
settings, config.ini's [security] and [control] keys and images with
external secure headers, loaded through do_main("loadpara"); then burn,
flasherase and burnag on a fused boardsim chip. A good signed set burns;
unsigned images, another key or another curve are refused before anything
irreversible reaches the chip."""
import json
import os
import subprocess
import sys
import types

import pytest

import Tessary
import Torvane

import burn_helpers
from do_main_helpers import AP_BASE, Tool
from secure_helpers import AP_BURN, ROM, ImageSet, Key
from tool_helpers import copy_tool

HERE = os.path.dirname(os.path.abspath(__file__))

VARIANT = "m2v2"  # a secp256k1 chip
CP_BURN = 0x8800000
# What changes a chip, as boardsim's event log names it.
IRREVERSIBLE = ("burn trigger", "burn header", "burn done", "erase ", "ext erase", "efuse burn", "efuse raw burn")
SIGN_FAIL = Tessary.InvalidEcdsaVerifyError


def site_config(images):
    p = images.paths
    return {
        "storage_cfg": {"opt_storage_list": "ap_flash,cp_flash"},
        "security": {"extern_sec_head_used": 1, "secure_pubkey_policy": 1},
        "control": {"rom_version": "%016x" % ROM[VARIANT]},
        "agentboot": {"agpath": p["agentboot"][1], "headpath": p["agentboot"][0]},
        "bootloader": {"blpath": p["bootloader"][1], "headpath": p["bootloader"][0], "burnaddr": hex(AP_BASE)},
        "system": {"syspath": p["system"][1], "headpath": p["system"][0], "burnaddr": hex(AP_BURN)},
        "cp_system": {"cp_syspath": p["cp_system"][1], "headpath": p["cp_system"][0], "cp_sysloadskip": 0,
                      "burnaddr": hex(CP_BURN)},
    }


# (case, images: curve 224?, signed, signer "own"/"other"; result)
CASES = [
    ("good", False, True, "own", 0),
    ("unsigned", False, False, "own", SIGN_FAIL),
    ("wrong key", False, True, "other", SIGN_FAIL),
    ("other curve", True, True, "own", Tessary.ParameterError),
]
# Where the burn puts each image: (type, storage, burn address).
PLACES = [("bootloader", "ap_flash", AP_BASE), ("system", "ap_flash", AP_BURN), ("cp_system", "cp_flash", CP_BURN)]
WORDS = [("burn", {}), ("flasherase", dict(memaddr=AP_BASE, memlen=0x1000)), ("burnag", {})]


def burned(board, stor, addr, size):
    """What `stor` of the board holds from burn address `addr`; empty when never written."""
    if not os.path.exists(os.path.join(board.dir, stor + ".bin")):
        return b""
    return burn_helpers.burned(board, stor, addr - (AP_BASE if stor == "ap_flash" else CP_BURN), size)


def run_case(root, is224, signed, signer):
    """In a process whose modules sit in a tool folder of their own (their
    PRMgrCfg.json turns the pre-verification on): loadpara, then each word on
    a new fused board; [(word, result, irreversible events, burned right)]."""
    os.chdir(root)
    fused = Key(False)
    own = Key(is224) if is224 else fused
    os.makedirs(os.path.join(root, "img"))
    images = ImageSet(os.path.join(root, "img"), own, signer=own if signer == "own" else Key(is224), signed=signed)
    tool = Tool(os.path.join(root, "site"), lines=1, config=site_config(images))
    assert Torvane.SetTopCfgFile(tool.cfgfile) == 0
    assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
    line = Torvane.GetProductLine().GetLineById(0)
    out = []
    for word, fields in WORDS:
        board = burn_helpers.Board("--variant", VARIANT, "--sec-flag", 1, "--pubkey", fused.fuse_hex())
        try:
            line.SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
            req = types.SimpleNamespace(lineid=0, cli_flag=1, cli_port=board.path, **fields)
            ret = Torvane.do_main(word, req)
            changed = [e for e in board.events() if e.startswith(IRREVERSIBLE)]
            held = word == "burn" and all(burned(board, stor, addr, len(images.bodies[t])) == images.bodies[t]
                                          for t, stor, addr in PLACES)
            out.append((word, ret, changed, held))
        finally:
            board.close()
    return out


@pytest.mark.parametrize("case,is224,signed,signer,code", CASES, ids=[c[0] for c in CASES])
def test_secure_gate_from_the_configuration(tmp_path, case, is224, signed, signer, code):
    modules = copy_tool(tmp_path / "modules")
    with open(modules / "PRMgrCfg.json", "w") as f:
        json.dump({"further_sec_cfg": {"breq_ag_secdld_verirfy_en": 0, "pre_sec_verify_en": 1}, "product_sets": []}, f)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(modules), HERE]))
    p = subprocess.run([sys.executable, __file__, str(tmp_path), json.dumps([is224, signed, signer])], env=env,
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr[-3000:]
    got = json.loads(p.stdout.splitlines()[-1])
    for word, ret, changed, held in got:
        assert ret == code, (word, p.stderr[-3000:])
        if code:
            assert changed == [], word  # refused before the chip changed
        elif word == "burn":
            assert held


if __name__ == "__main__":
    print(json.dumps(run_case(sys.argv[1], *json.loads(sys.argv[2]))))
