"""Pieces of the burn tests: a board in boardsim, images with generated
headers published as the image lists, the line object and its parameter
record as the dispatcher hands them over."""
import os
import tempfile

import Download  # noqa: F401  (the download records' types)
import Image
import Osmund  # noqa: F401
import Sallow
import Tessary
import Torvane

import dld_helpers

AP_BASE = 0x800000
CP_BASE = 0x8800000
EXT_BASE = 0x90000000

# (type, burn address, body size, storage) of the whole burn's images
MAIN = [
    ("bootloader", AP_BASE, 0x2345, ""),
    ("system", AP_BASE + 0x20000, 0x11000, ""),
    ("cp_system", CP_BASE + 0x4000, 0x3000, ""),
    ("bootld2", AP_BASE + 0x10000, 0x1800, ""),
]
APPENDED = [("res_a", AP_BASE + 0x80000, 0x900), ("res_b", AP_BASE + 0x90000, 0x1200)]
APPENDED_ID = 0x52455341


def default_windows():
    """The flash windows these images are placed in (a loaded config.ini of
    an earlier test may have changed them)."""
    a = Tessary.Args()
    a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr = 0x400000, 0x100000, CP_BASE
    Tessary.ConstUpdateFromCfg(a)


class Board(dld_helpers.Sim):
    """boardsim from power-on (boot ROM answering); the line opens the port itself."""

    def __init__(self, *options, files=None):
        super().__init__(*options, files=files)
        self.port.close()


class Images:
    """Image files and descriptors; `publish` installs them as the image lists."""

    def __init__(self, main=MAIN, appended=APPENDED, flex=(), ext=()):
        self.dir = tempfile.mkdtemp(prefix="burnimg-")
        self.bodies = {}
        self.by_type = {}
        self.agent = self.image("agentboot", 0, os.urandom(0x1400))
        self.main = [self.image(t, addr, os.urandom(n), stor) for t, addr, n, stor in main]
        self.appended = [self.image(t, addr, os.urandom(n), imgid=APPENDED_ID) for t, addr, n in appended]
        self.flex = list(flex)
        self.ext = [self.image(t, addr, os.urandom(n), stor) for t, addr, n, stor in ext]

    def image(self, imgtype, burnaddr, body, stor="", imgid=None):
        path = os.path.join(self.dir, imgtype + ".bin")
        with open(path, "wb") as f:
            f.write(body)
        a = Tessary.Args()
        a.headpath, a.bodypath = "", path
        info = Image.ImageInfo()
        info.InitInfo(a, imgtype)
        info.burnaddr = burnaddr
        info.opt_storage_type_str = stor
        if imgid is not None:
            info.imgid = imgid
        self.bodies[imgtype] = body
        self.by_type[imgtype] = info
        return info

    def publish(self):
        slots = {i.imgtype: i for i in self.main}
        imglist = [self.agent] + [slots.get(t, Image.ImageInfo()) for t in ("bootloader", "system", "cp_system", "bootld2")]
        install_lists(imglist, self.appended, self.flex, self.ext)


def install_lists(imglist, appended=(), flex=(), pkgflx=()):
    """Installs image lists this test built, as a load installs its own (the
    installed parameters stay). The test-only module is imported here, so that
    the benchmarks need no more than the tool folder."""
    import ImageSets
    ImageSets.InstallImageLists(list(imglist), list(appended), list(flex), list(pkgflx))


def ext_storage(name, base, size):
    s = Sallow.StorResClass()
    s.name, s.base_lna, s.base_size = name, base, size
    return s


def line_args(board, **fields):
    """The parameter record of one command on line 0 of `board`."""
    a = Tessary.Args()
    a.tTransPara = Tessary.TransParaClass()
    line = Tessary.LinePara()
    line.port = board.path
    a.lineconfig.tLineList = [line]
    a.LineId = 0
    a.baud = 115200
    a.msg_waittime = 2
    a.trace = "0"
    a.bootloader2_support = 1
    a.cpsys_support = 1
    a.opt_storage_list = "ap_flash,cp_flash"
    a.cp_flash_spec_images = ["cp_system"]
    a.ap_flash_spec_images = []
    asso = a.tTransPara.GetAssoPara()
    asso.bootloader2_support = 1
    for k, v in fields.items():
        if k == "ext_stor_dict":
            asso.ext_stor_dict = v
            continue
        if hasattr(asso, k):
            setattr(asso, k, v)
        setattr(a, k, v)
    return a


def burned(board, storage, offset, size):
    """The bytes of a simulated storage."""
    name = {"ap_flash": "ap_flash.bin", "cp_flash": "cp_flash.bin"}.get(storage, "ext_%s.bin" % storage)
    return board.file(name)[offset:offset + size]


def states(line):
    """Download state and error value of each image type on the line."""
    return {t: (s.dldstate, s.dlderrval) for t, s in line.DLDStatDict.items()}


def flex_image(imgs, choices, size=0x600, burnaddr=AP_BASE + 0xA0000):
    """A flexible image chosen by chip id: one file per (chip id text, data) in `imgs.dir`."""
    rec = Tessary.TFleximg()
    rec.choose_path_by_chipid = 1
    rec.flexname = "flexfile0"
    rec.choice_universal_data_size = size
    items = []
    for n, (cid, data) in enumerate(choices):
        path = os.path.join(imgs.dir, "flex_%d.bin" % n)
        with open(path, "wb") as f:
            f.write(data)
        items.append((cid, path))
    rec.flx_choice_item_list = items
    choice = Image.ChoiceFlxFileInfo()
    choice.SyncInfoFrFlexFile(rec)
    info = Image.ImageInfo()
    info.InitFlxInfoByChoice(choice)
    info.imgid = Image.FLEXIDENTIFIER
    info.burnaddr = burnaddr
    return info
