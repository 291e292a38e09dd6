"""The secure gate as a site sets it up: PRMgrCfg.json's further security
settings, config.ini's [security] and [control] keys and images with
external secure headers, loaded through do_main("loadpara"); then burn,
flasherase and burnag on a fused boardsim chip. A good signed set burns;
unsigned images, another key or another curve are refused before anything
irreversible reaches the chip, also when the board's agent is already
running (the example's reset = 0) because an earlier command brought it up
without a check, or a check passed for images that are no longer the
installed ones."""
import shutil
import json
import os
import subprocess
import sys
import types

import ecdsa
import pytest

import Tessary
import Torvane

import burn_helpers
from do_main_helpers import AP_BASE, Tool
from secure_helpers import AP_BURN, ROM, ImageSet, Key
from tool_helpers import copy_tool

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples")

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


# (case, images: curve 224?, signed, signer "own"/"other"/"example" (the
# headers written by examples/sign_fused_set.py with the example key, which
# the chip holds), with a CP image; result)
CASES = [
    ("good", False, True, "own", True, 0),
    ("signed by the example signer", False, True, "example", True, 0),
    ("unsigned", False, False, "own", True, SIGN_FAIL),
    ("wrong key", False, True, "other", True, SIGN_FAIL),
    ("other curve", True, True, "own", True, Tessary.ParameterError),
    # the system header signed over the AP body alone: no CP body to join
    ("no CP image", False, True, "own", False, Tessary.FileNotExistErr),
]
NO_CP = "no CP image is configured ([cp_system] cp_syspath)"
# Where the burn puts each image: (type, storage, burn address).
PLACES = [("bootloader", "ap_flash", AP_BASE), ("system", "ap_flash", AP_BURN), ("cp_system", "cp_flash", CP_BURN)]
WORDS = [("burn", {}), ("flasherase", dict(memaddr=AP_BASE, memlen=0x1000)), ("burnag", {})]
WORD_FIELDS = dict(WORDS, burnone=dict(imgtype="system"), **{"burnone cp_system": dict(imgtype="cp_system"),
                                                                "burnone bootloader": dict(imgtype="bootloader")})
BRING_UP = {"efuseread": dict(efuserbf="fuse.bin"), "memread": dict(memaddr=AP_BASE, memlen=0x100, memrbf="mem.bin"),
            "detect": {}, "burnag": {}}


class ExampleKey:
    """The example secp256k1 key pair, as a chip holds it fused."""
    PEM = [os.path.join(EXAMPLES, "keys", "secp256k1", n) for n in ("key_priv.pem", "key_pub.pem")]

    def fuse_hex(self):
        with open(self.PEM[1], "rb") as f:
            point = ecdsa.VerifyingKey.from_pem(f.read()).pubkey.point
        return (point.x().to_bytes(32, "little") + point.y().to_bytes(32, "little")).hex()


def burned(board, stor, addr, size):
    """What `stor` of the board holds from burn address `addr`; empty when never written."""
    if not os.path.exists(os.path.join(board.dir, stor + ".bin")):
        return b""
    return burn_helpers.burned(board, stor, addr - (AP_BASE if stor == "ap_flash" else CP_BURN), size)


def run_case(root, is224, signed, signer, cp):
    """In a process whose modules sit in a tool folder of their own (their
    PRMgrCfg.json turns the pre-verification on): loadpara, then each word on
    a new fused board; [(word, result, irreversible events, burned right)]."""
    os.chdir(root)
    fused = ExampleKey() if signer == "example" else Key(False)
    own = Key(is224) if is224 or signer == "example" else fused
    os.makedirs(os.path.join(root, "img"))
    images = ImageSet(os.path.join(root, "img"), own, signer=own if signer != "other" else Key(is224), signed=signed)
    config = site_config(images)
    if not cp:
        images.bodies["cp_system"] = b""
        images.sign_system(own)
        del config["cp_system"]
        config["storage_cfg"]["opt_storage_list"] = "ap_flash"
    tool = Tool(os.path.join(root, "site"), lines=1, config=config)
    if signer == "example":
        subprocess.run([sys.executable, os.path.join(EXAMPLES, "sign_fused_set.py"), tool.cfgfile,
                        *ExampleKey.PEM], check=True, capture_output=True, timeout=120)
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


@pytest.mark.parametrize("case,is224,signed,signer,cp,code", CASES, ids=[c[0] for c in CASES])
def test_secure_gate_from_the_configuration(tmp_path, case, is224, signed, signer, cp, code):
    got, log = run_in_tool(tmp_path, "case", [is224, signed, signer, cp])
    # the refusal of a set without a CP image says why
    assert (NO_CP in log) == (not cp), log[-3000:]
    for word, ret, changed, held in got:
        assert ret == code, (word, log[-3000:])
        if code:
            assert changed == [], word  # refused before the chip changed
        elif word == "burn":
            assert held


