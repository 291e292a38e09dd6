"""The published image lists and their lookups: slots, types across the four
lists in their order, and nothing found before a publication."""
import pytest

import Image
import Torvane


def info(imgtype):
    i = Image.ImageInfo()
    i.imgtype = imgtype
    return i


def test_lookups_over_a_published_set():
    Torvane.PublishImageLists([])
    assert Torvane.GetImgInfoByIdx(0) is None and Torvane.GetGLImgInfoByType("system") is None
    main = [info(t) for t in ("agentboot", "bootloader", "system", "cp_system", "bootld2")]
    apnd, flex, pkg = [info("flexfile1"), info("res2")], [info("flexfile1"), info("flexfile1")], [info("pkgflx1")]
    Torvane.PublishImageLists(main, apnd, flex, pkg)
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
    Torvane.PublishImageLists([])
