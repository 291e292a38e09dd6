"""Loading brenko's image-information file: entry dispatch, carried arguments,
load sequences, and hostile files refused with nothing written."""
import json
import re

import pytest

import Tessary
import Vantrel

from vantrel_helpers import Pkg, tree

OK, CHECK, MISSING = 0, Tessary.FileCheckErr, Tessary.FileNotExistErr
HASH = "ab" * 32


def entry(type_, file="x.bin", **extra):
    e = {"file": file, "type": type_, "hash": HASH, "addr": 0x10000000}
    e.update(extra)
    return e


@pytest.fixture
def pkg(tmp_path):
    return Pkg(tmp_path, ["bl", "ap"], pkgmode=1, product="ProdA", kvdata="resident_img_set=RES1")


def test_entries_go_to_their_family(pkg):
    a = pkg.args()
    v = Vantrel.CVantrel()
    cases = [
        (entry("BL"), OK), (entry("XPKGDPRM"), OK), (entry("PKGFLXANY"), OK), (entry("PT"), OK),
        (entry("VIRTUALIMG", hash="0"), OK), (entry("VIRTUALIMGX"), OK), (entry("EF"), OK), (entry("EFAPP"), OK),
        (entry("EFID01"), Tessary.UnknownExtStorError),
        (entry("EFID001"), Tessary.UnknownExtStorError), (entry("EF0"), Tessary.UnknownExtStorError),
        (entry("EF", addr=0x20000000), CHECK), (entry("EF", flashsize=0x100001), CHECK), (entry("RES1"), CHECK),
        (entry("bl"), CHECK), (entry(""), CHECK), (entry("BL", hash="a" * 63), None)]
    for item, expected in cases:
        if expected is None:
            with pytest.raises(ValueError):
                v.LoadImageItem(a, item)
        else:
            assert v.LoadImageItem(a, item) == expected, item
    info = v.pkginfo
    flx = info.pkgflx_img_list[:info.get_valid_pkgflx_imgs_num()]
    assert [(i.GetBindType(), i.GetExtImgFlag()) for i in flx] == [
        ("PKGFLXANY", 0), ("PKGFLXPT", 0), ("PKGFLXEF", 1), ("PKGFLXEFAPP", 1)]
    assert info.bl_image.valid == 1 and info.bl_image.GetFileMSize() == 0xFFFFFFFF
    info.pkgcarg.tKVData.resident_img_set = {"RES1", "PKGFLXR", "BL"}
    assert v.LoadImageItem(a, entry("RES1")) == OK and len(info.apnd_resimg_list) == 1
    v.LoadImageItem(a, entry("PKGFLXR"))
    assert info.get_valid_pkgflx_imgs_num() == 5, "a flexible type stays flexible"


def test_tables_refuse_the_item_beyond_their_slots(pkg):
    a = pkg.args()
    v = Vantrel.CVantrel()
    assert all(v.LoadImgPkgFlxItem(a, entry("PKGFLX")) == OK for _ in range(20))
    assert v.LoadImgPkgFlxItem(a, entry("PKGFLX")) == CHECK
    doc = json.loads(pkg.info.read_text())
    doc["imageinfo"] = [entry("XPKGD", file=f"x{i}.bin") for i in range(51)] + [{"file": "no type"}]
    pkg.info.write_text(json.dumps(doc))
    assert v.PkgLoadPrimXPKGOnly(a) == CHECK
    assert v.pkginfo.get_valid_xpkgd_imgs_num() == 50 and v.pkginfo.GetPrimXpkLoaded() == 0
    v.PkgInfoReset()
    doc["imageinfo"] = [entry("XPKGD"), {"file": "no type"}]
    pkg.info.write_text(json.dumps(doc))
    assert v.PkgLoadPrimXPKGOnly(a) == CHECK, "every item needs a type"


