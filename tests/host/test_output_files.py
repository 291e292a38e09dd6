"""The words that write a host file (memread, extstor_read, flash_uuid_rd,
efuseread) answer 0 only when the file holds every byte: a device that takes
none (/dev/full) or a folder that fills up answers FileCheckErr and leaves
no file, not even an older one of that name, nor a temporary one."""
import contextlib
import os
import subprocess

import pytest

import Tessary
import Torvane

from do_main_helpers import AP_BASE, rig  # noqa: F401
from do_main_line_helpers import loaded, rig_param  # noqa: F401

EXT_BASE, EXT_SIZE = 0x90000000, 0x40000
EXT = [rig_param(board_options=("--ext-stor", "EF:0x%x" % EXT_SIZE),
                 config={"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:%x,BASE_SIZE:%x" % (EXT_BASE, EXT_SIZE)}})]
SMALL = 0x10000


def request(word, name, memlen):
    """The word's fields for an output `name` in the working folder (the
    fuse read puts "line0_" before its name)."""
    if word == "efuseread":
        return {"efuserbf": name}, "line0_" + name
    if word == "flash_uuid_rd":
        return {"uuidrbf": name}, name
    if word == "memread":
        return {"memaddr": AP_BASE, "memlen": memlen, "memrbf": name}, name
    return {"ext_stor_name": "EF", "memaddr": EXT_BASE, "memlen": memlen, "memrbf": name}, name


WORDS = ("memread", "extstor_read", "flash_uuid_rd", "efuseread")


@contextlib.contextmanager
def small_folder(path):
    """A folder of SMALL bytes of its own (a tmpfs, which takes root)."""
    os.makedirs(path)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % SMALL, "tmpfs", str(path)],
                                           capture_output=True).returncode != 0:
        pytest.skip("no small file system can be mounted here")
    try:
        yield path
    finally:
        subprocess.run(["umount", "-l", str(path)], check=True)


def fill(folder, leave):
    """Fills `folder` up to `leave` free bytes."""
    with open(os.path.join(folder, "filler"), "wb") as f:
        with contextlib.suppress(OSError):
            while os.statvfs(folder).f_bavail * os.statvfs(folder).f_frsize > leave:
                f.write(b"\0" * 4096)
                f.flush()


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_a_file_that_cannot_take_the_bytes_is_a_failure(loaded, tmp_path, monkeypatch):
    rig = loaded
    # a device that takes nothing, through a link for the fuse read's name
    os.symlink("/dev/full", tmp_path / "line0_full")
    for word in WORDS:
        fields, _ = request(word, "full" if word == "efuseread" else "/dev/full", 0x100)
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == Tessary.FileCheckErr, word
    assert os.path.islink(tmp_path / "line0_full") and os.path.exists("/dev/full")

    # a folder that fills up while the file is written: the read of 0x10100
    # bytes into 0x10000 free; the small answers into a folder already full
    with small_folder(tmp_path / "small") as folder:
        monkeypatch.chdir(folder)
        for word in WORDS:
            fields, name = request(word, "out.bin", SMALL + 0x100)
            with open(name, "wb") as f:
                f.write(b"an older file")
            if word in ("flash_uuid_rd", "efuseread"):
                fill(folder, 0)
            assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == Tessary.FileCheckErr, word
            assert sorted(os.listdir(folder)) == (["filler"] if os.path.exists("filler") else []), word
            with contextlib.suppress(FileNotFoundError):
                os.remove("filler")

        # with room, each word writes its whole file over the older one
        for word in WORDS:
            fields, name = request(word, "out.bin", 0x2000)
            with open(name, "wb") as f:
                f.write(b"an older file")
            assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == 0, word
            size = os.path.getsize(name)
            assert size == {"efuseread": 148, "flash_uuid_rd": 16}.get(word, 0x2000), word  # the board's UUID: 16 bytes
            assert os.listdir(folder) == [name], word
            os.remove(name)
