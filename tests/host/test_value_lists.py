"""Lists and sets of plain values held by records, as a host script uses
them: changed in place through the attribute, assigned, held past a reset
of their owner and deep-copied with it. Every change must reach the record
itself (and the C++ code that reads it), not a copy handed out on reading."""
import copy
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import Corrand
import Halvery
import Image
import Pellamy
import Quillet
import Tessary
import Torvane
import Vantrel

TEXTS = ["COM7", "USB\\VID_1", "cp_system"]
VERSIONS = [0x1234, 0xFFFFFFFFFFFFFFFF, 7]
CHOICES = [("0x1", "/a/one.bin"), ("0x2", "/a/two.bin"), ("0x3", "/a/three.bin")]

def chip_info():
    return Torvane.CatchedChipInfo(Torvane.FlashOperation("Line"))


# (owner, attribute, three sample values, method that resets the owner or None, owner deep-copies)
LISTS = [
    (Tessary.Args, "filter_explicitcom_list", TEXTS, None, True),
    (Tessary.Args, "pkg_extract_para_list", TEXTS, None, True),
    (Tessary.Args, "ap_flash_spec_images", TEXTS, None, True),
    (Tessary.Args, "cp_flash_spec_images", TEXTS, None, True),
    (Tessary.Tconfig, "filter_explicitcom_list", TEXTS, None, True),
    (Tessary.TransSubAParaClass, "filter_explicitcom_list", TEXTS, "reset", True),
    (Tessary.PackageInfo, "pkg_extract_para_list", TEXTS, "reset", True),
    (Tessary.StorageCfg, "ap_flash_spec_images", TEXTS, "reset", True),
    (Tessary.StorageCfg, "cp_flash_spec_images", TEXTS, "reset", True),
    (Tessary.TControl, "rom_version_int_append_list", VERSIONS, None, True),
    (Tessary.TControl, "bl1ro_version_int_append_list", VERSIONS, None, True),
    (Tessary.TrAssoParaClass, "rom_version_int_append_list", VERSIONS, "reset", True),
    (Tessary.TrAssoParaClass, "bl1ro_version_int_append_list", VERSIONS, "reset", True),
    (Tessary.TFleximg, "flx_choice_item_list", CHOICES, "ClrAllChoiceInfo", True),
    (Torvane.ComFilterInfoClass, "filter_explicitcom_list", TEXTS, "reset", False),
    (chip_info, "rom_version_int_append_list", VERSIONS, "reset", False),
    (Corrand.ProductCfg, "ap_flash_spec_images", TEXTS, "reset", False),
    (Corrand.ProductCfg, "cp_flash_spec_images", TEXTS, "reset", False),
    (Halvery.ProductClass, "file_basedir_keys_list", TEXTS, None, True),
    (Pellamy.ClusterItem, "cluster_field_list", TEXTS, None, False),
    (Vantrel.CPkgCheckResult, "chk_sync_bins_str_list", TEXTS, "reset_chk_sync_bins_str", True),
    (Vantrel.CPkgCheckResult, "chk_loc_target_str_list", TEXTS, "reset_chk_loc_tgt_str", True),
]
LIST_IDS = ["%s.%s" % (c[0].__name__, c[1]) for c in LISTS]


def kv_data():
    return Vantrel.CPCArgKVData(None)


# (owner factory, attribute, reset method or None)
SETS = [
    (Tessary.Args, "apndresimg_loadskip_set", None),
    (kv_data, "resident_img_set", "reset"),
]
SET_IDS = ["Args.apndresimg_loadskip_set", "CPCArgKVData.resident_img_set"]