def test_carried_arguments(pkg):
    v = Vantrel.CVantrel()
    cases = [({}, CHECK), ({"pkgmode": 1}, OK), ({"pkgmode": 0, "productname": "P", "kvdata": "", "extra": 1}, OK),
             ({"pkgmode": 1, "kvdata": "a=b=c"}, Tessary.ParameterError), ({"pkgmode": 1, "kvdata": 5}, MISSING),
             ("text", CHECK), ({"pkgmode": 7}, CHECK), ({"pkgmode": "1"}, CHECK), ({"pkgmode": 1, "productname": 3}, CHECK),
             ({"pkgmode": 1, "productname": "../up"}, CHECK), ({"pkgmode": 1, "productname": "a/b"}, CHECK),
             ({"pkgmode": 1, "productname": ".."}, CHECK)]
    for data, expected in cases:
        v.PkgInfoReset()
        assert v.LoadCarriedArg(data) == expected, data
    carg = v.pkginfo.pkgcarg
    assert carg.GetProdName() == "", "a refused product name is not stored"
    v.PkgInfoReset()
    carg.product_name = "old"
    assert v.LoadCarriedArg({"pkgmode": 1, "kvdata": "resident_img_set=A"}) == OK
    assert (carg.pkg_sync_mode, carg.GetProdName(), carg.tKVData.resident_img_set) == (1, "old", {"A"})
    assert v.LoadCarriedArg({"pkgmode": 1}) == OK and carg.tKVData.resident_img_set == set()


@pytest.mark.parametrize("names, pkgmode, product, pre, prsel", [
    (["bl", "ap"], None, None, OK, OK),                                        # no carried arguments
    (["bl", "ap"], 0, "P", Tessary.PkgOFmtCargExistErr, Tessary.ParameterError),  # draw mode carried
    (["bl", "prm"], 1, "P", OK, OK),                                           # regen mode carried
])
def test_load_sequences_judge_the_package_format(tmp_path, names, pkgmode, product, pre, prsel):
    pkg = Pkg(tmp_path, names, pkgmode=pkgmode, product=product)
    a = pkg.args()
    for op, expected in (("PkgPreExtractLoad", pre), ("PkgPrSelGenExtLoad", prsel), ("PkgPostExtLoad", OK)):
        v = Vantrel.CVantrel()
        v.PkgInfoReset()
        assert getattr(v, op)(a) == expected, op
        assert v.pkginfo.GetExtSyncRecLoaded() == (expected == OK)
        assert v.pkginfo.GetPToolVerLoaded() == 1 and v.pkginfo.GetCargLoaded() == 1
    assert v.pkginfo.GetPrimLoaded() == 1


def set_entry(key, value):
    def change(doc):
        doc["imageinfo"][0][key] = value
    return change


def set_top(key, value):
    def change(doc):
        doc[key] = value
    return change


def set_carg(key, value):
    def change(doc):
        doc["pkgarg"][key] = value
    return change


HOSTILE = [
    ("escaping name", set_entry("file", "../../evil.bin")),
    ("absolute name", set_entry("file", "/tmp/evil.bin")),
    ("backslash escape", set_entry("file", "a\\..\\..\\..\\evil.bin")),
    ("subfolder name", set_entry("file", "sub/bl.bin")),   # the extraction puts plain names in place only
    ("two entries of one name", lambda d: d["imageinfo"][1].update(file=d["imageinfo"][0]["file"],
                                                                   hash=d["imageinfo"][0]["hash"])),
    ("huge address", set_entry("addr", 99999999999999999999)),
    ("hex text address", set_entry("addr", "0x10")),
    ("address list", set_entry("addr", [1])),
    ("size text", set_entry("flashsize", "big")),
    ("short digest", set_entry("hash", "a" * 63)),
    ("numeric type", set_entry("type", 5)),
    ("missing hash", lambda d: d["imageinfo"][0].pop("hash")),
    ("image list object", set_top("imageinfo", {})),
    ("version number", set_top("version", 112)),
    ("version words", set_top("version", "1.1.2")),
    ("escaping product", set_carg("productname", "../../up")),
    ("illegal mode", set_carg("pkgmode", 7)),
    ("sync record list", set_top("ExtractSyncRec", [])),
    ("sync record short digest", set_top("ExtractSyncRec", {"PackageHash": "a" * 63})),
    ("sync record null time", set_top("ExtractSyncRec", {"LastSyncTime": None})),
]

