"""The fuse map model as a host program uses it: load a chip's fuse map,
put name/value pairs, read the burning map."""
import hashlib
import json
import os
import types
import uuid

import pytest

import Dravic
import Pellamy
import Tessary
import Torvane

from do_main_helpers import rig  # noqa: F401
from do_main_line_helpers import loaded as loaded_rig, rig_param  # noqa: F401

P_ERR = Tessary.ParameterError
U_ERR = Tessary.UnknownExceptError
FUSE_DIR = os.path.join(Pellamy.GetDefaultChipSetsDir(), "fuse_eqpmt")


def field(byte_loc, bit_in_byte, bit_len, val_type, abs_pos=None):
    if abs_pos is None:
        abs_pos = byte_loc * 8 + bit_in_byte
    return {"byte_loc": str(byte_loc), "bit_in_byte": str(bit_in_byte), "bit_len": str(bit_len),
            "bit_abs_pos": str(abs_pos), "val_type": val_type, "desc": "d"}


def cluster(*members, cnt=None):
    return {"CLUSTER_FIELD_TYPE": "RPT", "CLUSTER_FIELD_CNT": str(len(members) if cnt is None else cnt),
            "CLUSTER_FIELD_LIST": list(members)}


@pytest.fixture
def chip():
    """Writes a fuse map file for a fresh chip name; returns a loader."""
    written = []

    def make(efuse=None, text=None, chip_type=None):
        name = "t" + uuid.uuid4().hex[:10]
        path = os.path.join(FUSE_DIR, name + "_efuse.json")
        if text is None:
            text = json.dumps({"CHIP_TYPE": name if chip_type is None else chip_type, "EFUSE": efuse or {}})
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        written.append(path)
        return Pellamy.ChipFuseMod(name)

    yield make
    for p in written:
        os.unlink(p)


def loaded(make, efuse):
    mod = make(efuse)
    assert mod.LoadFuseEqpmt() == 0
    return mod


@pytest.mark.parametrize("key, cluster_base, kind, rpt_base", [
    ("ABC_CLUSTER", (0, "ABC"), "norm", (P_ERR, "")),
    ("_CLUSTER", (0, ""), "norm", (P_ERR, "")),
    ("_cluster", (P_ERR, ""), "norm", (P_ERR, "")),
    ("CLUSTER", (P_ERR, ""), "norm", (P_ERR, "")),
    ("_RPT7", (P_ERR, ""), "repeat", (0, "")),
    ("KEY_RPT3", (P_ERR, ""), "repeat", (0, "KEY")),
    ("KEY_RPT12", (P_ERR, ""), "norm", (P_ERR, "")),
    ("KEY_RPTx", (P_ERR, ""), "norm", (P_ERR, "")),
    ("KEY_RPT3 ", (P_ERR, ""), "norm", (P_ERR, "")),
    ("KEY_RPT\u00b2", (P_ERR, ""), "norm", (P_ERR, "")),   # digits are ASCII only
    ("KEY_RPT\uff13", (P_ERR, ""), "norm", (P_ERR, "")),
    ("AB", (P_ERR, ""), "norm", (P_ERR, "")),
    ("", (P_ERR, ""), "", (P_ERR, "")),
    ("\u00c4\u00d6_RPT1", (P_ERR, ""), "repeat", (0, "\u00c4\u00d6")),  # counted in characters
])
def test_key_rules(key, cluster_base, kind, rpt_base):
    assert Pellamy.ChkConvClusterBaseKey(key) == cluster_base
    assert Pellamy.GetKeyNormOrRptTp(key) == kind
    assert Pellamy.ChkConvRptTpKey(key) == rpt_base


@pytest.mark.parametrize("val_type, text, expect", [
    ("bool", " 1 ", (0, 1)), ("bool", "+0", (0, 0)), ("bool", "1_0", (0, 10)), ("bool", "7", (0, 7)),
    ("bool", "0x1", (P_ERR, None)), ("bool", "1.0", (P_ERR, None)), ("bool", "", (P_ERR, None)),
    ("bool", "1 0", (P_ERR, None)), ("bool", None, (P_ERR, None)),
    ("bytes", "0a0B", (0, b"\x0a\x0b")), ("bytes", " 0a 0b\n", (0, b"\x0a\x0b")), ("bytes", "", (0, b"")),
    ("bytes", "0 a0b", (P_ERR, None)), ("bytes", "abc", (P_ERR, None)), ("bytes", "zz", (P_ERR, None)),
    ("BOOL", "1", (P_ERR, None)),
])
def test_value_conversion(val_type, text, expect):
    f = Pellamy.FuseField()
    f.val_type = val_type
    assert f.ChkConvertValArg(text) == expect
    with pytest.raises(TypeError):
        f.ChkConvertValArg(1)


