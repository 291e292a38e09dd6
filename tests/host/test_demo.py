"""The README's main job: four simulated boards burned at once through
do_main by the example host script, each flash read back."""
import os
import re
import subprocess
import sys

SRC = os.environ.get("FLASH_SOURCE_DIR", "../..")
BUILD = os.environ.get("FLASH_BINARY_DIR", "build")


def test_demo_burns_four_boards(tmp_path, tool_folder_as_built):
    # the build's programs with this process's own tool folder: the demo's
    # loads keep their digest there, not in the build's
    build = tmp_path / "build"
    build.mkdir()
    (build / "bin").symlink_to(os.path.abspath(os.path.join(BUILD, "bin")))
    (build / "python").symlink_to(tool_folder_as_built)
    out = subprocess.run([sys.executable, os.path.join(SRC, "scripts", "demo_run.py"), "--build", str(build),
                          "--tool", str(tmp_path), "--boards", "4", "--baud", "0"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    assert ["line %d: result 0x00000000 success" % n for n in range(4)] == [l for l in lines if ": result " in l]
    assert "4 of 4 boards hold every image" in lines
    assert all("MISSING" not in l for l in lines)


def test_the_host_script_reports_a_failing_line_as_failed(tmp_path):
    """Two lines, the second's board reset by a program that fails with a
    code that has no text: the script says so, and answers 1."""
    sys.path.insert(0, os.path.dirname(__file__))
    import burn_helpers
    from do_main_helpers import Tool
    boards = [burn_helpers.Board() for _ in range(2)]
    try:
        reset = tmp_path / "reset.sh"
        reset.write_text("#!/bin/sh\n[ \"$2\" = \"%s\" ] && exit 7\nexit 0\n" % boards[1].path)
        reset.chmod(0o755)
        tool = Tool(tmp_path / "tool", lines=2, config={"control": {"externreset": str(reset)}})
        env = dict(os.environ, FLASH_LOG_LEVEL="critical")  # this process's own tool folder
        out = subprocess.run([sys.executable, os.path.join(SRC, "examples", "burn_lines.py"), tool.cfgfile,
                              *(b.path for b in boards)], capture_output=True, text=True, timeout=300, env=env)
    finally:
        for b in boards:
            b.close()
    assert [l for l in out.stdout.splitlines() if ": result " in l] == [
        "line 0: result 0x00000000 success", "line 1: result 0x00000007 failed"], out.stdout + out.stderr
    assert out.returncode == 1


def test_the_host_script_says_success_for_0_only():
    sys.path.insert(0, os.path.join(SRC, "examples"))
    import Tessary
    import burn_lines
    rows = [(0, "success"), (1, "failed: the board refused a command (NACK)"), (Tessary.InvalidUpgCtrlError, "failed"),
            (Tessary.PkgIniCfgRegenStateErr, "failed"), (Tessary.ParameterError, "failed: parameter error")]
    assert [burn_lines.outcome(ret) for ret, _ in rows] == [said for _, said in rows]


def on_a_terminal(command, env, timeout=300):
    """`command` with its standard streams on a pseudo-terminal, to its end:
    (exit code, everything it wrote)."""
    master, slave = os.openpty()
    proc = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    out = b""
    try:
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # every writer's end closed
                break
            if not data:
                break
            out += data
        return proc.wait(timeout), out.decode(errors="replace")
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()


def test_the_demo_as_shipped_names_a_log_that_holds_a_failed_lines_cause(tmp_path, tool_folder_as_built):
    """scripts/demo on a built tree (its build step a no-op), every board
    selecting another image than the one sent: the log the host names after
    the results holds the cause."""
    build, stub = tmp_path / "build", tmp_path / "stub"
    (build / "bin").mkdir(parents=True)
    stub.mkdir()
    (build / "python").symlink_to(tool_folder_as_built)
    boardsim = build / "bin" / "boardsim"
    boardsim.write_text("#!/bin/sh\nexec %s \"$@\" --fault cmd=0x21,kind=wrongimage,state=agent\n"
                        % os.path.abspath(os.path.join(BUILD, "bin", "boardsim")))
    (stub / "cmake").write_text("#!/bin/sh\nexit 0\n")
    for script in (boardsim, stub / "cmake"):
        script.chmod(0o755)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "FLASH_LOG_LEVEL"}
    env.update(PATH="%s:%s" % (stub, env["PATH"]), BUILD_DIR=str(build), TMPDIR=str(tmp))
    code, out = on_a_terminal([os.path.join(SRC, "scripts", "demo")], env)
    assert code == 1, out[-3000:]
    assert "4 lines: 0 burned, 4 failed" in out, out[-3000:]
    named = re.findall(r"the modules' log[^:]*: (\S+)", out)
    assert len(named) == 1, out[-3000:]
    log = open(named[0]).read()
    assert re.search(r" ERROR .*invalid, required ImageId", log), log[-3000:]