RAW = [
    ("not UTF-8", lambda t: t.replace(b'"bl.bin"', b'"bl\xff.bin"', 1)),
    ("byte-order mark", lambda t: b"\xef\xbb\xbf" + t),
    ("truncated", lambda t: t[:len(t) // 2]),
    ("infinite address", lambda t: re.sub(rb'("addr":\s*)8388608', rb"\g<1>1e400", t, count=1)),
    ("oversized", lambda t: t + b" " * (17 << 20)),
]


DAMAGED = {"not UTF-8", "byte-order mark", "truncated", "oversized"}


@pytest.mark.parametrize("name, change", HOSTILE + RAW, ids=[c[0] for c in HOSTILE + RAW])
def test_hostile_image_information_is_refused_with_nothing_written(pkg, tmp_path, name, change):
    text = pkg.info.read_bytes()
    if name in dict(RAW):
        bad = change(text)
        assert bad != text
    else:
        doc = json.loads(text)
        change(doc)
        bad = json.dumps(doc, indent=1).encode()
    pkg.info.write_bytes(bad)
    before = tree(tmp_path)
    a = pkg.args()
    out = tmp_path / "cfg"
    a.bl_biname, a.sys_biname = str(out / "bl.bin"), str(out / "sys.bin")
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    assert v.PkgPostExtLoad(a) != 0
    assert v.pkginfo.GetExtSyncRecLoaded() == 0
    if not name.startswith("sync record"):
        assert v.pkginfo.bl_image.valid == 0, "the damaged entry is not loaded"
    assert v.DumpExtSyncRec(a) in (CHECK, OK)
    if name in DAMAGED:
        assert pkg.info.read_bytes() == bad, "a damaged file is not rewritten"
    assert v.PkgSyncBurnBinsDrMd(a) == OK
    # besides the drawn images, only the runs' records in the private areas
    assert all(p.startswith("cfg/") or ".img.runs/" in p for p in tree(tmp_path) - before)
    assert not (tmp_path / "evil.bin").exists() and not (tmp_path / "up").exists()


@pytest.mark.parametrize("load", ["PkgLoadPrimInfo", "PkgLoadPrimXPKGOnly"])
def test_both_image_loaders_refuse_a_file_listed_twice(tmp_path, capfd, load):
    pkg = Pkg(tmp_path, ["bl", "prm", "base"], pkgmode=1, product="ProdA")
    doc = json.loads(pkg.info.read_text())
    files = {e["file"]: e for e in doc["imageinfo"]}
    files["base.bin"].update(file="prm.bin", hash=files["prm.bin"]["hash"])
    pkg.info.write_text(json.dumps(doc))
    v = Vantrel.CVantrel()
    v.PkgInfoReset()
    capfd.readouterr()
    assert getattr(v, load)(pkg.args()) == CHECK
    assert "%s image file prm.bin listed twice" % load in capfd.readouterr().err


def test_sync_record_dump_keeps_the_file_on_failure(pkg):
    a = pkg.args()
    v = Vantrel.CVantrel()
    text = pkg.info.read_bytes()
    pkg.path.rename(pkg.path.with_suffix(".gone"))
    assert v.DumpExtSyncRec(a) == MISSING
    assert pkg.info.read_bytes() == text
    pkg.path.with_suffix(".gone").rename(pkg.path)
    # An existing record keeps its place; the other keys keep their order.
    doc = json.loads(text)
    doc = {"ExtractSyncRec": {"LastSyncStat": 9}, **doc, "big": 123456789012345678901234567890, "f": 1.5,
           "text": "ünï\n\"q\""}
    pkg.info.write_text(json.dumps(doc))
    assert v.DumpExtSyncRec(a) == OK
    out = pkg.info.read_text()
    new = json.loads(out)
    assert list(new) == list(doc) and new["ExtractSyncRec"]["LastSyncStat"] == 1
    assert (new["big"], new["f"], new["text"]) == (doc["big"], 1.5, doc["text"])
    assert out == json.dumps(new, indent=1, separators=(", ", ": "), ensure_ascii=False)
    assert v.pkginfo.GetPrimLoaded() == 1