@pytest.mark.parametrize("owner, attr, vals, reset, deep", LISTS, ids=LIST_IDS)
def test_list_operations_reach_the_record(owner, attr, vals, reset, deep):
    o = owner()
    held = getattr(o, attr)
    mirror = []
    steps = [
        lambda l: l.append(vals[0]),
        lambda l: l.extend(vals[1:]),
        lambda l: l.__setitem__(0, vals[2]),
        lambda l: l.__delitem__(1),
        lambda l: l.insert(0, vals[1]),
        lambda l: l.__setitem__(slice(1, 2), [vals[0], vals[0]]),
        lambda l: l.remove(vals[0]),
        lambda l: l.pop(),
        lambda l: l.reverse(),
    ]
    for step in steps:
        step(held)
        step(mirror)
        assert getattr(o, attr) == mirror
        assert held == mirror and len(held) == len(mirror) and list(held) == mirror
    held += [vals[2]]
    mirror += [vals[2]]
    assert getattr(o, attr) == mirror
    held *= 2
    mirror *= 2
    assert getattr(o, attr) == mirror
    held.clear()
    assert getattr(o, attr) == [] and not getattr(o, attr)


@pytest.mark.parametrize("owner, attr, vals, reset, deep", LISTS, ids=LIST_IDS)
def test_list_assignment_copies_the_values(owner, attr, vals, reset, deep):
    o, other = owner(), owner()
    setattr(o, attr, list(vals))
    assert getattr(o, attr) == list(vals)
    setattr(o, attr, tuple(vals[:2]))
    assert getattr(o, attr) == list(vals[:2])
    setattr(other, attr, getattr(o, attr))
    getattr(other, attr).append(vals[2])
    assert getattr(o, attr) == list(vals[:2])
    assert getattr(other, attr) == list(vals[:2]) + [vals[2]]
    with pytest.raises(TypeError):
        getattr(o, attr).append(None)
    with pytest.raises(TypeError):
        setattr(o, attr, [vals[0], None])
    assert getattr(o, attr) == list(vals[:2])


@pytest.mark.parametrize("owner, attr, vals, reset, deep", LISTS, ids=LIST_IDS)
def test_held_list_outlives_reset_and_owner(owner, attr, vals, reset, deep):
    o = owner()
    held = getattr(o, attr)
    held.extend(vals)
    if reset:
        getattr(o, reset)()
        assert getattr(o, attr) == []
    setattr(o, attr, list(vals) * 50)
    held.append(vals[0])
    assert getattr(o, attr)[-1] == vals[0] and len(getattr(o, attr)) == 151
    del o
    gc.collect()
    held.extend(vals)
    assert len(held) == 154 and held[-1] == vals[2]


@pytest.mark.parametrize("owner, attr, vals, reset, deep", [c for c in LISTS if c[4]],
                         ids=[i for i, c in zip(LIST_IDS, LISTS) if c[4]])
def test_deepcopy_of_the_owner_copies_the_list(owner, attr, vals, reset, deep):
    o = owner()
    setattr(o, attr, list(vals[:2]))
    d = copy.deepcopy(o)
    getattr(d, attr).append(vals[2])
    getattr(o, attr)[0] = vals[2]
    assert getattr(o, attr) == [vals[2], vals[1]]
    assert getattr(d, attr) == list(vals)
    alone = copy.deepcopy(getattr(o, attr))
    alone.append(vals[0])
    assert getattr(o, attr) == [vals[2], vals[1]]


@pytest.mark.parametrize("owner, attr, reset", SETS, ids=SET_IDS)
def test_set_operations_reach_the_record(owner, attr, reset):
    o = owner()
    held = getattr(o, attr)
    held.add("FOO")
    held.update(["BAR", "BAZ"])
    held.discard("BAZ")
    held.discard("absent")
    assert getattr(o, attr) == {"FOO", "BAR"} and "FOO" in getattr(o, attr) and len(held) == 2
    held.remove("BAR")
    with pytest.raises(KeyError):
        held.remove("BAR")
    held |= {"QUX", "Z"}
    held -= {"Z"}
    assert getattr(o, attr) == {"FOO", "QUX"}
    with pytest.raises(TypeError):
        held |= ["not", "a", "set"]
    assert held & {"QUX", "X"} == {"QUX"} and held.issubset({"FOO", "QUX", "Y"})
    setattr(o, attr, {"A", "B"})
    assert getattr(o, attr) == {"A", "B"} and sorted(held) == ["A", "B"]
    setattr(o, attr, ["C"])
    assert held == {"C"}
    with pytest.raises(TypeError):
        held.add(3)
    assert held == {"C"}
    if reset:
        getattr(o, reset)()
        assert getattr(o, attr) == set()
    del o
    gc.collect()
    held.add("D")
    assert "D" in held


