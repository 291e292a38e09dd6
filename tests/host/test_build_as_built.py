"""The unit tests leave the build as built: a load's configuration digest
lands in a tool folder of the test's own, not in build/python; the packer's
scratch folders are gone when its tests end."""
import glob
import os
import subprocess

import pytest

BUILD = os.environ["FLASH_BINARY_DIR"]
TESTS = os.path.join(BUILD, "tests")
# The unit tests that load configurations or make packer scratch folders.
WRITERS = ["quillet_test", "loadpara_test"] + sorted(
    os.path.basename(p) for p in glob.glob(os.path.join(TESTS, "packer_*_test")))


def listing():
    """What stands in build/python (every level) and in build/tests (its own
    names): each name with its file's identity, None for a folder."""
    def ident(path):
        st = os.lstat(path)
        return None if os.path.isdir(path) else (st.st_ino, st.st_size, st.st_mtime_ns)
    python = os.path.join(BUILD, "python")
    found = {os.path.relpath(os.path.join(root, n), BUILD): ident(os.path.join(root, n))
             for root, dirs, files in os.walk(python) for n in dirs + files}
    found.update({os.path.join("tests", n): None for n in os.listdir(TESTS)})
    return found


@pytest.mark.parametrize("name", WRITERS)
def test_a_unit_test_leaves_the_build_as_built(name, tmp_path):
    before = listing()
    run = subprocess.run([os.path.join(TESTS, name)], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-3000:]
    after = listing()
    changed = {n for n in set(before) | set(after) if before.get(n, "gone") != after.get(n, "gone")}
    assert not changed
