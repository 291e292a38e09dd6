"""The installed set's image lists and their lookups: slots, types across
the four lists in their order, nothing found in empty lists; and the road
file, load, installed set, lists, burn."""
import copy
import os

import pytest

import Image
import Torvane

from burn_helpers import install_lists
from do_main_helpers import rig  # noqa: F401


def info(imgtype):
    i = Image.ImageInfo()
    i.imgtype = imgtype
    return i


def test_lookups_over_an_installed_set():
    install_lists([])
    assert Torvane.GetImgInfoByIdx(0) is None and Torvane.GetGLImgInfoByType("system") is None
    main = [info(t) for t in ("agentboot", "bootloader", "system", "cp_system", "bootld2")]
    apnd, flex, pkg = [info("flexfile1"), info("res2")], [info("flexfile1"), info("flexfile1")], [info("pkgflx1")]
    install_lists(main, apnd, flex, pkg)
    assert Torvane.GetImgInfoByIdx(Torvane.imgidx_bl_2) is main[4]
    assert Torvane.GetImgInfoByIdx(-1) is main[4] and Torvane.GetImgInfoByIdx(5) is None
    with pytest.raises(IndexError):
        Torvane.GetImgInfoByIdx(-6)
    assert Torvane.GetImgInfoByType("System") is None
    # the appended image hides the flexible one of the same type; the first flexible one wins
    assert Torvane.GetGLImgInfoByType("flexfile1") is apnd[0]
    assert Torvane.GetFlexImgInfoByType("flexfile1") is flex[0]
    assert Torvane.GetGLImgInfoByType("pkgflx1") is pkg[0]
    assert Torvane.GetApndResImgInfoByType("res2") is apnd[1] and Torvane.GetApndResImgInfoByType("system") is None
    install_lists([])


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_burn_uses_the_lists_its_load_built(rig):
    """Lists come from a load only: the module offers no way to put others
    beside the installed set, and a reload's images are the next burn's."""
    assert not hasattr(Torvane, "PublishImageLists")
    assert rig.loadpara() == 0
    tool = rig.tool
    system = Torvane.GetImgInfoByIdx(Torvane.imgidx_sys)
    assert system.imgtype == "system"
    assert os.path.samefile(system.bodypath, os.path.join(tool.root, tool.cp["system"]["syspath"]))
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)
    # a new system image in the same file, loaded again: the next burn writes it
    body = os.urandom(len(tool.bodies["system"]))
    with open(os.path.join(tool.root, tool.cp["system"]["syspath"]), "wb") as f:
        f.write(body)
    tool.bodies["system"] = body
    assert rig.loadpara() == 0
    assert Torvane.GetImgInfoByIdx(Torvane.imgidx_sys) is not system
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)


# A published list changed in place: an element replaced, one added.
CHANGES = {
    "an element replaced": lambda lst, d: lst.__setitem__(Torvane.imgidx_sys, d),
    "appended": lambda lst, d: lst.append(d),
    "inserted": lambda lst, d: lst.insert(0, d),
    "extended": lambda lst, d: lst.extend([d]),
    "added to": lambda lst, d: lst.__iadd__([d]),
}


@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
def test_a_published_list_refuses_a_change_in_place(rig, change):
    """The published lists are replaced whole by a load: a change of one in
    place is refused, saying so, and the next burn burns the loaded set; a
    copy of one is the host's own."""
    assert rig.loadpara() == 0
    other = copy.deepcopy(Torvane.GetImgInfoByIdx(Torvane.imgidx_sys))
    other.bodypath = os.path.join(rig.tool.root, "other_system.bin")
    with open(other.bodypath, "wb") as f:
        f.write(os.urandom(len(rig.tool.bodies["system"])))
    for name in ("imglist", "appended_resimg_list", "fleximglist", "pkgflximglist"):
        before = list(getattr(Torvane, name))
        with pytest.raises(TypeError, match=r"Torvane\.%s .*\"loadpara\"" % name):
            CHANGES[change](getattr(Torvane, name), other)
        assert list(getattr(Torvane, name)) == before
    mine = copy.copy(Torvane.imglist)
    CHANGES[change](mine, other)
    assert other in mine and other not in Torvane.imglist
    assert Torvane.do_main("burn", rig.cmdargs(0)) == 0
    assert rig.flash_holds(0)
