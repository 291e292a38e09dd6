"""Burns through do_main against boardsim that must send exactly what their
checks read, to the one storage the address names: a retry after the image
file changed without a reload, addresses that name another flash, burn
addresses that do not read, writes past the flash end, window sizes the
agent header cannot carry and key files replaced between two burns. A refused row answers its code with no trigger
in the board's log and every flash byte unchanged; a burned row leaves the
file's current bytes at its address and nothing else changed."""
import hashlib
import os
import threading
import time
import types

import ecdsa
import pytest

import Kerrow
import Tessary
import Torvane

from do_main_helpers import AP_BASE, IRREVERSIBLE, Rig, logs, refused_untouched
from secure_helpers import Key, le

AP_SIZE = 0x400000
CP_BASE = 0x8800000
UNKNOWN, PARAM = Tessary.UnknownImageError, Tessary.ParameterError
SKIP_BL = {"bootloader": {"blloadskip": 1}}
LOW_CP = {"storage_cfg": {"opt_storage_list": "ap_flash,cp_flash", "cp_flash_base_addr": "0x100000",
                          "cp_flash_size": "0x100000", "cp_flash_spec_images": "cp_system"},
          "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 1, "burnaddr": "0x100000"}}
BIG_CP = {"storage_cfg": {"opt_storage_list": "ap_flash,cp_flash", "cp_flash_size": "0xE00000",
                          "cp_flash_spec_images": "cp_system"},
          "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 0, "burnaddr": "0x900000"}}


def merged(*configs):
    out = {}
    for c in configs:
        for section, keys in c.items():
            out.setdefault(section, {}).update(keys)
    return out


def fill(board, name, size):
    data = os.urandom(size)
    with open(os.path.join(board.dir, name), "wb") as f:
        f.write(data)
    return data


# (config.ini keys, image sizes, load answer, word, request fields, answer)
REFUSED = [
    # a CP window below AP flash: 0x140000 is a CP address, never an AP offset
    (LOW_CP, {}, 0, "burn", {}, 0),
    (merged(LOW_CP, {"system": {"burnaddr": "0x140000"}}), {}, 0, "burn", {}, UNKNOWN),
    (merged(LOW_CP, {"system": {"burnaddr": "0x140000"}}), {}, 0, "burnone", {"imgtype": "system"}, UNKNOWN),
    # a CP flash large enough to hold 0x900000 as an offset: it is an AP address
    (BIG_CP, {}, 0, "burn", {}, UNKNOWN),
    (BIG_CP, {}, 0, "burnone", {"imgtype": "cp_system"}, UNKNOWN),
    # burn addresses that do not read (a comment behind the value)
    (merged(SKIP_BL, {"system": {"burnaddr": "0x900000 ; app"}}), {}, PARAM, None, {}, None),
    ({"bootloader": {"burnaddr": "0x800000 ; boot"}}, {}, PARAM, None, {}, None),
    # a later image that starts below an earlier one and covers it
    ({"bootloader": {"burnaddr": "0x801000"}, "system": {"burnaddr": "0x800000"}}, {"bootloader": 0x1000}, 0,
     "burn", {}, UNKNOWN),
    # writes past the AP end are refused whole
    ({}, {}, 0, "memwrite", {"memaddr": AP_BASE + AP_SIZE - 0x100, "memwrf": "", "wrdata": os.urandom(0x200)},
     Tessary.CmdParaError),
    ({}, {}, 0, "memwrite", {"memaddr": AP_BASE + AP_SIZE - 0x200, "memwrf": "", "wrdata": os.urandom(0x200)}, 0),
    # window sizes the agent header cannot carry
    ({"storage_cfg": {"ap_flash_size": "0x10000000"}}, {}, PARAM, None, {}, None),
    ({"storage_cfg": {"opt_storage_list": "ap_flash,cp_flash", "cp_flash_size": "0x1000000"},
      "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 1, "burnaddr": "0x8800000"}},
     {}, PARAM, None, {}, None),
    # 15 in the header's four CP bits means no CP flash
    ({"storage_cfg": {"opt_storage_list": "ap_flash,cp_flash", "cp_flash_size": "0xF00000"},
      "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 1, "burnaddr": "0x8800000"}},
     {}, PARAM, None, {}, None),
    # offset 0 of each flash: the bootloader on AP, cp_system on CP, no overlap
    (merged(BIG_CP, {"storage_cfg": {"cp_flash_size": "0x100000"}, "cp_system": {"burnaddr": "0x%x" % CP_BASE}}), {}, 0,
     "burn", {}, 0),
]


def make_rig(tmp_path, config, sizes):
    rig = Rig(tmp_path / "tool", lines=1, sizes=sizes)
    for section, keys in config.items():
        for k, v in keys.items():
            if v is None:
                rig.tool.cp.remove_option(section, k)
    rig.tool.write({s: {k: v for k, v in keys.items() if v is not None} for s, keys in config.items()})
    with open(os.path.join(rig.tool.root, "images", "cp_system.bin"), "wb") as f:
        f.write(os.urandom(0x3000))
    return rig


def cp_burned(rig, config, before):
    """The CP flash after a whole burn: cp_system's file at its address when it is not skipped."""
    cp_system = config.get("cp_system", {})
    if cp_system.get("cp_sysloadskip", 1):
        return before
    with open(os.path.join(rig.tool.root, cp_system["cp_syspath"]), "rb") as f:
        body = f.read()
    off = int(cp_system["burnaddr"], 16) - CP_BASE
    return before[:off] + body + before[off + len(body):]


@pytest.mark.parametrize("config,sizes,load,word,fields,code", REFUSED)
def test_refused_or_burned_as_checked(tmp_path, monkeypatch, config, sizes, load, word, fields, code):
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, config, sizes)
    try:
        assert rig.loadpara() == load
        if word is None:
            return
        board = rig.boards[0]
        ap = fill(board, "ap_flash.bin", AP_SIZE)
        cp = fill(board, "cp_flash.bin", 0x100000)
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == code
        after = board.file("ap_flash.bin")
        if code != 0:
            refused_untouched(board, word, {"ap_flash.bin": ap, "cp_flash.bin": cp})
        elif word == "memwrite":
            off = fields["memaddr"] - AP_BASE
            assert after == ap[:off] + fields["wrdata"] + ap[off + len(fields["wrdata"]):]
        else:
            assert rig.flash_holds(0)
            assert board.file("cp_flash.bin") == cp_burned(rig, config, cp)
    finally:
        rig.close()


CP_LISTED = {"opt_storage_list": "ap_flash,cp_flash", "cp_flash_spec_images": "cp_system"}
BL2 = {"blpath": "images/bootloader.bin"}
MISSING = "invalid config, [%s]burnaddr missing, image not skipped"

# (config.ini keys, the error line of a refused load or None, the images a loaded one burns)
NO_ADDRESS = [
    ({"bootloader": {"burnaddr": None}}, MISSING % "bootloader", None),
    (merged(SKIP_BL, {"bootloader": {"burnaddr": None}}), None, ("system",)),
    ({"system": {"burnaddr": None}}, MISSING % "system", None),
    (merged(SKIP_BL, {"system": {"burnaddr": None}}), MISSING % "system", None),
    ({"system": {"burnaddr": None, "sysloadskip": 1}}, None, ("bootloader",)),
    ({"bootld2": BL2}, MISSING % "bootld2", None),
    ({"bootld2": dict(BL2, blloadskip=1)}, None, ("bootloader", "system")),
    ({"control": {"precfg_bootld2_loadskip": 1}, "bootld2": BL2}, None, ("bootloader", "system")),
    ({"storage_cfg": CP_LISTED, "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 0}},
     MISSING % "cp_system", None),
    ({"storage_cfg": CP_LISTED, "cp_system": {"cp_syspath": "images/cp_system.bin", "cp_sysloadskip": 1}},
     None, ("bootloader", "system")),
]


@pytest.mark.parametrize("config,line,burned", NO_ADDRESS)
def test_a_burned_image_names_its_burn_address(tmp_path, monkeypatch, capfd, config, line, burned):
    """An image that is burned must give its burn address; a skipped one
    loads without it and is not burned."""
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, config, {})
    try:
        capfd.readouterr()
        if line is not None:
            assert rig.loadpara() == PARAM
            assert line in logs(capfd).texts(level="ERROR")
            return
        assert rig.loadpara() == 0
        board = rig.boards[0]
        ap = fill(board, "ap_flash.bin", AP_SIZE)
        assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
        after = ap
        for image in burned:
            off = rig.tool.burnaddr[image] - AP_BASE
            after = after[:off] + rig.tool.bodies[image] + after[off + len(rig.tool.bodies[image]):]
        assert board.file("ap_flash.bin") == after
    finally:
        rig.close()


def burned_exactly(before, after, offset, body):
    return after == before[:offset] + body + before[offset + len(body):]


# (word, request fields, system burn address, first size, first answer, second size)
RETRIES = [
    # refused past the AP end, then a smaller build that fits, no reload
    ("burn", {}, AP_BASE + AP_SIZE - 0x8000, 0x10000, UNKNOWN, 0x4000),
    ("burnone", {"imgtype": "system"}, AP_BASE + AP_SIZE - 0x8000, 0x10000, UNKNOWN, 0x4000),
    # burned, then a smaller build
    ("burnone", {"imgtype": "system"}, 0x900000, 0x8000, 0, 0x4000),
    # burned, then written again in place at the same size
    ("burn", {}, 0x900000, 0x8000, 0, 0x8000),
]


@pytest.mark.parametrize("word,fields,addr,first,first_code,second", RETRIES)
def test_a_retry_sends_the_current_file(tmp_path, monkeypatch, word, fields, addr, first, first_code, second):
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, {"system": {"burnaddr": "0x%x" % addr}}, {"system": first})
    try:
        assert rig.loadpara() == 0
        board = rig.boards[0]
        fill(board, "ap_flash.bin", AP_SIZE)
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == first_code
        body = os.urandom(second)
        with open(os.path.join(rig.tool.root, "images", "system.bin"), "wb") as f:
            f.write(body)
        before = board.file("ap_flash.bin")
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == 0
        after = board.file("ap_flash.bin")
        if word == "burn":
            bl = rig.tool.bodies["bootloader"]
            before = bl + before[len(bl):]
        assert burned_exactly(before, after, addr - AP_BASE, body)
        header = [e for e in board.events() if e.startswith("burn header addr=0x%x " % addr)]
        assert header[-1].startswith("burn header addr=0x%x size=0x%x " % (addr, second))
    finally:
        rig.close()


def digest(data):
    return hashlib.sha256(data).digest()


def test_burns_while_the_image_file_is_replaced_send_one_whole_version(tmp_path, monkeypatch):
    """Four lines burn while another thread renames new versions of the
    system file into place: each burn answers 0 and leaves one whole
    version on its board."""
    monkeypatch.chdir(tmp_path)
    rig = Rig(tmp_path / "tool", lines=4)
    system = os.path.join(rig.tool.root, "images", "system.bin")
    size = len(rig.tool.bodies["system"])
    versions, answers, done = {digest(rig.tool.bodies["system"])}, {}, threading.Event()

    def replace():
        n = 0
        while not done.is_set():
            body = os.urandom(size)
            versions.add(digest(body))
            with open("%s.%d" % (system, n), "wb") as f:
                f.write(body)
            os.rename("%s.%d" % (system, n), system)
            n += 1
            time.sleep(0.0005)

    def burn(line):
        answers[line] = []
        for _ in range(3):
            ret = Torvane.do_main("burn", rig.cmdargs(line))
            answers[line].append((ret, digest(rig.flash(line, "system"))))

    try:
        assert rig.loadpara() == 0
        replacer = threading.Thread(target=replace)
        replacer.start()
        lines = [threading.Thread(target=burn, args=(n,)) for n in range(4)]
        for t in lines:
            t.start()
        for t in lines:
            t.join()
        done.set()
        replacer.join()
        for line, got in answers.items():
            assert [ret for ret, _ in got] == [0, 0, 0], line
            assert all(held in versions for _, held in got), line
    finally:
        done.set()
        rig.close()


def test_loads_racing_leave_the_windows_of_the_installed_set(tmp_path, monkeypatch):
    """Two threads load files that differ only in the AP size: afterwards the
    published windows are the installed set's."""
    monkeypatch.chdir(tmp_path)
    rigs = []
    for n, size in enumerate(("0x200000", "0x400000")):
        rig = Rig(tmp_path / ("tool%d" % n), lines=1, boards=0)
        rig.tool.write({"storage_cfg": {"ap_flash_size": size}})
        rigs.append(rig)
    answers = []

    def load(rig):
        for _ in range(30):
            Torvane.SetTopCfgFile(rig.tool.cfgfile)
            answers.append(Torvane.do_main("loadpara", types.SimpleNamespace()))

    threads = [threading.Thread(target=load, args=(r,)) for r in rigs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(answers) == {0}
    installed = Torvane.GetCopyFromPLArgs()
    assert (Tessary.APFlashMaxSize, Tessary.CPFlashMaxSize, Tessary.CPFlashBaseAddr) == \
        (installed.ap_flash_size, installed.cp_flash_size, installed.cp_flash_base_addr)


def bad_key(root, kind):
    """A key path of `kind` under `root`: missing, a folder, an empty file,
    the zero device or a FIFO."""
    path = os.path.join(root, "keys", "bad_key.pem")
    if kind == "zero":
        return "/dev/zero"
    if kind == "folder":
        os.mkdir(path)
    elif kind == "empty":
        open(path, "wb").close()
    elif kind == "fifo":
        os.mkfifo(path)
    return path


# (signing key, key kind, burn word, request fields, hashtype, answer)
KEY_ROWS = [(key, kind, word, fields, 1, PARAM)
            for key, word, fields in [("privkeyfilebl", "burn", {}), ("pubkeyfile", "burn", {}),
                                      ("privkeyfilebl", "burnone", {"imgtype": "bootloader"}),
                                      ("pubkeyfile", "burnone", {"imgtype": "bootloader"}),
                                      ("privkeyfile", "burnone", {"imgtype": "system"})]
            for kind in ["missing", "folder", "empty", "zero", "fifo"]]
# without signed headers a key file that is not there makes an unsigned header
KEY_ROWS += [("privkeyfilebl", kind, "burn", {}, 0, 0) for kind in ["missing", "folder"]]


def unreadable_key(root, kind):
    """Security keys whose files are there but hold no key of the configured
    curve, or no pair: (the keys to set, the file the refusal names)."""
    keys = os.path.join(root, "keys")
    if kind == "garbage":
        path = os.path.join(keys, "garbage.pem")
        with open(path, "w") as f:
            f.write("-----BEGIN EC PRIVATE KEY-----\nbm90IGEga2V5\n-----END EC PRIVATE KEY-----\n")
        return {"privkeyfile": path}, path
    if kind == "other curve":
        p224 = os.path.join(keys, "p224")  # the one named first: the public key or the private one
        return {"privkeyfile": os.path.join(p224, "key_priv.pem"), "pubkeyfile": os.path.join(p224, "key_pub.pem")}, p224
    if kind == "no pair":
        priv, pub = os.path.join(keys, "other_priv.pem"), os.path.join(keys, "other_pub.pem")
        Kerrow.GenKeyPair(priv, pub)
        return {"pubkeyfile": pub}, pub
    path = os.path.join(keys, "short_union.bin")  # a union file of 10 bytes
    with open(path, "wb") as f:
        f.write(bytes(10))
    return {"use_key_union": 1, "keyfile": path, "keyfilebl": path}, path


@pytest.mark.parametrize("kind", ["garbage", "other curve", "no pair", "short union"])
@pytest.mark.parametrize("word,fields", [("burn", {}), ("burnone", {"imgtype": "system"})])
def test_a_signing_key_file_without_a_usable_key(tmp_path, monkeypatch, capfd, kind, word, fields):
    """Refused before the board is touched, with a line naming the file,
    instead of failing inside the header's signing."""
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, {}, {})
    try:
        keys, named = unreadable_key(rig.tool.root, kind)
        rig.tool.write({"security": dict(keys, hashtype=1)})
        assert rig.loadpara() == 0
        board = rig.boards[0]
        ap = fill(board, "ap_flash.bin", AP_SIZE)
        capfd.readouterr()
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == PARAM
        refused_untouched(board, word, {"ap_flash.bin": ap})
        errors = logs(capfd).texts(level="ERROR")
        assert any(named in t and t.startswith("Burn Failed(0x2), invalid config, ") for t in errors), errors
    finally:
        rig.close()


@pytest.mark.parametrize("key,kind,word,fields,hashtype,code", KEY_ROWS)
def test_a_signing_key_that_is_no_key_file(tmp_path, monkeypatch, capfd, key, kind, word, fields, hashtype, code):
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, {}, {})
    try:
        path = bad_key(rig.tool.root, kind)
        rig.tool.write({"security": {"hashtype": hashtype, key: path}})
        assert rig.loadpara() == 0
        board = rig.boards[0]
        ap = fill(board, "ap_flash.bin", AP_SIZE)
        capfd.readouterr()
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == code
        if code != 0:
            refused_untouched(board, word, {"ap_flash.bin": ap})
            assert any(path in t for t in logs(capfd).texts(level="ERROR"))
        else:
            assert rig.flash_holds(0)
    finally:
        rig.close()


def key_work():
    """How many key texts the library has decoded and key pairs it has proven
    so far in this process."""
    import ctypes
    lib = ctypes.CDLL(os.path.join(os.path.dirname(Torvane.__file__), "libflashcore.so"))
    counts = lib.flash_key_decodes, lib.flash_key_proofs
    for count in counts:
        count.restype = ctypes.c_int64
    return tuple(count() for count in counts)


def bl_keys(root, kind):
    """The bootloader's signing keys of `kind`: the system's files, copies of
    them under other names, or a pair of its own."""
    keys = os.path.join(root, "keys")
    if kind == "the system's":
        return {}
    priv, pub = os.path.join(keys, "bl_priv.pem"), os.path.join(keys, "bl_pub.pem")
    if kind == "copies":
        for src, dst in [("key_priv.pem", priv), ("key_pub.pem", pub)]:
            with open(os.path.join(keys, "secp256k1", src), "rb") as f, open(dst, "wb") as g:
                g.write(f.read())
    else:
        Kerrow.GenKeyPair(priv, pub)
    return {"privkeyfilebl": priv, "pubkeyfilebl": pub}


# (the bootloader's keys, the key texts a signed burn reads and the pairs
# they make, each text decoded once and each pair derived once and self-tested
# once)
KEY_WORK = [("the system's", 2, 1), ("copies", 2, 1), ("its own", 4, 2)]


@pytest.mark.parametrize("kind,texts,pairs", KEY_WORK)
def test_a_burn_decodes_and_proves_each_key_once(tmp_path, monkeypatch, kind, texts, pairs):
    """The checks of both signed headers and the loads that sign them read the
    same key files: each text is decoded once in the command, however many
    times and under whatever names it is read, and each pair proven once by
    each proof."""
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, {}, {})
    try:
        rig.tool.write({"security": bl_keys(rig.tool.root, kind)})
        assert rig.loadpara() == 0
        before = key_work()
        assert Torvane.do_main("burn", rig.cmdargs(0)) == 0 and rig.flash_holds(0)
        assert tuple(n - b for n, b in zip(key_work(), before)) == (texts, 2 * pairs)
    finally:
        rig.close()