def test_name_check_of_repeat_field_follows_its_owner():
    cases = [("ABC_RPT3", 0), ("ABC_RPT12", P_ERR), ("ABC_RPT", P_ERR), ("ABC_RPTx", P_ERR), ("ABD_RPT1", P_ERR)]
    for key, code in cases:
        f = Pellamy.FuseField()
        f.SetFieldTpRepeat()
        f.SetFiledFuseName(key)
        f.SetClusterOwnerNm("ABC_CLUSTER")
        assert f.ChkFieldTpFuseNmMatch("XYZ") == code, key
    norm = Pellamy.FuseField()
    norm.SetFieldTpNorm()
    norm.SetFiledFuseName("ABC")
    assert norm.ChkFieldTpFuseNmMatch("ABC") == 0
    norm.SetClusterOwnerNm("X_CLUSTER")
    assert norm.ChkFieldTpFuseNmMatch("ABC") == P_ERR
    assert Pellamy.FuseField().ChkFieldTpFuseNmMatch("ABC") == P_ERR


def test_burning_target_bits_and_bytes():
    t = Pellamy.FuseTgtBurningInfo()
    steps = [
        (t.AddBurnBit, (13, 1), 0, {1: 0x20}),
        (t.AddBurnBit, (8, 1), 0, {1: 0x21}),
        (t.AddBurnBit, (13, 1), P_ERR, {1: 0x21}),       # set twice
        (t.AddBurnBit, (13, 0), 0, {1: 0x21}),
        (t.AddBurnBit, (40, 0), 0, {1: 0x21, 5: 0}),      # a zero bit makes its entry
        (t.AddBurnBit, (0, 2), P_ERR, {1: 0x21, 5: 0}),
        (t.AddBurnBit, (0, True), P_ERR, {1: 0x21, 5: 0}),
        (t.AddBurnBytes, (16, 24, b"\x11\x22\x33"), 0, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (40, 8, b"\x01"), P_ERR, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (48, 8, bytearray(b"\x01")), P_ERR, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (12, 8, b"\x01"), P_ERR, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (48, 12, b"\x01"), P_ERR, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (48, 16, b"\x01"), P_ERR, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
        (t.AddBurnBytes, (48, 0, b""), 0, {1: 0x21, 5: 0, 2: 0x11, 3: 0x22, 4: 0x33}),
    ]
    for op, args, code, after in steps:
        assert op(*args) == code, args
        assert t.GetBurningDict() == after, args
    assert list(t.GetBurningDict()) == [1, 5, 2, 3, 4]   # first-add order
    assert (t.GetBitNeedBurn(13), t.GetBitNeedBurn(14), t.GetBitNeedBurn(40), t.GetBitNeedBurn(800)) == (1, 0, 0, 0)


def test_burning_target_refuses_whole_and_outside_writes():
    t = Pellamy.FuseTgtBurningInfo()
    assert t.AddBurnBit(24, 1) == 0                        # byte 3
    assert t.AddBurnBytes(16, 24, b"\x11\x22\x33") == P_ERR
    assert t.GetBurningDict() == {3: 1}                   # byte 2 not left behind
    assert t.AddBurnBit(116 * 8, 1) == P_ERR              # beyond the raw fuse image
    assert t.AddBurnBit(-1, 1) == P_ERR
    assert t.AddBurnBytes(115 * 8, 16, b"\x01\x02") == P_ERR
    assert t.GetBurningDict() == {3: 1}


def test_example_fuse_map_to_fuse_image():
    mod = Pellamy.ChipFuseMod("305m2v2")
    assert mod.LoadFuseEqpmt() == 0
    assert list(mod.cluster_efuse_def_dict) == ["SEC_DLD_EN_CLUSTER", "APP_SPARE_CLUSTER"]
    assert mod.repeat_efuse_def_dict["SEC_DLD_EN_RPT1"].GetClusterOwnerNm() == "SEC_DLD_EN_CLUSTER"
    assert mod.GetSecDldEnNeedBurn() == 0
    key = bytes([2]) + bytes(range(1, 33))
    pairs = [
        ("JTAG_DIS", "1", 0),
        (" SEC_DLD_EN ", "1", 0),                # a cluster: both copies
        ("DCXO_TRIM", "5a", 0),
        ("APP_SPARE", "01020304", 0),            # the same word into both copies
        ("APP_SPARE_RPT0", "01020304", P_ERR),   # already burnt through the cluster
        ("UART_DBG_DIS", "2", P_ERR),
        ("PUBKEY", key.hex(), 0),
        ("NOT_A_FUSE", "1", P_ERR),
    ]
    for name, value, code in pairs:
        assert mod.PutOneFuseNVPair(name, value) == code, name
    burn = mod.GetBurnTgtDict()
    expect = {18: 0x11, 19: 0x10, 17: 0x5a, 24: 1, 25: 2, 26: 3, 27: 4, 28: 1, 29: 2, 30: 3, 31: 4}
    expect.update({64 + i: b for i, b in enumerate(key)})
    assert burn == expect
    assert mod.GetSecDldEnNeedBurn() == 1
    assert mod.TstDisJointPubKSet({63, 97}) == 1 and mod.TstDisJointPubKSet({96}) == 0

    raw = bytearray(116)
    for pos, val in burn.items():
        raw[pos] = val
    cell = Dravic.LPCEFuseRWCell(types.SimpleNamespace(ModName="FuseTest"))
    cell.from_bytes(bytes(raw) + hashlib.sha256(raw).digest())
    cell.UpdateHash()
    assert cell.raw_bytes() == bytes(raw)
    assert Dravic.CheckEFuseReadRspCell("", cell.to_bytes()) == 0
    assert cell.tHWPlatBits.jtag_disable == 1


def test_other_chip_name_has_no_key_positions(chip):
    mod = loaded(chip, {"SEC": field(18, 4, 1, "bool")})
    assert mod.PutOneFuseNVPair("SEC", "1") == 0
    assert mod.GetSecDldEnNeedBurn() == 0
    assert mod.TstDisJointPubKSet({64, 96}) == 1


def test_routing_conflicts_and_cluster_spread(chip):
    mod = loaded(chip, {
        "A": field(0, 0, 1, "bool"),
        "A_CLUSTER": cluster("A_RPT1"),
        "A_RPT1": field(0, 1, 1, "bool"),
        "W_CLUSTER": cluster("W_RPT0", "W_RPT1", "W_RPT2"),
        "W_RPT0": field(4, 0, 16, "bytes"),
        "W_RPT1": field(8, 0, 16, "bytes"),
        "W_RPT2": field(12, 0, 16, "bytes"),
        "E_CLUSTER": cluster("E_RPT0", cnt=3),
        "E_RPT0": field(20, 0, 1, "bool"),
    })
    assert mod.PutOneFuseNVPair("A", "1") == P_ERR              # norm and cluster both match
    assert mod.PutOneFuseNVPair("A_RPT1", "1") == 0
    assert mod.PutOneFuseNVPair("A_CLUSTER", "1") == P_ERR      # clusters go by base name only
    assert mod.PutOneFuseNVPair("E", "1") == P_ERR              # count differs from the list
    assert mod.PutOneFuseNVPair("W_RPT1", "aaaa") == 0
    # The second member refuses: the first keeps nothing of the pair.
    assert mod.PutOneFuseNVPair("W", "1122") == P_ERR
    assert mod.GetBurnTgtDict() == {0: 2, 8: 0xAA, 9: 0xAA}
    assert mod.PutClusterNVPair("NOPE_CLUSTER", "1") == U_ERR
    with pytest.raises(TypeError):
        mod.PutOneFuseNVPair("A_RPT1", 1)
    assert mod.PutOneFuseNVPair("W", 1) == U_ERR              # a wrong type inside the cluster guard
    with pytest.raises(KeyError):
        mod.PutNormNVPair("missing", "1")
    assert mod.PutRptNVPair("missing", "1") == P_ERR


@pytest.mark.parametrize("efuse, code", [
    ({}, 0),
    ({"C_CLUSTER": cluster("C_RPT0"), "C_RPT0": field(1, 0, 1, "bool")}, 0),
    ({"C_RPT0": field(1, 0, 1, "bool"), "C_CLUSTER": cluster("C_RPT0")}, 0),         # either order
    ({"C_RPT0": field(1, 0, 1, "bool")}, P_ERR),                                      # no owner
    ({"C_CLUSTER": cluster("C_RPT0", "C_RPT0"), "C_RPT0": field(1, 0, 1, "bool")}, P_ERR),
    ({"C_CLUSTER": cluster("N"), "N": field(1, 0, 1, "bool")}, P_ERR),              # a norm field listed
    ({"F": field(3, 5, 1, "bool", abs_pos=28)}, P_ERR),
    ({"F": field(3, 8, 1, "bool")}, P_ERR),
    ({"F": field(3, 0, 2, "bool")}, P_ERR),
    ({"F": field(3, 0, 12, "bytes")}, 0),
    ({"F": dict(field(3, 0, 1, "bool"), val_type=" bool ")}, 0),
    ({"F": dict(field(3, 0, 1, "bool"), val_type="Bool")}, P_ERR),
    ({"F": dict(field(3, 0, 1, "bool"), byte_loc=3)}, P_ERR),                         # a JSON number
    ({"F": field(110, 0, 64, "bytes")}, P_ERR),                                       # beyond the fuse image
    ({"F": field(-1, 0, 1, "bool")}, P_ERR),
    ({"F": field(2**61 + 1, 0, 1, "bool", abs_pos=8)}, P_ERR),                        # position 2^64 + 8, not 8
    ({"F": field(1, 0, 2**63 - 1, "bytes")}, P_ERR),                                  # its end past 2^63
    ({"F": field(2**63, 0, 1, "bool")}, P_ERR),
    ({"C_CLUSTER": dict(cluster("C_RPT0"), CLUSTER_FIELD_TYPE="rpt"), "C_RPT0": field(1, 0, 1, "bool")}, P_ERR),
    ({"C_CLUSTER": dict(cluster("C_RPT0"), CLUSTER_FIELD_CNT=1), "C_RPT0": field(1, 0, 1, "bool")}, U_ERR),
])
def test_load_results(chip, efuse, code):
    mod = chip(efuse)
    assert mod.LoadFuseEqpmt() == code
    if code != 0:   # a failed load leaves the maps empty
        assert (mod.norm_efuse_def_dict, mod.repeat_efuse_def_dict, mod.cluster_efuse_def_dict) == ({}, {}, {})


def test_load_files_and_names(chip):
    assert chip(text="{ not json").LoadFuseEqpmt() == U_ERR
    assert chip(text=b"\xef\xbb\xbf" + json.dumps({"EFUSE": {}}).encode()).LoadFuseEqpmt() == U_ERR
    assert chip(efuse={}, chip_type="SomeOther").LoadFuseEqpmt() == P_ERR
    for bad in ["", "../305m2v2", "a/b", "..", "c:x"]:
        assert Pellamy.ChipFuseMod(bad).LoadFuseEqpmt() == P_ERR
    assert Pellamy.ChipFuseMod("no_such_chip").LoadFuseEqpmt() == P_ERR
    mod = Pellamy.ChipFuseMod("305m2v2")
    assert mod.LoadFuseEqpmt() == 0
    assert mod.LoadFuseEqpmt() == P_ERR          # loaded at most once
    assert len(mod.norm_efuse_def_dict) == 4


def burn_named_fuses(rig, mod, pairs, tmp_path):
    """A host's fuse burn: the chip's map, the named values, the fuse image
    of the burning map, efuseburn on line 0; the first non-zero code."""
    code = mod.LoadFuseEqpmt()
    for name, value in pairs:
        code = code or mod.PutOneFuseNVPair(name, value)
    if code:
        return code
    raw = bytearray(116)
    for pos, val in mod.GetBurnTgtDict().items():
        raw[pos] = val
    raw[104:116] = b"\x01" * 12  # every region's burn-exist flag: the image carries them all
    image = tmp_path / "named.bin"
    image.write_bytes(bytes(raw) + hashlib.sha256(raw).digest())
    return Torvane.do_main("efuseburn", rig.cmdargs(0, efusebin=str(image)))


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("byte_loc, byte, code", [
    (3, 3, 0),
    (2**61 + 1, 1, P_ERR),  # wrapped, it would name byte 1, the burn-disable byte
])
def test_a_position_that_overflows_burns_nothing(loaded_rig, chip, tmp_path, byte_loc, byte, code):
    mod = chip({"F": field(byte_loc, 0, 1, "bool", abs_pos=byte * 8)})
    assert burn_named_fuses(loaded_rig, mod, [("F", "1")], tmp_path) == code
    fuses = os.path.join(loaded_rig.boards[0].dir, "efuse.bin")
    if code:
        assert not os.path.exists(fuses)
    else:
        with open(fuses, "rb") as f:
            assert f.read()[byte] == 1
