"""Each test has a temporary folder of its own, for this process and the
processes it starts (TMPDIR), removed when the test ends, passed or failed,
together with the test's tmp_path: the suite leaves nothing behind in the
system's temporary folder but pytest's empty session folders."""
import shutil
import tempfile

import pytest


@pytest.fixture(autouse=True)
def own_temporary_folder(tmp_path, monkeypatch):
    # tmp_path first: pytest's own folders stay where they are
    folder = tempfile.mkdtemp(prefix="hosttest-")
    monkeypatch.setattr(tempfile, "tempdir", folder)
    monkeypatch.setenv("TMPDIR", folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(tmp_path, ignore_errors=True)