# ---- a running agent: the same board from command to command


def storages(board):
    """The board's flash, external storages and fuses, by file name."""
    return {n: open(os.path.join(board.dir, n), "rb").read() for n in sorted(os.listdir(board.dir))
            if n in ("ap_flash.bin", "cp_flash.bin", "efuse.bin") or n.startswith("ext_")}


def unchanged(before, after):
    """Each storage byte for byte as it was. One the agent made meanwhile (at
    its first start): a flash erased throughout, the fuses as the board came
    (a burn of them is an irreversible event)."""
    return before.keys() <= after.keys() and all(
        data == before[n] if n in before else n == "efuse.bin" or data == b"\xff" * len(data)
        for n, data in after.items())


def run_rows(root, rows):
    """Each row on a line and fused board of its own, one command after the
    other as a host sends them: the row's steps (image sets installed with the
    row's configuration keys, files rewritten, commands that bring the agent
    up), then the word. Per row: the steps' answers, the word's answer, its
    irreversible events, whether the storages are unchanged, and the images
    of the good set the flash holds."""
    os.chdir(root)
    fused = Key(False)
    sets = {}
    for name, signed in (("good", True), ("unsigned", False)):
        os.makedirs(os.path.join(root, name))
        sets[name] = ImageSet(os.path.join(root, name), fused, signed=signed)

    def files_like_good(name):
        """The good set's file names in a folder of their own."""
        folder = os.path.join(root, name)
        os.makedirs(folder)
        sets[name] = types.SimpleNamespace(tmp=folder, paths={t: tuple(os.path.join(folder, os.path.basename(p))
                                                                       for p in ps)
                                                              for t, ps in sets["good"].paths.items()})
        return folder

    # "cp_flipped": the good set with one byte of its CP body changed;
    # "live": the good set's files, later rewritten with the unsigned set's.
    files_like_good("cp_flipped")
    fill(sets["good"].tmp, sets["cp_flipped"].tmp)
    flip(sets["cp_flipped"].paths["cp_system"][1])
    live = files_like_good("live")

    def config(images, extra):
        cfg = site_config(images)
        cfg["control"]["lpc_recover_en"] = 1  # an agent found running is taken over
        for section, keys in extra.items():
            cfg.setdefault(section, {}).update(keys)
        return cfg

    tool = Tool(os.path.join(root, "site"), lines=len(rows), config=config(sets["unsigned"], {}))
    assert Torvane.SetTopCfgFile(tool.cfgfile) == 0
    out = []
    for lineid, (steps, word, extra) in enumerate(rows):
        at_power_on = ["--start-in-agent"] if "agent at power-on" in steps else []
        board = burn_helpers.Board("--variant", VARIANT, "--sec-flag", 1, "--pubkey", fused.fuse_hex(), *at_power_on)
        try:
            def do(w, **fields):
                return Torvane.do_main(w, types.SimpleNamespace(lineid=lineid, cli_flag=1, cli_port=board.path,
                                                                **fields))

            answers = []
            for step in steps:
                if step in sets:
                    if step == "live":
                        fill(sets["good"].tmp, live)
                    tool.write(config(sets[step], extra))
                    answers.append(Torvane.do_main("loadpara", types.SimpleNamespace()))
                elif step == "rewrite":
                    fill(sets["unsigned"].tmp, live)
                    answers.append(None)
                elif step == "load":  # config.ini unchanged
                    answers.append(Torvane.do_main("loadpara", types.SimpleNamespace()))
                elif step == "agent at power-on":  # the board came with an agent running
                    answers.append(None)
                else:
                    answers.append(do(step, **BRING_UP[step]))
            before, events = storages(board), len(board.events())
            ret = do(word.split()[0], **WORD_FIELDS[word])
            changed = [e for e in board.events()[events:] if e.startswith(IRREVERSIBLE)]
            good = sets["good"].bodies
            held = [t for t, stor, addr in PLACES if burned(board, stor, addr, len(good[t])) == good[t]]
            out.append((answers, ret, changed, unchanged(before, storages(board)), held))
        finally:
            board.close()
    return out


def fill(src, dest):
    for name in os.listdir(src):
        shutil.copy(os.path.join(src, name), os.path.join(dest, name))


def flip(path, offset=7):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[offset] ^= 1
    with open(path, "wb") as f:
        f.write(bytes(data))


