"""A package run killed at each of its renames in turn (the run in a child
process, this file its host, as in test_pkg_site_record): a station burns
and loads between the kill and the next run."""
import os
import shutil

import pytest

import Torvane

import burn_helpers as bh
from pkg_bench import AP_ADDR, BL_ADDR, CP_ADDR
from test_pkg_run import configured_images
from test_pkg_site_record import OK_DRAW, OK_REGEN, answers, make_bench, run_traced


@pytest.fixture
def board():
    b = bh.Board()
    yield b
    b.close()


def images_of(refs):
    """A package's images where a burn puts them: storage and offset."""
    return {("ap_flash", BL_ADDR - bh.AP_BASE): refs["bl"], ("ap_flash", AP_ADDR - bh.AP_BASE): refs["ap"],
            ("cp_flash", CP_ADDR - bh.CP_BASE): refs["cp"]}


def station_burn(bench, board):
    """A station's burn of the set it loaded: its answer and what the board
    got, by storage and offset."""
    before = len(board.transcript("burned"))
    ret = Torvane.tProductLine.GetLineById(bench.line).Burn(bench.command())
    return ret, {(f["storage"], f["offset"]): bh.burned(board, f["storage"], f["offset"], f["size"])
                 for _, f in board.transcript("burned")[before:]}


@pytest.mark.parametrize("regen", [False, True], ids=["draw", "regeneration"])
def test_a_run_killed_at_any_rename_leaves_one_package_to_load_and_burn(tmp_path, monkeypatch, board, regen):
    """A run of a new package killed at each of its renames in turn: a
    station that loaded the site before burns, then loads and burns again;
    each burn that answers 0 puts one package's images whole on the board,
    and the next run answers 0 and puts the new package in place."""
    ok = OK_REGEN if regen else OK_DRAW
    bench = make_bench(tmp_path, monkeypatch, regen, board=board)
    assert answers(bench, regen) == ok
    packages = []
    for reps in (32, 48):
        bench.package(bench.opts, bench.inputs, data_reps=reps)
        keep = tmp_path / f"package-{reps}"
        shutil.copyfile(bench.pkg, keep)
        packages.append((keep, images_of(bench.refs), bench.refs))
    # the renames of a run replacing the first package by the second
    shutil.copyfile(packages[0][0], bench.pkg)
    assert answers(bench, regen) == ok
    shutil.copyfile(packages[1][0], bench.pkg)
    got, whole = run_traced(bench, tmp_path / "whole.trace", regen=regen)
    assert got == ok
    killed_at = set()
    for n in range(1, len(whole) + 1):
        old, new = packages[n % 2], packages[(n + 1) % 2]
        bench.loadpara()
        shutil.copyfile(new[0], tmp_path / "next.pkg")
        os.replace(tmp_path / "next.pkg", bench.pkg)
        got, calls = run_traced(bench, tmp_path / "kill.trace", kill_at=n, regen=regen)
        if got is None:
            killed_at.add(calls[-1])
        ret, burned = station_burn(bench, board)
        assert ret != 0 or burned in (old[1], new[1]), (n, calls[-1:])
        bench.loadpara()
        ret, burned = station_burn(bench, board)
        assert ret == 0 and burned in (old[1], new[1]), (n, calls[-1:])
        assert answers(bench, regen) == ok, (n, calls[-1:])
        for name, path in configured_images(bench).items():
            assert (bench.site / path).read_bytes() == new[2][name], (n, name)
    assert killed_at == set(whole)
    assert not [p for p in tmp_path.rglob("*") if ".rpl-" in p.name or ".old-" in p.name]
