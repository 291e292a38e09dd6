"""The package words through do_main: pkg2img and chkpkgimg on the loaded
configuration, their texts, results and the module lock."""
import types

import pytest

import Corrand
import Tessary
import Torvane

from do_main_helpers import rig, logs, MODULE_CHANNEL  # noqa: F401

NO_PKG = [{"lines": 1, "boards": 0}]  # examples/config.ini: pkgflag = 0

WORDS = {
    # word: (entry text, the product line's text, the word's failure prefix)
    "pkg2img": ("do_main: cmd pkg2img", "Pkg2Img failed, pkgflag not configured, ret = 0x2", "pkg2img"),
    "chkpkgimg": ("do_main: cmd chkpkg", "ChkPkgImg failed, pkgflag not configured, ret = 0x2", "chkpkg"),
}


def top(capfd):
    return logs(capfd).texts(channel=MODULE_CHANNEL)


@pytest.mark.parametrize("rig", NO_PKG, indirect=True)
@pytest.mark.parametrize("word", sorted(WORDS))
@pytest.mark.parametrize("lineid", [None, 0, 7])
def test_without_pkgflag_both_words_answer_parameter_error(rig, capfd, word, lineid):
    assert rig.loadpara() == 0
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.SetCurStepVal(ctl.step_prextract)
    req = types.SimpleNamespace(tRgMdSynCtl=ctl)
    if lineid is not None:
        req.lineid = lineid
    logs(capfd)
    assert Torvane.do_main(word, req) == Tessary.ParameterError
    entry, service, prefix = WORDS[word]
    # untagged, on the module channel; the line number plays no part
    assert top(capfd) == [entry, service, "%s failed, ret=0x00000002" % prefix]
    assert (ctl.GetSucBitMap(), ctl.GetFailBitMap()) == (0, 0)
    # the module lock is free again
    assert Torvane.do_main("chkoptstor", types.SimpleNamespace()) == Tessary.OptStorNotSupErr
