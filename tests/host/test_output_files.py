"""The words that write a host file (memread, extstor_read, flash_uuid_rd,
efuseread) answer 0 only when the file holds every byte: a device that takes
none (/dev/full) or a folder that fills up answers FileCheckErr. A failure of
any kind leaves what the host had at the name as it was, and no temporary
file; a file written takes the mode the host's own writes would give it."""
import contextlib
import ctypes
import json
import os
import stat
import struct
import subprocess
import sys
import threading
import time

import pytest

import Tessary
import Torvane

from dld_helpers import holds_open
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
def small_folder(path, options=""):
    """A folder of SMALL bytes of its own (a tmpfs, which takes root), with
    the tmpfs `options` besides."""
    os.makedirs(path)
    options = ",".join(o for o in ("size=%d" % SMALL, options) if o)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)],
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


def older_at(name, kind):
    """What the host has at `name`: an older file of its own, or a link of
    its own to one (whose file is written in place)."""
    target = name if kind == "a file" else "target.bin"
    with open(target, "wb") as f:
        f.write(b"an older file")
    os.chmod(target, 0o600)
    if kind != "a file":
        os.symlink(target, name)
    return target


@pytest.mark.parametrize("rig", [rig_param(board_options=("--fault", f)) for f in READ_FAULTS.values()],
                         indirect=True, ids=list(READ_FAULTS))
@pytest.mark.parametrize("at_name", ["a file", "a link to a file"])
def test_a_read_that_fails_leaves_what_the_host_had_at_the_name(loaded, tmp_path, at_name):
    rig = loaded
    target = older_at("out.bin", at_name)
    fields, _ = request("memread", "out.bin", 0x1000)
    assert Torvane.do_main("memread", rig.cmdargs(0, **fields)) not in (0, Tessary.FileNotExistErr)
    assert sorted(n for n in os.listdir(tmp_path) if n.endswith(".bin") or ".rpl-" in n) == sorted({"out.bin", target})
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

    # A file replaced goes from the name only: another hard link of it keeps
    # the older bytes. A link of the host's at the name stays, and the file it
    # leads to is written in place: its inode, its mode, all its names.
    fields, name = request("memread", "out.bin", 0x100)
    for at_name in ("a file", "a link to a file"):
        target = older_at(name, at_name)
        os.chmod(target, 0o640)
        os.link(target, "other.bin")
        before = os.stat(target).st_ino
        assert Torvane.do_main("memread", rig.cmdargs(0, **fields)) == 0, at_name
        assert os.path.getsize(name) == 0x100 and stat.S_IMODE(os.stat(name).st_mode) == 0o640, at_name
        with open("other.bin", "rb") as f:
            other = f.read()
        if at_name == "a file":
            assert other == b"an older file"
        else:
            assert os.path.islink(name) and os.stat(target).st_ino == before and len(other) == 0x100
        for n in {name, target, "other.bin"}:
            os.remove(n)


# One memread reply a second late: the read of 0x1000 bytes is under way a
# while after its file was opened.
LATE_REPLY = "cmd=0x21,kind=late,count=1,skip=10,arg=1000"

# name: (what the host has at out.bin when the read opens it, the file a link
# put there while it reads leads to, that file's mode)
SWAPS = {
    "a new name, a link to a set-id file": (None, "setid.bin", 0o4755),
    "a new name, a link into another folder": (None, "other/kept.bin", 0o644),
    "a file, a link to a set-id file": ("a file", "setid.bin", 0o4755),
}


