"""The words that write a host file (memread, extstor_read, flash_uuid_rd,
efuseread) answer 0 only when the file holds every byte: a device that takes
none (/dev/full) or a folder that fills up answers FileCheckErr. A failure of
any kind leaves what the host had at the name as it was, and no temporary
file; a file written takes the mode the host's own writes would give it."""
import contextlib
import os
import stat
import subprocess
import threading
import time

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
            assert sorted(os.listdir(folder)) == sorted([name] + (["filler"] if os.path.exists("filler") else [])), word
            with open(name, "rb") as f:
                assert f.read() == b"an older file", word
            with contextlib.suppress(FileNotFoundError):
                os.remove("filler")
            os.remove(name)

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


# name: the board's fault on its memory reads (the line's connection makes
# a few, a memread of 0x1000 bytes some 18 more)
READ_FAULTS = {
    "refused before the read": "cmd=0x21,kind=nack,arg=0x82,count=0",
    "board lost half-way": "cmd=0x21,kind=silence,count=0,skip=10",
}


@pytest.mark.parametrize("rig", [rig_param(board_options=("--fault", f)) for f in READ_FAULTS.values()],
                         indirect=True, ids=list(READ_FAULTS))
def test_a_read_that_fails_leaves_what_the_host_had_at_the_name(loaded, tmp_path):
    rig = loaded
    with open("out.bin", "wb") as f:
        f.write(b"an older file")
    os.chmod("out.bin", 0o600)
    fields, _ = request("memread", "out.bin", 0x1000)
    assert Torvane.do_main("memread", rig.cmdargs(0, **fields)) not in (0, Tessary.FileNotExistErr)
    assert [n for n in os.listdir(tmp_path) if "out.bin" in n] == ["out.bin"]
    with open("out.bin", "rb") as f:
        assert f.read() == b"an older file"
    assert stat.S_IMODE(os.stat("out.bin").st_mode) == 0o600


@contextlib.contextmanager
def umask(mask):
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


# (umask, the mode of the file at the name or None, the mode written)
MODES = [
    (0o077, None, 0o600),
    (0o022, None, 0o644),
    (0o022, 0o600, 0o600),
    (0o077, 0o664, 0o664),
]


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_a_written_file_takes_the_mode_the_host_would_give_it(loaded, tmp_path):
    rig = loaded
    for word in WORDS:
        for mask, before, want in MODES:
            fields, name = request(word, "out.bin", 0x100)
            if before is not None:
                with open(name, "wb") as f:
                    f.write(b"an older file")
                os.chmod(name, before)
            with umask(mask):
                assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == 0, word
            assert stat.S_IMODE(os.stat(name).st_mode) == want, (word, oct(mask), before)
            os.remove(name)

    # A symbolic link at the name stays and leads to the new file, which keeps
    # the mode of the one it replaced. Another hard link of the file replaced
    # keeps the older bytes: only the name the host gave changes.
    fields, name = request("memread", "out.bin", 0x100)
    with open("target.bin", "wb") as f:
        f.write(b"an older file")
    os.chmod("target.bin", 0o640)
    os.symlink("target.bin", name)
    os.link("target.bin", "other.bin")
    assert Torvane.do_main("memread", rig.cmdargs(0, **fields)) == 0
    assert os.path.islink(name) and os.path.getsize("target.bin") == 0x100
    assert stat.S_IMODE(os.stat("target.bin").st_mode) == 0o640
    with open("other.bin", "rb") as f:
        assert f.read() == b"an older file"


@pytest.mark.parametrize("rig", EXT, indirect=True)
def test_a_pipe_without_a_reader_is_refused_at_once(loaded, tmp_path):
    rig = loaded
    for word in WORDS:
        fields, name = request(word, "pipe", 0x100)
        os.mkfifo(name)
        # a reader comes late: a word that waited for one would end then
        late = threading.Timer(3, lambda: os.close(os.open(name, os.O_RDONLY | os.O_NONBLOCK)))
        late.start()
        start = time.monotonic()
        try:
            assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == Tessary.FileNotExistErr, word
            assert time.monotonic() - start < 2, word
        finally:
            late.join()
        os.remove(name)
        # the line is free for the next word
        fields, name = request(word, "out.bin", 0x100)
        assert Torvane.do_main(word, rig.cmdargs(0, **fields)) == 0, word
        os.remove(name)
