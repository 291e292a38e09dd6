"""The secure gate's cost on the station road: do_main("loadpara"), then
do_main("burn") with cli_flag 1 (the check) and again with cli_flag 0 (the
gate before each irreversible word), on a fused boardsim board holding a
set signed with its key; the pre-secure verification on and off in turns.
Each cycle runs in a process of its own, with a tool folder of its own
whose product manager file turns the verification on or off."""
import json
import os
import statistics
import subprocess
import sys
import time
import types
from pathlib import Path

TOP = Path(__file__).resolve().parents[1]
HOST = TOP / "tests" / "host"
VARIANT = "m2v2"
AP_BASE, AP_BURN, CP_BURN = 0x800000, 0x810000, 0x8800000
TARGET = 1.02


def site(images, port):
    p = images.paths
    return {
        "config": {"line_0_com": port},
        "storage_cfg": {"opt_storage_list": "ap_flash,cp_flash"},
        "security": {"extern_sec_head_used": 1, "secure_pubkey_policy": 1},
        "control": {"lpc_recover_en": 1, "max_preamble_cnt": 8},
        "agentboot": {"agpath": p["agentboot"][1], "headpath": p["agentboot"][0]},
        "bootloader": {"blpath": p["bootloader"][1], "headpath": p["bootloader"][0], "burnaddr": hex(AP_BASE)},
        "system": {"syspath": p["system"][1], "headpath": p["system"][0], "burnaddr": hex(AP_BURN)},
        "cp_system": {"cp_syspath": p["cp_system"][1], "headpath": p["cp_system"][0], "cp_sysloadskip": 0,
                      "burnaddr": hex(CP_BURN)},
    }


def cycle_here(work):
    """One cycle in this process: the two burns' times, as JSON."""
    sys.path.insert(0, str(HOST))
    import Torvane
    import burn_helpers
    from do_main_helpers import Tool
    from secure_helpers import ROM, ImageSet, Key
    key = Key(0)
    os.makedirs(work / "img")
    images = ImageSet(work / "img", key)
    board = burn_helpers.Board("--variant", VARIANT, "--sec-flag", 1, "--pubkey", key.fuse_hex())
    try:
        tool = Tool(work / "site", lines=1)
        config = site(images, board.path)
        config["control"]["rom_version"] = "%016x" % ROM[VARIANT]
        tool.write(config)
        if Torvane.SetTopCfgFile(tool.cfgfile) != 0 or Torvane.do_main("loadpara", types.SimpleNamespace()) != 0:
            raise RuntimeError("loadpara failed")
        times = []
        for cli_flag in (1, 0):
            start = time.perf_counter()
            req = types.SimpleNamespace(lineid=0, cli_flag=cli_flag, reset=0)
            if cli_flag == 1:
                req.cli_port = board.path
            ret = Torvane.do_main("burn", req)
            times.append(time.perf_counter() - start)
            if ret != 0:
                raise RuntimeError(f"burn with cli_flag {cli_flag} answered {ret}")
        return times
    finally:
        board.close()


def tool_folder(work, build, gate):
    """The built modules linked into a folder of their own, its product
    manager file turning the pre-secure verification on or off."""
    sys.path.insert(0, str(HOST))
    from tool_helpers import WRITTEN, link_tree
    folder = work / f"tool-{gate}" / "python"
    folder.parent.mkdir(parents=True)
    link_tree(str(Path(build) / "python"), str(folder), WRITTEN)
    prmgr = folder / "PRMgrCfg.json"
    if prmgr.exists():
        prmgr.unlink()
    prmgr.write_text(json.dumps({"further_sec_cfg": {"breq_ag_secdld_verirfy_en": 0, "pre_sec_verify_en": gate},
                                 "product_sets": []}))
    return folder


def run_cycle(work, build, folder):
    env = dict(os.environ, FLASH_BINARY_DIR=str(build), PYTHONPATH=f"{folder}{os.pathsep}{HOST}",
               FLASH_LOG_LEVEL=os.environ.get("FLASH_LOG_LEVEL", "warning"))
    work.mkdir(parents=True)
    p = subprocess.run([sys.executable, __file__, "cycle", str(work)], capture_output=True, text=True, env=env,
                       timeout=600)
    if p.returncode != 0:
        raise RuntimeError(f"gate cycle {work}: {p.stdout[-2000:]}{p.stderr[-4000:]}")
    return json.loads(p.stdout.splitlines()[-1])


def bench(work, table, quick):
    """The gate on against off, cycles in turns; the medians' ratio of each burn."""
    build = Path(os.environ.get("FLASH_BINARY_DIR", TOP / "build"))
    folders = {gate: tool_folder(work / "gate", build, gate) for gate in (1, 0)}
    runs = 3 if quick else 7
    got = {1: [], 0: []}
    for r in range(runs):
        for gate, folder in folders.items():
            got[gate].append(run_cycle(work / "gate" / f"cycle-{r}-{gate}", build, folder))
    notes = []
    for i, name in enumerate(("cli_flag 1 (the check)", "cli_flag 0 (the gate's look at the chip)")):
        on, off = (statistics.median(t[i] for t in got[g]) for g in (1, 0))
        ratio = on / off
        table.add(f"burn through do_main, gate on, {name}", f"{on:.3f} s", f"gate off {off:.3f} s", f"{ratio:.3f}x",
                  f"<= {TARGET:.2f}x", ratio <= TARGET, f"fused board, median of {runs}, cycles in turns")
        notes.append(f"gate, {name}: on " + ", ".join(f"{t[i]:.3f}" for t in got[1]) + " s; off "
                     + ", ".join(f"{t[i]:.3f}" for t in got[0]) + " s")
    notes.append(f"gate: load average {os.getloadavg()[0]:.1f} when the runs ended")
    return notes


if __name__ == "__main__":
    if sys.argv[1] == "cycle":
        print(json.dumps(cycle_here(Path(sys.argv[2]))))
