"""The regenerated-items collection's fields as host attributes, and the
backup/restore map kept as the very object handed in."""
import copy

import pytest

import Corrand


def test_fields_follow_the_operations():
    info = Corrand.PkgRgCfgInfo()
    assert (len(info.cfg_dict), info.pkg_apnd_resimg_set, len(info.fwd_backup_cur_dict)) == (0, frozenset(), 0)
    info.AppendItem("B", Corrand.PkgRgCfgItem("k", "1"))
    info.AppendItem("A", Corrand.PkgRgCfgItem("x", "2"))
    info.AppendItem("B", Corrand.PkgRgCfgItem("k", "3"))
    info.AddPkgApndResImgSet("res1")
    info.AddPkgApndResImgSet("res1")
    assert list(info.cfg_dict) == ["B", "A"]
    assert dict(info.cfg_dict["B"]) == {"k": "3"}
    assert info.pkg_apnd_resimg_set == {"res1"}
    with pytest.raises(TypeError):
        info.cfg_dict["C"] = {}  # changed through AppendItem only
    with pytest.raises(AttributeError):
        info.cfg_dict = {}
    info.reset()
    assert (len(info.cfg_dict), info.pkg_apnd_resimg_set) == (0, frozenset())


def test_backup_map_is_the_one_handed_in():
    info = Corrand.PkgRgCfgInfo()
    d = Corrand.BkupRestoreDict({"other": ("a", "b"), "system": ("x", "y")})
    assert info.SetBkupRestoreDict(d) == 0
    assert info.GetBkupRestoreDict() is d and info.fwd_backup_cur_dict is d
    assert list(d.items()) == [("other", ("a", "b")), ("system", ("headpath", "syspath")),
                               ("bootloader", ("headpath", "blpath")), ("cp_system", ("headpath", "cp_syspath"))]
    # The host's changes to its map are the collection's map.
    d["bootld2"] = ("headpath", "bl2path")
    assert info.GetBkupRestoreDict()["bootld2"] == ("headpath", "bl2path")
    del d["other"]
    assert "other" not in info.GetBkupRestoreDict()
    assert copy.deepcopy(d) == d and copy.deepcopy(d) is not d
    info.reset()
    assert len(info.GetBkupRestoreDict()) == 0 and len(d) == 4  # a new map; the host's stays
    plain = {"other": ("a", "b")}
    assert info.SetBkupRestoreDict(plain) == 0  # a host dict is filled in place
    assert list(plain) == ["other", "bootloader", "system", "cp_system"]
    assert info.GetBkupRestoreDict() == plain
    with pytest.raises(TypeError):
        d["bad"] = ("one",)


def test_step_machine_collection_keeps_its_map():
    ctl = Corrand.PkgRgMdSynCtl()
    d = Corrand.BkupRestoreDict()
    ctl.pkg_rgcfginfo.SetBkupRestoreDict(d)
    assert ctl.pkg_rgcfginfo.GetBkupRestoreDict() is d
    ctl.reset()
    assert len(ctl.pkg_rgcfginfo.GetBkupRestoreDict()) == 0
