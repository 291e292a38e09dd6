"""do_main's entry: the binding of its two parameters with the host's
TypeError texts, the lineid default and the thread tag, words that match no
row, and what escapes before a line is touched."""
import os
import subprocess
import sys
import threading
import time
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import rig, logs, thread_tag  # noqa: F401

TAKES = "do_main() takes exactly 2 positional arguments (%d given)"
NS = types.SimpleNamespace


@pytest.mark.parametrize("pos,kw,message", [
    ((), {}, TAKES % 0),
    (("x",), {}, TAKES % 1),
    (("x", NS(), 3), {}, TAKES % 3),
    (("x", NS(), 3), {"cmd": "x"}, TAKES % 3),
    ((), {"cmdargs": NS()}, TAKES % 0),
    ((), {"cmd": "x"}, TAKES % 1),
    (("x",), {"cmd": "x"}, TAKES % 1),
    (("x", NS()), {"cmd": "x"}, "do_main() got multiple values for keyword argument 'cmd'"),
    (("x",), {"cmd": "y", "cmdargs": NS()}, "do_main() got multiple values for keyword argument 'cmd'"),
    (("x", NS()), {"cmdargs": NS()}, "do_main() got multiple values for keyword argument 'cmdargs'"),
    (("x", NS()), {"lineid": 0}, "do_main() got an unexpected keyword argument 'lineid'"),
    ((), {"cmd": "x", "cmdargs": NS(), "extra": 1}, "do_main() got an unexpected keyword argument 'extra'"),
])
def test_binding_errors(pos, kw, message):
    with pytest.raises(TypeError) as e:
        Torvane.do_main(*pos, **kw)
    assert str(e.value) == message


@pytest.mark.parametrize("call", [
    lambda ns: Torvane.do_main("nothing", ns),
    lambda ns: Torvane.do_main(cmd="nothing", cmdargs=ns),
    lambda ns: Torvane.do_main(cmdargs=ns, cmd="nothing"),
    lambda ns: Torvane.do_main("nothing", cmdargs=ns),
])
def test_positions_and_keywords_make_the_same_call(call):
    ns = NS()
    assert call(ns) == Tessary.ParameterError
    assert ns.lineid == 4294967295


@pytest.mark.parametrize("word,shown", [
    ("brun", "'brun'"), ("Burn", "'Burn'"), (" burn", "' burn'"), ("burn ", "'burn '"), ("BURN", "'BURN'"),
    ("", "''"), ("nothing", "'nothing'"), (b"burn", "b'burn'"), (6, "6"), (None, "None"), (1 << 80, str(1 << 80)),
])
def test_words_that_match_no_row_are_refused_naming_the_word(word, shown, capfd):
    ns = NS()
    logs(capfd)
    assert Torvane.do_main(word, ns) == Tessary.ParameterError
    assert vars(ns) == {"lineid": 4294967295}
    assert logs(capfd).lines == [("VerodUze", "ERROR", "do_main: unknown cmd %s, ret=0x%08x%s" % (
        shown, Tessary.ParameterError, thread_tag(4294967295)))]
    kept = NS(lineid="seven")
    assert Torvane.do_main(word, kept) == Tessary.ParameterError and kept.lineid == "seven"


def test_a_request_that_refuses_attributes_raises_before_any_word():
    for word in ("nothing", "burn", "loadpara"):
        with pytest.raises(AttributeError):
            Torvane.do_main(word, object())


def test_a_command_before_any_load_raises_the_copy_failure():
    # A fresh process: no parameter set has been installed there.
    code = ("import types, Torvane\n"
            "try:\n"
            "    Torvane.do_main('burn', types.SimpleNamespace(lineid=0))\n"
            "except AttributeError as e:\n"
            "    print('raised', e)\n"
            "print(Torvane.GetProductLine().GetPLStat(), len(Torvane.GetProductLine().FlashLineList))\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == ["raised 'ProductLine' object has no attribute 'args'", "0 0"]


@pytest.mark.parametrize("rig", [{"lines": 2, "boards": 0}], indirect=True)
def test_line_number_default_and_guards(rig, capfd):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    made = {l.LineId for l in pl.FlashLineList}
    logs(capfd)
    ns = NS()
    assert Torvane.do_main("burnag", ns) == Tessary.LineNoNumError
    assert ns.lineid == 4294967295
    tag = thread_tag(4294967295)
    assert logs(capfd).texts(channel="VerodUze") == ["do_main: cmd burnag" + tag,
                                                     "burn failed, ret=0x00002002" + tag]
    for lineid in (2, 3, -1, -(1 << 40)):
        assert Torvane.do_main("burn", NS(lineid=lineid)) == Tessary.LineNoNumError
        assert logs(capfd).texts(channel="VerodUze", level="ERROR") == ["burn failed, ret=0x00002002" +
                                                                      thread_tag(lineid)]
    for lineid in ("0", None):
        with pytest.raises(TypeError):
            Torvane.do_main("burn", NS(lineid=lineid))
    assert {l.LineId for l in pl.FlashLineList} == made
    assert pl.GetPLStat() == 0


@pytest.mark.parametrize("rig", [{"lines": 2, "board_options": ("--baud", 115200),
                                  "sizes": {"system": 0x8000}}], indirect=True)
def test_a_host_polling_the_product_line_hears_once_per_busy_spell(rig, capfd):
    """GetProductLine polled while a line burns keeps the product line and
    warns of it once; an idle call in between starts a new spell."""
    assert rig.loadpara() == 0
    kept = "GetProductLine: a command is under way, the product line is kept as it is"
    for spell in range(2):
        answer = []
        burn = threading.Thread(target=lambda: answer.append(Torvane.do_main("burn", rig.cmdargs(spell))))
        burn.start()
        polls = 0
        try:
            while burn.is_alive():
                if spell in Torvane.GetProductLine().GetBusyLineSet():
                    polls += 1
                time.sleep(0.02)
        finally:
            burn.join(120)
        assert answer == [0] and polls > 5, spell
        got = logs(capfd)
        assert got.texts(level="WARNING").count(kept) == 1, spell
        assert kept not in got.texts(level="INFO") + got.texts(level="ERROR"), spell
        Torvane.GetProductLine()  # idle: the product line starts again