def run_in_tool(tmp_path, mode, payload):
    """Runs this file's `mode` in a process of its own whose modules read a
    PRMgrCfg.json that turns the pre-verification on; its answer and log."""
    modules = copy_tool(tmp_path / "modules")
    with open(modules / "PRMgrCfg.json", "w") as f:
        json.dump({"further_sec_cfg": {"breq_ag_secdld_verirfy_en": 0, "pre_sec_verify_en": 1}, "product_sets": []}, f)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(modules), HERE]))
    p = subprocess.run([sys.executable, __file__, mode, str(tmp_path), json.dumps(payload)], env=env,
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr[-3000:]
    return json.loads(p.stdout.splitlines()[-1]), p.stderr


# What comes before the word, with the answers expected (None: not looked
# at): the agent brought up by commands that make no check (efuseread,
# memread, a detect after one), by a refused burnag, or by nobody this line
# knows of, while the unsigned set is installed; or a burnag whose check
# passed for a good set that is then replaced (another set loaded; the same
# files rewritten and loaded again under an unchanged config.ini).
BEFORE = [
    ("agent at power-on", [("unsigned", 0), ("agent at power-on", None)]),
    ("efuseread", [("unsigned", 0), ("efuseread", 0)]),
    ("memread", [("unsigned", 0), ("memread", 0)]),
    ("efuseread, detect", [("unsigned", 0), ("efuseread", 0), ("detect", None)]),
    ("refused burnag", [("unsigned", 0), ("burnag", SIGN_FAIL)]),
    ("passed burnag, another set", [("good", 0), ("burnag", 0), ("unsigned", 0)]),
    ("passed burnag, files rewritten", [("live", 0), ("burnag", 0), ("rewrite", None), ("load", 0)]),
]
# Each with an agent found running taken over; and, with the example's
# configuration (none taken over), those where this line's own agent is used.
# A process of its own for each group: a tool has 32 lines at most.
TAKEN_OVER = [(name, steps, word, {}) for name, steps in BEFORE for word in ("burn", "burnone", "flasherase", "burnag")]
EXAMPLE = [(name, dict(BEFORE)[name], word, {"control": {"lpc_recover_en": 0}})
           for name, word in (("efuseread", "burn"), ("memread", "flasherase"), ("refused burnag", "burnone"),
                              ("passed burnag, another set", "burn"), ("passed burnag, files rewritten", "burnone"))]


@pytest.mark.parametrize("rows", [TAKEN_OVER, EXAMPLE], ids=["taken over", "example"])
def test_a_running_agent_is_checked_before_anything_irreversible(tmp_path, rows):
    got, log = run_in_tool(tmp_path, "rows", [([s for s, _ in steps], word, extra) for _, steps, word, extra in rows])
    for (name, steps, word, _), (answers, ret, changed, same, _) in zip(rows, got):
        assert [a if w is not None else None for a, (_, w) in zip(answers, steps)] == [w for _, w in steps], name
        # refused, the flash and fuses as they were byte for byte
        assert (ret, changed, same) == (SIGN_FAIL, [], True), (name, word, log[-3000:])


def test_a_passed_check_holds_for_the_bytes_it_checked(tmp_path):
    # Files rewritten (unsigned) but not loaded: the installed set is still
    # the checked one. A rewritten file is prepared again at its next burn,
    # so its bytes are not the ones the check read: the check runs again on
    # the running agent, and a burn of it, whole or alone, is refused with
    # the check's own code before anything is sent.
    steps = ["live", "burnag", "rewrite"]
    rows = [(steps, word, {}) for word in ("burnone", "burnone cp_system", "burnone bootloader", "burn")]
    got, log = run_in_tool(tmp_path, "rows", rows)
    refused = [[0, 0, None], SIGN_FAIL]
    assert [g[:2] for g in got] == [refused] * len(rows), log[-3000:]
    assert [g[2:4] for g in got] == [[[], True]] * len(rows)


# A skipped CP system image: listed for its flash (the example's layout),
# the image lists hold it with its files, so the AP+CP digest covers its
# body and it is not burned; listed for neither flash, they hold a
# placeholder without files, and the check cannot pass.
LISTED = {"cp_system": {"cp_sysloadskip": 1}}
UNLISTED = {"cp_system": {"cp_sysloadskip": 1}, "storage_cfg": {"cp_flash_spec_images": ""}}
CP_SKIP = [
    ("listed", "good", LISTED, 0, ["bootloader", "system"]),
    ("listed, CP body changed", "cp_flipped", LISTED, Tessary.InvalidBodyKeyHashError, []),
    ("unlisted", "good", UNLISTED, Tessary.FileNotExistErr, []),
]


def test_a_skipped_cp_system_image_in_the_check(tmp_path):
    got, log = run_in_tool(tmp_path, "rows", [([images], "burn", extra) for _, images, extra, _, _ in CP_SKIP])
    for (name, _, _, code, held), (answers, ret, changed, same, burned_now) in zip(CP_SKIP, got):
        assert (answers, ret, burned_now) == ([0], code, held), (name, log[-3000:])
        if code:
            assert (changed, same) == ([], True), name


if __name__ == "__main__":
    if sys.argv[1] == "rows":
        print(json.dumps(run_rows(sys.argv[2], json.loads(sys.argv[3]))))
    else:
        print(json.dumps(run_case(sys.argv[2], *json.loads(sys.argv[3]))))
