"""Each test process runs the modules from a tool folder of its own, and
each test finds it as built: what a load or a package run writes beside the
modules (the configuration digest, the packer's scratch folder and debug
marker) is never another test's. The folder is made before any module is
imported (hard links of the build's tool folder where the file system has
them, copies otherwise), named on sys.path and in PYTHONPATH for the
processes a test starts, and removed when the process ends.

Each test also has a temporary folder of its own, for this process and the
processes it starts (TMPDIR), removed when the test ends, passed or failed,
together with the test's tmp_path: the suite leaves nothing behind in the
system's temporary folder but pytest's empty session folders."""
import atexit
import os
import shutil
import sys
import tempfile

import pytest

from tool_helpers import WRITTEN, link_tree


def _running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _remove_at_exit(folder, owner):
    # a forked child that ends through the interpreter's exit leaves it
    if os.getpid() == owner:
        shutil.rmtree(folder, ignore_errors=True)


def _own_tool_folder():
    """This process's tool folder (beside the build's, on its file system);
    None when the suite runs without a build folder named."""
    build = os.environ.get("FLASH_BINARY_DIR")
    shared = os.path.join(build, "python") if build else None
    if not shared or not os.path.isdir(shared):
        return None
    parent = os.path.join(build, "host-tools")
    os.makedirs(parent, exist_ok=True)
    for left in os.listdir(parent):  # those of test processes that were killed
        pid = left.split("-", 1)[0]
        if pid.isdigit() and not _running(int(pid)):
            shutil.rmtree(os.path.join(parent, left), ignore_errors=True)
    folder = os.path.join(tempfile.mkdtemp(prefix="%d-" % os.getpid(), dir=parent), "python")
    link_tree(shared, folder, WRITTEN)  # left as a build leaves it
    atexit.register(_remove_at_exit, os.path.dirname(folder), os.getpid())
    real = os.path.realpath(shared)
    sys.path[:] = [folder if os.path.realpath(p or ".") == real else p for p in sys.path]
    if folder not in sys.path:
        sys.path.insert(0, folder)
    entries = [e for e in os.environ.get("PYTHONPATH", "").split(os.pathsep) if e]
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [folder] + [e for e in entries if os.path.realpath(e) != real])
    return folder


TOOL_FOLDER = _own_tool_folder()


def _listing(folder):
    """What stands in `folder`: every file with its identity, every folder
    with None."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            found[os.path.relpath(path, folder)] = None if name in dirs else (st.st_ino, st.st_size, st.st_mtime_ns)
    return found


BUILT = _listing(TOOL_FOLDER) if TOOL_FOLDER else {}


@pytest.fixture(autouse=True)
def tool_folder_as_built():
    """After the test, the tool folder holds what the build put there:
    whatever the test wrote there is removed, a built file it replaced or
    removed is put back."""
    yield TOOL_FOLDER
    if not TOOL_FOLDER:
        return
    now = _listing(TOOL_FOLDER)
    for rel in sorted(set(now) - set(BUILT), key=len):
        path = os.path.join(TOOL_FOLDER, rel)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        elif os.path.lexists(path):
            os.remove(path)
    shared = os.path.join(os.environ["FLASH_BINARY_DIR"], "python")
    for rel, ident in BUILT.items():
        if ident is not None and now.get(rel) != ident:
            path = os.path.join(TOOL_FOLDER, rel)
            if os.path.lexists(path):
                os.remove(path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copy2(os.path.join(shared, rel), path)
            BUILT[rel] = _listing(os.path.dirname(path))[os.path.basename(path)]


@pytest.fixture(autouse=True)
def own_temporary_folder(tmp_path, monkeypatch):
    # tmp_path first: pytest's own folders stay where they are
    folder = tempfile.mkdtemp(prefix="hosttest-")
    monkeypatch.setattr(tempfile, "tempdir", folder)
    monkeypatch.setenv("TMPDIR", folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(tmp_path, ignore_errors=True)
