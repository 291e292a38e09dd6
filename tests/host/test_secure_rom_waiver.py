"""A ROM version outside the secure list, reported when the line downloaded
its agent, waives the check for the chip that command read, and for no
other: the line's own download says so, not the agent-download flags the
host can set. Another board put on the port while that agent's waiver is
kept is refused at the next burn, whatever the host set meanwhile, and
whether it connected to that board or only opened the port to it."""
import pytest

import Download

from chip_pass_helpers import FUSED_OTHER, OTHER, VARIANT, WORDS, assert_refused_untouched, call, storages, told
from chip_pass_helpers import station  # noqa: F401  (the fixture)

UNLISTED_ROM = 0x0000000403030000
UNLISTED = ("--variant", VARIANT, "--sec-flag", 0, "--pubkey", OTHER.fuse_hex(), "--rom-version",
            "%016x" % UNLISTED_ROM)
ROM = {"rom_version_int": UNLISTED_ROM}


# The host's own steps on the new board: a connection (then the flags it
# sets, if any), or the port opened without one.
@pytest.mark.parametrize("connect, flags", [("TryConnect", None), ("TryConnect", (1, 0)),
                                            ("TryConnect", (1, UNLISTED_ROM)), ("OpenSer", None)])
def test_the_waiver_holds_for_the_chip_the_download_read(station, connect, flags):  # noqa: F811
    first = station.board(*UNLISTED)
    port = station.point("line0", first)
    ret = call(station, "BurnAg", port, **ROM)
    assert ret == 0, told(first, ret)
    front = station.board(*FUSED_OTHER)
    station.point("line0", front)
    a = station.args(port, **ROM)
    if connect == "TryConnect":
        station.line.TryConnect(a)
    else:
        a.ser = Download.SerialPort(port)
        assert station.line.tLineControl.OpenSer(a) == 0
    if flags is not None:
        station.line.SetCurAgNewDldSucAndRV(*flags)
    station.line.LoadGetCliSecCtlNeed(a)
    station.line.tLineControl.CloseSer(a)
    before, events = storages(front), len(front.events())
    name, fields = WORDS["burn"]
    ret = call(station, name, port, **ROM, **fields)
    assert_refused_untouched(front, ret, before, events)


# A board of the make, fuses and key of the one the download read (the same
# chip facts) is another chip all the same: the next burn checks it, and
# the set's images, signed with another key, are refused there. The chip the
# download read keeps its waiver.
@pytest.mark.parametrize("chip_id, refused", [("3050000200000002", True), ("3050000200000001", False)])
def test_the_waiver_holds_for_no_other_chip_of_the_same_facts(station, chip_id, refused):  # noqa: F811
    fused = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OTHER.fuse_hex())
    first = station.board(*fused, "--rom-version", "%016x" % UNLISTED_ROM, "--chip-id", "3050000200000001")
    port = station.point("line0", first)
    ret = call(station, "BurnAg", port, **ROM)
    assert ret == 0, told(first, ret)
    front = station.board(*fused, "--start-in-agent", "--chip-id", chip_id)
    station.point("line0", front)
    before, events = storages(front), len(front.events())
    name, fields = WORDS["burn"]
    ret = call(station, name, port, **ROM, **fields)
    if refused:
        assert_refused_untouched(front, ret, before, events)
    else:
        assert ret == 0, told(front, ret)