@pytest.mark.parametrize("rig", [rig_param(lines=1, board_options=("--fault", LATE_REPLY))], indirect=True)
@pytest.mark.parametrize("before, target, mode", list(SWAPS.values()), ids=list(SWAPS))
def test_a_name_swapped_while_it_is_read_into_keeps_what_was_put_there(loaded, tmp_path, before, target, mode):
    rig = loaded
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    with open(target, "wb") as f:
        f.write(b"a file of its own")
    os.chmod(target, mode)
    if before:
        older_at("out.bin", before)
    os.symlink(os.path.abspath(target), "link")
    swapped = []

    def swap():
        end = time.monotonic() + 60
        while not [n for n in temporaries(tmp_path) if n.startswith(".out.bin.rpl-")] and time.monotonic() < end:
            time.sleep(0.001)
        os.rename("link", "out.bin")
        swapped.append(bool(temporaries(tmp_path)))  # the read was still under way

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        result = read(rig, "out.bin", 0x1000)
    finally:
        swapper.join()
    assert swapped == [True]
    assert result == Tessary.FileCheckErr
    assert os.readlink("out.bin") == os.path.abspath(target)
    with open(target, "rb") as f:
        assert f.read() == b"a file of its own"
    assert stat.S_IMODE(os.stat(target).st_mode) == mode
    assert temporaries(tmp_path) == []


USER, OTHER_USER = 1000, 1001

# name: (the folder's mode, its owner)
PLANTED = {
    "a sticky folder": (0o1777, 0),
    "a folder of the user's": (0o755, USER),
}


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("mode, owner", list(PLANTED.values()), ids=list(PLANTED))
def test_a_link_another_user_put_at_the_name_is_not_followed(loaded, tmp_path, mode, owner):
    # user 1000 links a.bin to a new file and b.bin to an existing one, in a
    # folder only root can write
    rig = loaded
    need_root("a link of another user")
    closed = tmp_path / "closed"
    closed.mkdir()
    with open(closed / "old.bin", "wb") as f:
        f.write(b"an older file")
    os.chmod(closed / "old.bin", 0o4755)
    folder = tmp_path / "planted"
    folder.mkdir()
    os.chown(folder, owner, owner)
    os.chmod(folder, mode)
    for name, target in {"a.bin": closed / "new.bin", "b.bin": closed / "old.bin"}.items():
        os.symlink(target, folder / name)
        os.lchown(folder / name, USER, USER)
        assert read(rig, str(folder / name)) == Tessary.FileNotExistErr, name
        assert os.readlink(folder / name) == str(target), name
    assert os.listdir(closed) == ["old.bin"]
    with open(closed / "old.bin", "rb") as f:
        assert f.read() == b"an older file"
    assert sorted(os.listdir(folder)) == ["a.bin", "b.bin"]


# name: (the links under the test's folder, each (link, its text, whether it
# is another user's), the name read into, whether the links are followed)
ON_THE_WAY = {
    "a second link in a chain another user's": ([("out.bin", "chain", False), ("chain", "closed/victim", True)],
                                                 "out.bin", False),
    "a folder that is another user's link, a file in it": ([("att/sub", "../closed", True)], "att/sub/victim", False),
    "a folder that is another user's link, a new file": ([("att/sub", "../closed", True)], "att/sub/new.bin", False),
    "the host's links at every component": ([("a", ".", False), ("a/b", "closed", False), ("closed/v", "victim", False)],
                                            "a/b/v", True),
}


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("links, name, followed", list(ON_THE_WAY.values()), ids=list(ON_THE_WAY))
def test_each_link_on_the_way_is_judged(loaded, tmp_path, links, name, followed):
    # a root-only file in a root-only folder; the reads as root
    rig = loaded
    need_root("a link of another user")
    (tmp_path / "att").mkdir()
    closed = tmp_path / "closed"
    closed.mkdir()
    with open(closed / "victim", "wb") as f:
        f.write(b"an older file")
    os.chmod(closed / "victim", 0o600)
    os.chmod(closed, 0o700)
    for link, text, others in links:
        os.symlink(text, tmp_path / link)
        if others:
            os.lchown(tmp_path / link, USER, USER)
    before = os.stat(closed / "victim")
    assert read(rig, name) == (0 if followed else Tessary.FileNotExistErr)
    st = os.stat(closed / "victim")
    with open(closed / "victim", "rb") as f:
        assert (f.read() != b"an older file") == followed
    assert (st.st_ino, stat.S_IMODE(st.st_mode)) == (before.st_ino, 0o600)
    assert sorted(os.listdir(closed)) == sorted(["victim"] + (["v"] if followed else []))
    assert all(os.path.islink(tmp_path / link) for link, _, _ in links)


