"""Helpers for the packer host tests: the built brenko in a private folder,
ARM ELF files assembled and linked here, and runs of brenko."""
import os
import shutil
import subprocess
from pathlib import Path

BUILD = Path(os.environ.get("FLASH_BINARY_DIR", Path(__file__).resolve().parents[2] / "build"))
BRENKO = BUILD / "bin" / "brenko"

AS = "arm-none-eabi-as"
LD = "arm-none-eabi-ld"
OBJCOPY = "/usr/bin/arm-none-eabi-objcopy"
OBJDUMP = "/usr/bin/arm-none-eabi-objdump"

APP_S = """
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .isr_vector,"a"
    .word 0x20001000
    .word Reset_Handler
    .text
    .global Reset_Handler
    .thumb_func
Reset_Handler:
    bl SystemInit
    b .
    .thumb_func
SystemInit:
    ldr r0, =__xip_end
    bx lr
    .section .ramcode,"ax"
    .thumb_func
rc_fn:
    .rept 64
    adds r0, r0, #1
    .endr
    bx lr
    .section .data
    .rept {data_reps}
    .ascii "compressible data block 0123456789abcdef"
    .endr
"""

APP_LD = """
MEMORY {{ FLASH (rx) : ORIGIN = {origin:#x}, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }}
SECTIONS {{
  .isr_vector : {{ KEEP(*(.isr_vector)) }} > FLASH
  .text : {{ *(.text*) . = ALIGN(4); }} > FLASH
  PROVIDE(__xip_end = .);
  .ramcode : {{ *(.ramcode*) . = ALIGN(4); }} > RAM AT > FLASH
  .data : {{ *(.data*) . = ALIGN(4); }} > RAM AT > FLASH
  _psram_start = 0x60000000;
  _psram_end = 0x60100000;
  _psram_nc_start = 0x60100000;
  _psram_nc_end = 0x60200000;
  _msmb_nc_start = 0x30000000;
  _msmb_nc_end = 0x30010000;
}}
"""


def private_brenko(tmp_path):
    """A copy of brenko in its own folder: its scratch folder and debug marker are private."""
    d = tmp_path / "tool"
    d.mkdir()
    exe = d / "brenko"
    shutil.copy2(BRENKO, exe)
    return exe


def run(exe, *args, cwd=None, timeout=None, preexec_fn=None):
    p = subprocess.run([str(exe), *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=timeout,
                       preexec_fn=preexec_fn)
    assert p.stdout == "", "brenko writes nothing to standard output"
    return p.returncode, p.stderr


def build_elf(folder, name, origin=0x00800000, data_reps=32):
    """Assembles and links one ARM image; returns (elf, map)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    src = folder / f"{name}.s"
    src.write_text(APP_S.format(data_reps=data_reps))
    lds = folder / f"{name}.ld"
    lds.write_text(APP_LD.format(origin=origin))
    obj = folder / f"{name}.o"
    elf = folder / f"{name}.elf"
    mapf = folder / f"{name}.map"
    subprocess.run([AS, "-o", obj, src], check=True)
    subprocess.run([LD, "-T", lds, "-Map", mapf, "-o", elf, obj], check=True)
    return elf, mapf


def objcopy_bin(elf, out):
    subprocess.run([OBJCOPY, "-O", "binary", str(elf), str(out)], check=True)
    return Path(out).read_bytes()


def sha256sum(path):
    out = subprocess.run(["sha256sum", str(path)], check=True, capture_output=True, text=True).stdout
    return out.split()[0].upper()
