"""From config.ini to the storages: one configuration with AP and CP flash
(CP at a base of its own), two external storages, appended resident
images (one skipped) and flexible images (one chosen by the chip id, one on each external
storage), loaded through do_main("loadpara") and burned with burn and
burnone; every storage file of the board is compared byte for byte."""
import os

import pytest

import Torvane

from do_main_helpers import Rig

AP_BASE, AP_SIZE = 0x800000, 0x400000
CP_BASE, CP_SIZE = 0x9000000, 0x100000
EXT = {"EFID01": (0x90000000, 0x40000), "EFID02": (0x94000000, 0x20000)}
CHIP_ID = "01ab3c"

# (section, path key, file, storage, burn address, size) of every image the
# configuration names besides the agent, bootloader and system of the example.
# On an external storage the burn address is the offset within it.
IMAGES = [
    ("cp_system", "cp_syspath", "cp.bin", "cp_flash", CP_BASE + 0x4000, 0x3000),
    ("res_a", "filepath", "res_a.bin", "ap_flash", AP_BASE + 0x180000, 0x900),
    ("flexfile1", "filepath", "ef1.bin", "EFID01", 0x1000, 0x700),
    ("flexfile2", "filepath", "ef2.bin", "EFID02", 0x8000, 0x500),
]
FLEX_BY_CHIP = ("flexfile0", AP_BASE + 0x1A0000, 0x600)


def storage_config():
    ext = ";".join("NAME:%s,BASE_LNA:0x%x,BASE_SIZE:0x%x" % (n, b, s) for n, (b, s) in EXT.items())
    config = {
        "storage_cfg": {"opt_storage_list": "ap_flash,cp_flash", "ap_flash_size": hex(AP_SIZE),
                        "cp_flash_size": hex(CP_SIZE), "cp_flash_base_addr": hex(CP_BASE), "ext_stor_info": ext},
        "cp_system": {"cp_sysloadskip": 0},
        "res_a": {"appended_resident_idx": 0, "loadskip": 0},
        # skipped: its place stays erased
        "res_b": {"appended_resident_idx": 1, "loadskip": 1, "filepath": "images/res_b.bin",
                  "burnaddr": hex(AP_BASE + 0x190000)},
        "flexfile0": {"choose_path_by_chipid": 1, "select_chipid_mode": "file_chipid_by_ordered_index",
                      "filepath": "images/flex_other.bin", "index0_chipid": "0000",
                      "filepath1": "images/flex_match.bin", "index1_chipid": CHIP_ID,
                      "burnaddr": hex(FLEX_BY_CHIP[1])},
    }
    for section, key, name, stor, addr, _ in IMAGES:
        config.setdefault(section, {}).update({key: "images/" + name, "burnaddr": hex(addr)})
        if stor in EXT:
            config[section]["storage_type"] = stor
    return config


@pytest.fixture
def road(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    options = ["--chip-id", CHIP_ID, "--cp-flash-base", hex(CP_BASE), "--cp-flash-size", hex(CP_SIZE)]
    for name, (_, size) in EXT.items():
        options += ["--ext-stor", "%s:0x%x" % (name, size)]
    rig = Rig(tmp_path, lines=1, board_options=options, config=storage_config())
    yield rig
    rig.close()


def test_configured_storages_burn_from_config_ini(road):
    rig, tool = road, road.tool
    images = tool.root + "/images"
    bodies = {}
    for section, _, name, _, _, size in IMAGES:
        bodies[section] = os.urandom(size)
        with open(os.path.join(images, name), "wb") as f:
            f.write(bodies[section])
    match, other = os.urandom(FLEX_BY_CHIP[2]), os.urandom(FLEX_BY_CHIP[2])
    for name, data in (("flex_match.bin", match), ("flex_other.bin", other), ("res_b.bin", os.urandom(0x400))):
        with open(os.path.join(images, name), "wb") as f:
            f.write(data)
    assert rig.loadpara() == 0

    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    # burnone places an image by the configured windows: the CP image again
    for imgtype in ("cp_system", "flexfile0", "flexfile1", "flexfile2"):
        assert Torvane.do_main("burnone", rig.cmdargs(0, imgtype=imgtype)) == 0, imgtype

    # What every storage of the board must hold: erased, but for the images.
    want = {"ap_flash.bin": bytearray(b"\xff" * AP_SIZE), "cp_flash.bin": bytearray(b"\xff" * CP_SIZE)}
    for name, (_, size) in EXT.items():
        want["ext_%s.bin" % name] = bytearray(b"\xff" * size)
    bases = {"ap_flash": AP_BASE, "cp_flash": CP_BASE, **{n: 0 for n in EXT}}

    def place(stor, addr, body):
        name = "%s.bin" % stor if stor in ("ap_flash", "cp_flash") else "ext_%s.bin" % stor
        off = addr - bases[stor]
        want[name][off:off + len(body)] = body

    for section in ("bootloader", "system"):
        place("ap_flash", tool.burnaddr[section], tool.bodies[section])
    for section, _, _, stor, addr, _ in IMAGES:
        place(stor, addr, bodies[section])
    place("ap_flash", FLEX_BY_CHIP[1], match)
    board = rig.boards[0]
    for name, data in want.items():
        assert board.file(name) == bytes(data), name
    # the configured CP base also places a block read of the CP image
    out = os.path.join(tool.root, "cp_read.bin")
    addr, size = IMAGES[0][4], IMAGES[0][5]
    assert Torvane.do_main("memread", rig.cmdargs(0, memaddr=addr, memlen=size, memrbf=out, flhstep64k=1)) == 0
    with open(out, "rb") as f:
        assert f.read() == bodies["cp_system"]
