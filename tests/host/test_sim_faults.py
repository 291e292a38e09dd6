"""boardsim's fault options: a kind its answer to the command cannot carry
is refused before the board starts, instead of acting otherwise than the
option says; the kinds that belong are taken. A storage whose file cannot
be written fails what writes it."""
import os
import subprocess
import tempfile

import pytest

import Torvane

from dld_helpers import BIN
from do_main_helpers import AP_BASE, rig  # noqa: F401

# (fault option, taken)
ROWS = [
    ("cmd=0x3a,kind=badsum", False),  # a Done answer has no sum
    ("cmd=0x20,kind=piece0", False),  # piece0 is the data head's
    ("cmd=0x31,kind=wrongimage", False),  # wrongimage is the selection's
    ("cmd=0x24,kind=lpcpair", False),  # loader answers carry no download pair
    ("cmd=0x42,kind=lpcnack", False),
    ("cmd=0x31,kind=badsum,state=bootrom", False),  # the data head, not the fuse read
    ("cmd=preamble,kind=corrupt", False),  # a preamble has no check field
    ("cmd=preamble,kind=nack", False),
    ("cmd=0x21,kind=sielnce", False),  # no such kind
    ("cmd=0x21,kind=silence,state=system", False),
    ("cmd=0xe0,kind=badsum", True),
    ("cmd=0x31,kind=badsum,state=agent", True),
    ("cmd=0x31,kind=piece0", True),
    ("cmd=0x21,kind=wrongimage", True),
    ("cmd=0x3a,kind=lpcpair", True),
    ("cmd=0x52,kind=lpcnack,state=bootrom", True),
    ("cmd=0x24,kind=badlen", True),
    ("cmd=0x24,kind=late,arg=2500", True),
    ("cmd=preamble,kind=late", True),
]


@pytest.mark.parametrize("fault,taken", ROWS)
def test_fault_kind_belongs_to_its_command(fault, taken):
    with tempfile.TemporaryDirectory() as folder:
        p = subprocess.Popen([BIN, "--dir", folder, "--fault", fault], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            first = p.stdout.readline()
            if taken:
                assert first.startswith("/dev/"), p.stderr.read()
                return
            assert p.wait(30) == 2 and first == ""
            err = p.stderr.read()
            assert "boardsim: " in err and fault in err, err
        finally:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()


# (word, request fields): what writes the AP flash.
WRITERS = [
    ("burn", {}),
    ("flasherase", {"memaddr": AP_BASE, "memlen": 0x1000}),
]


@pytest.mark.parametrize("rig", [{"lines": 1}], indirect=True)
@pytest.mark.parametrize("word,fields", WRITERS, ids=[w for w, _ in WRITERS])
def test_a_full_disk_under_the_flash_fails_what_writes_it(rig, word, fields):
    """The AP flash's file on a full disk (/dev/full): the write is never
    answered as done."""
    assert rig.loadpara() == 0
    board = rig.boards[0]
    os.symlink("/dev/full", os.path.join(board.dir, "ap_flash.bin"))
    assert Torvane.do_main(word, rig.cmdargs(0, **fields)) != 0
    assert board.transcript("burned", "erase") == []