@pytest.mark.parametrize("owner, attr, reset", SETS, ids=SET_IDS)
def test_deepcopy_of_the_owner_copies_the_set(owner, attr, reset):
    o = owner()
    getattr(o, attr).update({"A", "B"})
    d = copy.deepcopy(o)
    getattr(d, attr).add("C")
    getattr(o, attr).discard("A")
    assert getattr(o, attr) == {"B"} and getattr(d, attr) == {"A", "B", "C"}


def test_port_filters_see_changes_in_place():
    a = Tessary.Args()
    explicit = Tessary.FilterTypeExplicitCom
    assert Torvane.GetComFilterFlags(a) & explicit == 0
    a.filter_explicitcom_list.append("VID_1")
    assert Torvane.GetComFilterFlags(a) & explicit
    # The getter hands out the record's own list.
    Torvane.GetComFilterExpltList(a).append("VID_2")
    assert a.filter_explicitcom_list == ["VID_1", "VID_2"]
    for info in (Torvane.ComFilterInfoClass(), Tessary.TransSubAParaClass()):
        assert Torvane.ChkComCustFiltered("USB\\VID_9&PID_1", explicit, info) == 0
        info.GetFilterExplictComList().append("VID_9")
        assert info.filter_explicitcom_list == ["VID_9"]
        assert Torvane.ChkComCustFiltered("USB\\VID_9&PID_1", explicit, info) == 1


def test_other_readers_see_changes_in_place():
    t = Tessary.TrAssoParaClass()
    t.GetRomVerIntApendList().append(5)
    t.GetBl1RoVerIntApendList().extend([6, 7])
    assert t.rom_version_int_append_list == [5] and t.bl1ro_version_int_append_list == [6, 7]
    p = Tessary.TransParaClass()
    p.tAssoPara.rom_version_int_append_list.append(9)
    assert p.GetAssoPara().GetRomVerIntApendList() == [9]

    c = Pellamy.ClusterItem()
    c.GetClusterFieldList().append("k0")
    assert c.cluster_field_list == ["k0"]

    f = Tessary.TFleximg()
    f.choose_path_by_chipid = 1
    f.flx_choice_item_list.append(CHOICES[0])
    choice = Image.ChoiceFlxFileInfo()
    choice.SyncInfoFrFlexFile(f)
    assert choice.flx_choice_item_list == [CHOICES[0]]

    k = kv_data()
    assert k.GetMatchResImgTp("FOO") == 0
    k.resident_img_set.add("FOO")
    assert k.GetMatchResImgTp("FOO") == 1


def test_parameter_log_shows_changes_in_place():
    code = textwrap.dedent("""
        import Tessary, Quillet
        a = Tessary.Args()
        a.filter_explicitcom_list.append("COM7")
        a.ap_flash_spec_images.extend(["cp_system", "x"])
        a.cp_flash_spec_images[:] = ["y"]
        Quillet.DumpArgsPara(a)
    """)
    env = dict(os.environ, FLASH_LOG_LEVEL="debug")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "args->filter_explicitcom: \t\t['COM7']" in r.stderr
    assert "args->ap_flash_spec_images[0]:\tcp_system" in r.stderr
    assert "args->ap_flash_spec_images[1]:\tx" in r.stderr
    assert "args->cp_flash_spec_images[0]:\ty" in r.stderr
