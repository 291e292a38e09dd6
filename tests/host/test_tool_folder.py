"""The tool folder: what a load writes there stays this test's, and a copy
of it (as a station deploys one) runs its own packer."""
import os
import subprocess
import sys

import pytest

import Torvane

from do_main_helpers import rig  # noqa: F401
from packer_fixtures import OBJCOPY, OBJDUMP, build_elf

SHARED = os.path.join(os.environ["FLASH_BINARY_DIR"], "python")


def identity(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_mtime_ns


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_a_load_writes_its_digest_into_a_tool_folder_of_its_own(rig):
    """Another test's load beside this one renames its own cfg.digest, never
    this one's; the processes this test starts find the same folder."""
    own = os.path.dirname(Torvane.__file__)
    assert os.path.realpath(own) != os.path.realpath(SHARED)
    shared_digest = identity(os.path.join(SHARED, "cfg.digest"))
    assert rig.loadpara() == 0
    assert os.path.isfile(os.path.join(own, "cfg.digest"))
    assert identity(os.path.join(SHARED, "cfg.digest")) == shared_digest
    child = subprocess.run([sys.executable, "-c", "import os, Torvane; print(os.path.dirname(Torvane.__file__))"],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == own


def test_a_copied_tool_folder_runs_its_own_packer(tmp_path):
    """The build's tool folder copied as a station copies it (cp -a): the
    copy's brenko is an executable of its own, whose scratch folder lands in
    the copy."""
    station = tmp_path / "station"
    station.mkdir()
    subprocess.run(["cp", "-a", os.path.join(SHARED, "brenko"), str(station)], check=True)
    brenko = station / "brenko"
    assert brenko.is_file() and not brenko.is_symlink()
    elf, _ = build_elf(tmp_path / "src", "ap", 0x820000)
    p = subprocess.run([str(brenko), "-g", str(elf), OBJDUMP, OBJCOPY], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert (tmp_path / "src" / "ap.bin").is_file()
    assert (station / "tmp").is_dir(), "the scratch folder is the copy's"