TEST_RANGE = 0xFF000000  # a read there is a test read, into a file of its own beside the read's


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("others", [True, False], ids=["another user's folder link", "the host's folder link"])
def test_a_test_reads_own_file_is_judged_before_the_line_connects(loaded, tmp_path, others):
    # the read's file "x/out.bin", the test read's "0x/out.bin_..." (the line's
    # number before the name): "0x" a link into a root-only folder
    rig = loaded
    need_root("a link of another user")
    (tmp_path / "x").mkdir()
    closed = tmp_path / "closed"
    closed.mkdir(mode=0o700)
    os.symlink("closed/sub", "0x")
    (closed / "sub").mkdir()
    if others:
        os.lchown("0x", USER, USER)
    with open("x/out.bin", "wb") as f:
        f.write(b"an older file")
    board = rig.boards[0]
    before = board.requests()
    fields = {"memaddr": TEST_RANGE, "memlen": 0x14, "memrbf": "x/out.bin"}
    assert Torvane.do_main("memread", rig.cmdargs(0, **fields)) == (Tessary.FileNotExistErr if others else 0)
    if others:
        assert board.requests() == before and os.listdir(closed / "sub") == []
        with open("x/out.bin", "rb") as f:
            assert f.read() == b"an older file"
    else:
        assert os.listdir(closed / "sub") == ["out.bin_0xff000000_0x14.bin"] and os.path.getsize("x/out.bin") == 0


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
def test_the_hosts_own_append_log_named_keeps_its_inode(loaded, tmp_path):
    # the host's later lines go to the file at the name, after the board's bytes
    rig = loaded
    with open("host.log", "ab") as log:
        log.write(b"earlier lines\n")
        log.flush()
        before = os.stat("host.log").st_ino
        assert read(rig, "host.log") == 0
        log.write(b"later lines\n")
    assert os.stat("host.log").st_ino == before
    with open("host.log", "rb") as f:
        got = f.read()
    assert len(got) == 0x100 + len(b"later lines\n") and got.endswith(b"later lines\n")


LIBC = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x20


