"""The installed set's image lists and their lookups: slots, types across
the four lists in their order, nothing found in empty lists; and the road
file, load, installed set, lists, burn."""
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
