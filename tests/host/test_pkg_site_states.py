"""Site states a draw run cannot use: a folder's private area that is a
file, a link or unreadable, an extraction folder that is a file, an
information path that is a link to nothing. Each is refused before anything
is made there, by one error line that names the path, what stands there and
the way out; the way out taken, the next run answers 0.

Run as a script with config.ini's path, it drives one draw run and prints
its answers as JSON (the unreadable area is read by a process that the
permission bits bind)."""
import collections
import json
import os
import shutil
import subprocess
import sys

import pytest

import Tessary

from test_pkg_site_record import Host, OK_DRAW, answers, make_bench

F_CHK = Tessary.FileCheckErr


def _file_in_place_of(area):
    shutil.rmtree(area)
    area.write_bytes(b"")
    return area


def area_a_file(root, site):
    return _file_in_place_of(site / "images" / ".img.runs")


def area_a_link(root, site):
    area = site / "images" / ".img.runs"
    shutil.move(area, root / "moved-area")
    os.symlink(root / "moved-area", area)
    return area


def area_unreadable(root, site):
    area = site / "images" / ".img.runs"
    area.chmod(0)
    return area


def extraction_area_a_file(root, site):
    return _file_in_place_of(site / "fw" / ".img.runs")


def extraction_folder_a_file(root, site):
    return _file_in_place_of(site / "fw")


def information_link_to_nothing(root, site):
    info = root / "pkg" / "imagedata.json"
    info.unlink()
    os.symlink(root / "outside" / "a" / "b" / "x.json", info)
    return info


def removed(path):
    if path.is_dir() and not path.is_symlink():
        shutil.rmtree(path)
    else:
        path.unlink()


# After a good first run, the site made so (the function answers the path
# the refusal names); what the refusal says stands there and the way out;
# the way out taken.
State = collections.namedtuple("State", "make stands way_out take_way_out")
STATES = {
    "images area a file": State(area_a_file, "is a file", "remove it and run again", removed),
    "images area a link to a folder": State(area_a_link, "is a symbolic link to ",
                                            "remove the link and run again", removed),
    "images area unreadable": State(area_unreadable, "is a folder this process cannot read and write",
                                    "give it access to the folder", lambda p: p.chmod(0o755)),
    "extraction area a file": State(extraction_area_a_file, "is a file", "remove it and run again", removed),
    "extraction folder a file": State(extraction_folder_a_file, "is a file",
                                      "remove it, or configure another folder, and run again", removed),
    "information file a link to nothing": State(information_link_to_nothing, "is a symbolic link to ",
                                                "which names nothing: remove the link", removed),
}


def bound_by_permissions():
    """The command that runs a child the permission bits bind (root without
    the capabilities that pass them by), or the reason there is none."""
    if os.geteuid() != 0:
        return [sys.executable], None
    if shutil.which("setpriv") is None:
        return None, "setpriv is not installed, and root reads any folder"
    caps = "-dac_override,-dac_read_search"
    return ["setpriv", f"--inh-caps={caps}", f"--bounding-set={caps}", sys.executable], None


def child_answers(bench):
    """One draw run in a child process bound by the permission bits: its
    answers and its error output."""
    cmd, why = bound_by_permissions()
    if cmd is None:
        pytest.skip(why)
    p = subprocess.run([*cmd, __file__, str(bench.cfg)], capture_output=True, text=True, timeout=300,
                       env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert p.returncode == 0, p.stderr[-3000:]
    return json.loads(p.stdout.strip().splitlines()[-1]), p.stderr


@pytest.mark.parametrize("state", STATES)
def test_a_site_state_no_run_can_use_is_refused_with_the_way_out(tmp_path, monkeypatch, capfd, state):
    s = STATES[state]
    bench = make_bench(tmp_path, monkeypatch, False)
    assert answers(bench, False) == OK_DRAW
    path = s.make(tmp_path, bench.site)
    bench.package(data_reps=40)
    before = {p: p.read_bytes() for p in bench.site.rglob("*.bin") if p.is_file() and ".img.runs" not in p.parts}
    capfd.readouterr()
    if s.make is area_unreadable:
        got, err = child_answers(bench)
    else:
        got, err = answers(bench, False), capfd.readouterr().err
    assert got == [F_CHK]  # the first step, before anything is made or moved
    lines = [line for line in err.splitlines() if f"{path} {s.stands}" in line]
    assert len(lines) == 1, err[-3000:]
    assert s.way_out in lines[0], lines[0]
    assert not (tmp_path / "outside").exists()
    assert {p: p.read_bytes() for p in before} == before
    s.take_way_out(path)
    assert answers(bench, False) == OK_DRAW
    assert (bench.site / "images" / "system.bin").read_bytes() == bench.refs["ap"]


if __name__ == "__main__":
    print(json.dumps(answers(Host(sys.argv[1]), False)), flush=True)
