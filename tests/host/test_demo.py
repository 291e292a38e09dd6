"""The README's main job: four simulated boards burned at once through
do_main by the example host script, each flash read back."""
import os
import subprocess
import sys

SRC = os.environ.get("FLASH_SOURCE_DIR", "../..")
BUILD = os.environ.get("FLASH_BINARY_DIR", "build")


def test_demo_burns_four_boards(tmp_path):
    out = subprocess.run([sys.executable, os.path.join(SRC, "scripts", "demo_run.py"), "--build", BUILD,
                          "--tool", str(tmp_path), "--boards", "4", "--baud", "0"],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    assert ["line %d: result 0x00000000 success" % n for n in range(4)] == [l for l in lines if ": result " in l]
    assert "4 of 4 boards hold every image" in lines
    assert all("MISSING" not in l for l in lines)
