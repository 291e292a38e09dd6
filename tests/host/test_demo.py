"""The README's main job: a signed agent and a system image burned into the simulated board."""
import os
import subprocess
import sys

SRC = os.environ.get("FLASH_SOURCE_DIR", "../..")
BIN = os.path.join(os.environ.get("FLASH_BINARY_DIR", "build"), "bin", "boardsim")


def test_burn_demo_fills_the_simulated_flash():
    out = subprocess.run([sys.executable, os.path.join(SRC, "examples", "burn_demo.py"), BIN],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "holds the 524288-byte system image: yes" in out.stdout