def replace_key_pair(root):
    """A new pair written over the system's key files (each replaced by a
    rename, as a copy lands); its key."""
    keys = os.path.join(root, "keys", "secp256k1")
    key = Key(False)
    key.write_pem(os.path.join(keys, "new_priv.pem"), os.path.join(keys, "new_pub.pem"))
    for name in ("priv", "pub"):
        os.replace(os.path.join(keys, "new_%s.pem" % name), os.path.join(keys, "key_%s.pem" % name))
    return key


def spoil_private_key(root):
    """The system's private key file rewritten in place with a text that is no key."""
    with open(os.path.join(root, "keys", "secp256k1", "key_priv.pem"), "w") as f:
        f.write("-----BEGIN EC PRIVATE KEY-----\nbm90IGEga2V5\n-----END EC PRIVATE KEY-----\n")


def irreversible(board):
    return [e for e in board.events() if e.startswith(IRREVERSIBLE)]


def signed_by(hd, key):
    sig = hd.imgbody.ecdsasign
    return key.sk.verifying_key.pubkey.verifies(le(hd.imgbody.hashv),
                                               ecdsa.ecdsa.Signature(le(sig[:32]), le(sig[32:64])))


@pytest.mark.parametrize("change", ["a new pair", "no key"])
def test_key_files_replaced_between_two_burns(tmp_path, monkeypatch, capfd, change):
    """A second burn of the same loaded set reads the key files again: a new
    pair signs its headers, a file that is no key refuses it untouched."""
    monkeypatch.chdir(tmp_path)
    rig = make_rig(tmp_path, {}, {})
    try:
        assert rig.loadpara() == 0
        board = rig.boards[0]
        assert Torvane.do_main("burn", rig.cmdargs(0)) == 0 and rig.flash_holds(0)
        ap, done = board.file("ap_flash.bin"), irreversible(board)
        capfd.readouterr()
        if change == "a new pair":
            key = replace_key_pair(rig.tool.root)
            assert Torvane.do_main("burn", rig.cmdargs(0)) == 0 and rig.flash_holds(0)
            bl, sys_ = (Torvane.GetGLImgInfoByType(t).imghd for t in ("bootloader", "system"))
            assert signed_by(bl, key) and signed_by(sys_, key)
            assert bl.imgbody.pubkey == key.raw()
        else:
            spoil_private_key(rig.tool.root)
            assert Torvane.do_main("burn", rig.cmdargs(0)) == PARAM
            assert board.file("ap_flash.bin") == ap and irreversible(board) == done
            assert any("key_priv.pem" in t for t in logs(capfd).texts(level="ERROR"))
    finally:
        rig.close()