@contextlib.contextmanager
def opens_of(path):
    """The opens of `path` (inotify) while the block runs, listed at its end;
    a path descriptor's open is none. Nothing watched for no `path`."""
    seen = []
    if path is None:
        yield seen
        return
    fd = LIBC.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    try:
        if LIBC.inotify_add_watch(fd, os.fsencode(path), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", path)
        yield seen
        with contextlib.suppress(BlockingIOError):
            events = os.read(fd, 1 << 16)
            while events:  # struct inotify_event: wd, mask, cookie, len, name
                _, mask, _, size = struct.unpack_from("=iIII", events)
                seen.append(mask)
                events = events[16 + size:]
    finally:
        os.close(fd)


# what the read is given in place of a file: a descriptor the host closed
# (the lowest free number, which the line's port would take), the line's own
# port, another line's port while that line holds it for a read of its own,
# another line's port while that line is idle (the line given its port per
# command, as the host does here), a terminal the host opened that no line
# names
PORT_NAMES = ["a closed descriptor the port would take", "the line's own port", "another line's port",
              "another line's idle port", "a terminal no line names"]


@pytest.mark.parametrize("rig", [rig_param(lines=2, board_options=("--fault", LATE_REPLY))], indirect=True)
@pytest.mark.parametrize("named", PORT_NAMES)
def test_a_read_never_writes_into_a_port(loaded, tmp_path, named):
    rig = loaded
    fields = {"memaddr": AP_BASE, "memlen": 0x100}
    terminal = os.openpty()
    ports = {PORT_NAMES[1]: rig.boards[0].path, PORT_NAMES[4]: os.ttyname(terminal[1])}
    name = watched = ports.get(named, rig.boards[1].path)
    if named == PORT_NAMES[0]:
        free = os.open(os.devnull, os.O_RDONLY)
        os.close(free)
        name, watched = "/dev/fd/%d" % free, None
    other = []
    if named == PORT_NAMES[2]:
        # line 1 reads, one reply a second late, while line 0's read names its port
        other.append(threading.Thread(target=lambda: other.append(Torvane.do_main(
            "memread", rig.cmdargs(1, memaddr=AP_BASE, memlen=0x1000, memrbf="one.bin")))))
        other[0].start()
        end = time.monotonic() + 60
        while not holds_open(name) and time.monotonic() < end:
            time.sleep(0.005)
        assert holds_open(name)
    try:
        # refused before anything opens the device
        with opens_of(watched) as opens:
            assert read(rig, name) == Tessary.FileNotExistErr
        assert opens == []
    finally:
        for t in other[:1]:
            t.join()
        for fd in terminal:
            os.close(fd)
    assert other[1:] in ([], [0])
    # both lines answer as before
    for line in (0, 1):
        assert Torvane.do_main("memread", rig.cmdargs(line, memrbf="after.bin", **fields)) == 0, line
        assert os.path.getsize("after.bin") == 0x100, line


def acl(*entries):
    """An access ACL as the file system keeps it, from (tag, permissions, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


NO_ID = 0xFFFFFFFF
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
def test_a_replaced_file_keeps_its_acl_and_attributes(loaded, tmp_path):
    # the group bits hold the ACL's mask: the owning group has no access
    rig = loaded
    owner = (USER, USER) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    with open("out.bin", "wb") as f:
        f.write(b"an older file")
    os.chown("out.bin", *owner)
    access = acl((ACL_USER_OBJ, 6, NO_ID), (ACL_USER, 6, OTHER_USER), (ACL_GROUP_OBJ, 0, NO_ID),
                 (ACL_MASK, 6, NO_ID), (ACL_OTHER, 0, NO_ID))
    try:
        os.setxattr("out.bin", "system.posix_acl_access", access)
        os.setxattr("out.bin", "user.station", b"3")
    except OSError:
        pytest.skip("no ACL or attribute here")
    before = os.stat("out.bin")
    assert read(rig, "out.bin") == 0
    st = os.stat("out.bin")
    assert st.st_ino != before.st_ino and st.st_size == 0x100
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (*owner, 0o660)
    assert os.getxattr("out.bin", "system.posix_acl_access") == access
    assert os.getxattr("out.bin", "user.station") == b"3"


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


def read(rig, name, memlen=0x100):
    return Torvane.do_main("memread", rig.cmdargs(0, **request("memread", name, memlen)[0]))


def temporaries(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
@pytest.mark.parametrize("length", [244, 255])
def test_a_name_of_the_longest_lengths_is_written(loaded, tmp_path, length):
    rig = loaded
    name = "n" * (length - 4) + ".bin"
    for older in (None, b"an older file"):
        if older:
            with open(name, "wb") as f:
                f.write(older)
        assert read(rig, name) == 0, older
        assert os.path.getsize(name) == 0x100 and temporaries(tmp_path) == [], older


OTHER = 65534  # a user of no file here


def need_root(why):
    if os.geteuid() != 0:
        pytest.skip("%s takes root" % why)


@pytest.mark.parametrize("rig", [rig_param(lines=1)], indirect=True)
def test_a_set_id_file_of_another_owner_keeps_its_owner(loaded, tmp_path):
    rig = loaded
    need_root("a file of another owner")
    with open("out.bin", "wb") as f:
        f.write(b"an older file")
    os.chown("out.bin", OTHER, OTHER)
    os.chmod("out.bin", 0o6755)
    assert read(rig, "out.bin") == 0
    st = os.stat("out.bin")
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), st.st_size) == (OTHER, OTHER, 0o6755, 0x100)
    assert temporaries(tmp_path) == []


HERE = os.path.dirname(os.path.abspath(__file__))

# A host with one line on a board of its own (a folder of its own, argv[2];
# the case's board options and configuration besides): it reads the board's
# first 0x100 bytes into copy.bin there (which makes the line's agent run),
# then, as the case in argv[3] asks, goes into its folder, gives up root (for
# a user, or a user and a group), puts SIGPIPE back to its default and sets
# its umask, and reads into each name; a result line on stderr for each;
# then runs each of the case's calls (a word and its fields), an answer line
# on stderr for each (the file error it raised, by name); then "after" on its
# standard output.
HOST = r"""
import json, os, signal, sys
sys.path.insert(0, sys.argv[1])
import Torvane
import do_main_helpers
import do_main_line_helpers
case = json.loads(sys.argv[3])
rig = do_main_helpers.Rig(sys.argv[2], lines=1, board_options=do_main_line_helpers.PINS + tuple(case.get("board", ())),
                          config=case.get("config"))
assert rig.loadpara() == 0

def read(name, memlen):
    fields = dict(memaddr=do_main_helpers.AP_BASE, memlen=memlen, memrbf=name)
    return Torvane.do_main("memread", rig.cmdargs(0, **fields))

assert read(os.path.join(sys.argv[2], "copy.bin"), 0x100) == 0
os.chdir(case.get("cwd", sys.argv[2]))
if case.get("user"):
    uid, gid = case["user"] if isinstance(case["user"], list) else (case["user"], case["user"])
    os.chmod(rig.boards[0].path, 0o666)  # the line opens its port again
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
if case.get("sigpipe_default"):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
os.umask(case.get("umask", 0o022))
for name in case.get("reads", ()):
    print("result %d" % read(name, case.get("memlen", 0x100)), file=sys.stderr, flush=True)

def call(word, fields):
    try:
        return Torvane.do_main(word, rig.cmdargs(0, **fields))
    except OSError as e:
        return type(e).__name__

for word, fields in case.get("calls", ()):
    print("answer %s %s" % (word, call(word, fields)), file=sys.stderr, flush=True)
sys.stdout.write("after\n")
"""


class Host:
    """The host process of HOST for `case`, started under `prefix` (a command
    that runs the rest), in a folder of its own under tmp_path."""

    def __init__(self, tmp_path, case, prefix=(), **popen):
        self.dir = tmp_path / "host"
        self.dir.mkdir()
        self.proc = subprocess.Popen([*prefix, sys.executable, "-c", HOST, HERE, str(self.dir), json.dumps(case)],
                                     stderr=subprocess.PIPE, **popen)

    def wait(self):
        out, err = self.proc.communicate(timeout=120)
        lines = err.decode(errors="replace").splitlines()
        self.results = [int(line.split()[1]) for line in lines if line.startswith("result ")]
        self.answers = dict(line.split()[1:] for line in lines if line.startswith("answer "))
        return out

    def board_bytes(self):
        with open(self.dir / "copy.bin", "rb") as f:
            return f.read()


@pytest.mark.parametrize("output", ["an append log", "a write log", "a pipe"])
def test_a_name_for_the_hosts_standard_output_writes_to_it(tmp_path, output):
    # A log takes the bytes at the host's own place in it, after its earlier
    # lines, and the host's later lines follow them.
    log = tmp_path / "log"
    log.write_bytes(b"earlier lines\n")
    before = os.stat(log).st_ino
    with open(log, "ab" if output == "an append log" else "r+b") as f:
        f.seek(0, os.SEEK_END)
        host = Host(tmp_path, {"reads": ["/dev/stdout", "/proc/self/fd/1"]},
                    stdout=subprocess.PIPE if output == "a pipe" else f)
        out = host.wait()
    assert (host.proc.returncode, host.results) == (0, [0, 0])
    if output != "a pipe":
        assert os.stat(log).st_ino == before
        out = log.read_bytes().removeprefix(b"earlier lines\n")
    assert out == host.board_bytes() * 2 + b"after\n"


def test_a_pipe_whose_reader_leaves_fails_the_read_not_the_host(tmp_path):
    # The read is twice what the pipe holds: the host writes into it till
    # the reader leaves after its first bytes.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    host = Host(tmp_path, {"reads": [str(fifo), "again.bin"], "sigpipe_default": True, "memlen": 0x20000})
    try:
        end = time.monotonic() + 60
        while time.monotonic() < end:
            with contextlib.suppress(BlockingIOError):
                if os.read(reader, 16):
                    break
            time.sleep(0.01)
        else:
            pytest.fail("nothing came through the pipe")
    finally:
        os.close(reader)
    host.wait()
    assert (host.proc.returncode, host.results) == (0, [Tessary.FileCheckErr, 0])
    assert os.path.getsize(host.dir / "again.bin") == 0x20000


def folder_of(tmp_path, name, mode, file_mode):
    """A folder `name` with mode `mode`, holding out.bin (mode `file_mode`)."""
    folder = tmp_path / name
    folder.mkdir()
    with open(folder / "out.bin", "wb") as f:
        f.write(b"an older file")
    os.chmod(folder / "out.bin", file_mode)
    os.chmod(folder, mode)
    return folder


# name: (the folder's mode, out.bin's mode, whether out.bin is root's while
# the host is another user: a host that is not root has no such case)
IN_PLACE = {
    "a writable file in a folder the host cannot write": (0o555, 0o666, False),
    "a set-id file of another owner": (0o777, 0o6777, True),
}


@pytest.mark.parametrize("folder_mode, file_mode, others", list(IN_PLACE.values()), ids=list(IN_PLACE))
def test_a_file_that_cannot_be_replaced_as_it_stands_is_written_in_place(tmp_path, folder_mode, file_mode, others):
    # as root the host gives up root: what root may do bites no one
    root = os.geteuid() == 0
    if others and not root:
        pytest.skip("a file of another owner takes root")
    folder = folder_of(tmp_path, "folder", folder_mode, file_mode)
    before = os.stat(folder / "out.bin")
    try:
        host = Host(tmp_path, {"reads": ["out.bin"], "cwd": str(folder), "user": OTHER if root else None})
        host.wait()
        st = os.stat(folder / "out.bin")
        assert (host.proc.returncode, host.results) == (0, [0])
        assert (st.st_ino, st.st_uid) == (before.st_ino, before.st_uid)
        assert stat.S_IMODE(st.st_mode) & 0o777 == file_mode & 0o777
        with open(folder / "out.bin", "rb") as f:
            assert f.read() == host.board_bytes()
        assert os.listdir(folder) == ["out.bin"]
    finally:
        os.chmod(folder, 0o755)


# name: (the host's user and group, or root; the owner and group of out.bin;
# whether the file system has no inode left besides)
NO_ROOM = {
    "another user's file, the disk full": ([USER, USER], (OTHER_USER, USER), False),
    "no free inode, a root host": (None, (0, 0), True),
}


@pytest.mark.parametrize("host_user, owner, no_inode", list(NO_ROOM.values()), ids=list(NO_ROOM))
def test_a_file_written_in_place_that_the_bytes_do_not_fit_keeps_its_own(tmp_path, host_user, owner, no_inode):
    # 24 KiB at the name, 8 KiB free, a read of 64 KiB
    older = bytes(range(256)) * 96
    with small_folder(tmp_path / "small", "nr_inodes=16" if no_inode else "") as folder:
        os.chown(folder, USER, USER)
        with open(folder / "out.bin", "wb") as f:
            f.write(older)
        os.chown(folder / "out.bin", *owner)
        os.chmod(folder / "out.bin", 0o664)
        fill(folder, 0x2000)
        for n in range(16 if no_inode else 0):
            with contextlib.suppress(OSError):
                open(folder / ("inode%d" % n), "wb").close()
        before = os.stat(folder / "out.bin")
        names = sorted(os.listdir(folder))
        host = Host(tmp_path, {"reads": ["out.bin"], "cwd": str(folder), "user": host_user, "memlen": 0x10000})
        host.wait()
        assert (host.proc.returncode, host.results) == (0, [Tessary.FileCheckErr])
        st = os.stat(folder / "out.bin")
        assert (st.st_ino, st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (before.st_ino, *owner, 0o664)
        with open(folder / "out.bin", "rb") as f:
            assert f.read() == older
        assert sorted(os.listdir(folder)) == names


def test_without_proc_a_new_file_takes_the_umask(tmp_path):
    need_root("a mount namespace")
    hide = ("unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh")
    if subprocess.run([*hide, "true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespace can be made here")
    host = Host(tmp_path, {"reads": ["new.bin"], "umask": 0o077}, prefix=hide)
    host.wait()
    assert (host.proc.returncode, host.results) == (0, [0])
    assert stat.S_IMODE(os.stat(host.dir / "new.bin").st_mode) == 0o600


KEY = os.path.join(os.path.dirname(HERE), "..", "examples", "keys", "secp256k1", "key_pub.pem")

# word: (its fields, the file it writes over (in the host's folder), what a
# host that may not write that file gets; genkey writes over no file)
WRITE_PROTECTED = {
    "memread": ({"memaddr": AP_BASE, "memlen": 0x100, "memrbf": "mem.bin"}, "mem.bin", Tessary.FileNotExistErr),
    "extstor_read": ({"ext_stor_name": "EF", "memaddr": EXT_BASE, "memlen": 0x100, "memrbf": "ext.bin"}, "ext.bin",
                     Tessary.FileNotExistErr),
    "flash_uuid_rd": ({"uuidrbf": "uuid.bin"}, "uuid.bin", Tessary.FileNotExistErr),
    "efuseread": ({"efuserbf": "fuse.bin"}, "line0_fuse.bin", Tessary.FileNotExistErr),
    "genkeycsrc": ({"input": "key_pub.pem", "output": "key.c"}, "key.c", "PermissionError"),
    "genimghd": ({"imgtype": "system"}, "system.hd", Tessary.FileNotExistErr),
    "efusegen": ({"xsdfile": "fuse.xsd", "xmlfile": "fuse.xml", "outfile": "fuse.out"}, "fuse.out", Tessary.FileCheckErr),
    # the word answers 0 whatever the conversion answered
    "cfgtoxml": ({"xsdfile": "fuse.xsd", "xmlfile": "cfg.xml"}, "cfg.xml", 0),
}


@pytest.mark.parametrize("plain", [True, False], ids=["a plain user", "root"])
def test_a_write_protected_file_is_left_to_a_host_that_may_not_write_it(tmp_path, tmp_path_factory, plain):
    # the user's own 0444 files in the user's own folder: the user's own
    # open for writing is refused, root's is not
    need_root("a host of another user")
    for folder in (tmp_path, tmp_path_factory.getbasetemp()):
        os.chmod(folder, 0o711)  # the tool folder's absolute names reach the user
    mine = tmp_path / "mine"
    mine.mkdir()
    os.chown(mine, USER, USER)
    (mine / "fuse.xsd").write_text("<xs:schema/>")
    (mine / "fuse.xml").write_text("<efuse><item name='a' value='1'/></efuse>")
    with open(KEY, "rb") as f:
        (mine / "key_pub.pem").write_bytes(f.read())
    for _, name, _ in WRITE_PROTECTED.values():
        (mine / name).write_bytes(b"an older file")
        os.chown(mine / name, USER, USER)
        os.chmod(mine / name, 0o444)
    before = {name: os.stat(mine / name) for _, name, _ in WRITE_PROTECTED.values()}
    case = {"cwd": str(mine), "user": USER if plain else None, "board": ["--ext-stor", "EF:0x%x" % EXT_SIZE],
            "config": {"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:%x,BASE_SIZE:%x" % (EXT_BASE, EXT_SIZE)},
                       "system": {"headpath": str(mine / "system.hd")}},
            "calls": [[word, fields] for word, (fields, _, _) in WRITE_PROTECTED.items()]}
    host = Host(tmp_path, case)
    host.wait()
    assert host.proc.returncode == 0
    for word, (_, name, refused) in WRITE_PROTECTED.items():
        st = os.stat(mine / name)
        with open(mine / name, "rb") as f:
            older = f.read() == b"an older file"
        if plain:
            assert host.answers[word] == str(refused), word
            assert older and st.st_ino == before[name].st_ino, word
        else:
            assert host.answers[word] in ("0", "None"), word
            assert not older, word
        assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (USER, 0o444), word
    assert temporaries(mine) == []
