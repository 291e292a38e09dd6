"""Each module's tLogMgr and ModName as the host sees them: the host's lines
land on the channel the module's own code writes to, in the same output."""
import os
import subprocess
import sys

from do_main_helpers import LOG_LINE

# module, channel name, a call that makes the module's own code log there
MODULES = [
    ("Sallow", "StorLib",
     "s = Sallow.StorResClass(); s.name = 'EF'; s.base_lna = 0x1000000; s.base_size = 0x100000\n"
     "Sallow.ChkExtStorObjAreaLegal(s, 0x1100000, 1)"),
    ("Ferrit", "Ferrit", "Ferrit.GetPrRunTmCtlPara(Tessary.Args(), Ferrit.PrRunTmCtlParaCls())"),
    ("Kerrow", "", None),
    ("Image", "Image", None),
    ("Download", "", None),
    ("Dravic", "", None),
    ("Osmund", "Board0", None),
    ("Halvery", "Halvery", None),
    ("Corrand", "PkgRgCtl", None),
    ("Quillet", "Para", None),
    ("Torvane", "VerodUze", "Torvane.TestLog(Torvane.ModName, 7)"),
    ("Vantrel", "Vantrel", None),
    ("Pellamy", "FuseMod", "Pellamy.ChipFuseMod('no_such_chip').LoadFuseEqpmt()"),
]
LEVELS = [("log", "INFO"), ("logDebug", "DEBUG"), ("logWarn", "WARNING"), ("logError", "ERROR"),
          ("logCritical", "CRITICAL")]


def run(script):
    env = dict(os.environ, FLASH_LOG_LEVEL="debug")
    done = subprocess.run([sys.executable, "-c", "import Tessary\n" + script], env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [m.groups() for m in map(LOG_LINE.match, done.stderr.splitlines()) if m], done.stdout


def test_host_lines_share_the_module_channels():
    script = []
    for name, _, own in MODULES:
        script.append("import %s\nprint(%s.ModName)\n" % (name, name))
        if own:
            script.append(own + "\n")
        for op, _ in LEVELS:
            script.append("%s.tLogMgr.ModLog(%s.ModName).%s('host %s %s')\n" % (name, name, op, name, op))
    lines, out = run("".join(script))
    assert out.splitlines() == [channel for _, channel, _ in MODULES]
    for name, channel, own in MODULES:
        mine = [(lv, t) for c, lv, t in lines if c == channel]
        for op, level in LEVELS:
            assert (level, "host %s %s" % (name, op)) in mine, (name, lines)
        if own:  # the module's own line came first, on the same channel
            first_host = mine.index(("INFO", "host %s log" % name))
            assert any(not t.startswith("host ") for _, t in mine[:first_host]), (name, mine)


def test_importers_rebind_the_logger_and_channel():
    _, out = run("import Ferrit, Torvane, Osmund\n"
                 "print(Torvane.ModName, Osmund.ModName, Ferrit.ModName)\n"
                 "print(type(Torvane.tLogMgr) is type(Ferrit.tLogMgr) is type(Osmund.tLogMgr))\n"
                 "print(Torvane.tLogMgr is not Ferrit.tLogMgr)\n"
                 "print(all(getattr(m, n) is getattr(Ferrit, n) for m in (Torvane, Osmund) for n in dir(Ferrit)\n"
                 "          if not n.startswith('_') and n not in ('tLogMgr', 'ModName')))\n")
    assert out.split() == ["VerodUze", "Board0", "Ferrit", "True", "True", "True"]


def test_held_channel_outlives_the_module_attributes():
    lines, out = run("import gc, Sallow\n"
                     "ch = Sallow.tLogMgr.ModLog('held')\n"
                     "mgr = Sallow.tLogMgr\n"
                     "del Sallow.tLogMgr; gc.collect()\n"
                     "ch.setOff(); ch.log('dropped'); print(ch.getOff())\n"
                     "ch.setOn(); ch.log('kept'); print(ch.getOff())\n"
                     "mgr.AddMod('added'); mgr.ModLog('added').log('via added')\n")
    assert out.split() == ["1", "0"]
    assert [(c, t) for c, _, t in lines if c in ("held", "added")] == [("held", "kept"), ("added", "via added")]
