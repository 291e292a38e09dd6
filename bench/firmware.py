"""Firmware-like inputs for the packer benchmarks: Thumb code shaped like a
compiler's output (prologues, loads and stores, calls, branches, literal
pools), assembled into an ARM image by the Debian cross binutils."""
import random
import struct
import subprocess
from pathlib import Path

FLASH_BASE = 0x00800000
RAM_BASE = 0x20000000


def _template(rnd):
    """One function shape: a list of (kind, fields) the emitter turns into code."""
    ops = []
    for _ in range(rnd.randint(6, 60)):
        k = rnd.random()
        rd, rn, x = rnd.randrange(8), rnd.randrange(8), rnd.randrange(8)
        if k < 0.18:
            ops.append(("h", 0x6800 | x << 6 | rn << 3 | rd))  # ldr rd, [rn, #imm]
        elif k < 0.30:
            ops.append(("h", 0x6000 | x << 6 | rn << 3 | rd))  # str
        elif k < 0.42:
            ops.append(("h", 0x2000 | rd << 8 | rnd.choice((0, 1, 2, 4, 8, 0xFF, rnd.randrange(256)))))  # movs
        elif k < 0.52:
            ops.append(("h", 0x1C00 | x << 6 | rn << 3 | rd))  # adds rd, rn, #imm3
        elif k < 0.60:
            ops.append(("h", 0x2800 | rn << 8 | rnd.randrange(16)))  # cmp
            ops.append(("h", 0xD000 | rnd.choice((0, 1, 0xA, 0xB, 0xC, 0xD)) << 8 | rnd.randrange(2, 24)))  # b<cond>
        elif k < 0.68:
            ops.append(("h", 0x4600 | rnd.randrange(16) << 3 | rd))  # mov rd, rm
        elif k < 0.78:
            ops.append(("bl", None))
        elif k < 0.90:
            ops.append(("lit", rd))  # ldr rd, [pc, #pool]
        else:
            ops.append(("h", 0x1800 | x << 6 | rn << 3 | rd))  # adds rd, rn, rm
    return rnd.choice((0x10, 0x30, 0x70, 0xF0)), ops


def _function(rnd, out, pc, shape, callees, globals_):
    """Appends one function of the given shape, a few fields varied; returns the new pc."""
    regs, ops = shape
    h = [0xB500 | regs]  # push {..., lr}
    pool = []
    for kind, v in ops:
        if kind == "h":
            h.append(v ^ rnd.randrange(8) if rnd.random() < 0.08 else v)
        elif kind == "bl":
            # the offset to a known function depends on the call site
            off = (rnd.choice(callees) - (pc + 2 * len(h) + 4)) >> 1
            h.append(0xF000 | (off >> 11) & 0x7FF)
            h.append(0xF800 | off & 0x7FF)
        else:
            h.append(0x4800 | v << 8 | len(pool))
            pool.append(rnd.choice(globals_))
    h.append(0xBD00 | regs)  # pop {..., pc}
    if len(h) % 2:
        h.append(0xBF00)  # nop to align the pool
    out += struct.pack(f"<{len(h)}H", *h)
    out += struct.pack(f"<{len(pool)}I", *pool)
    return pc + 2 * len(h) + 4 * len(pool)


def code_bytes(size, seed=305):
    rnd = random.Random(seed)
    shapes = [_template(rnd) for _ in range(600)]
    globals_ = [rnd.choice((FLASH_BASE, RAM_BASE, 0x40000000)) + rnd.randrange(0x4000) * 4 for _ in range(2000)]
    out = bytearray()
    pc = FLASH_BASE
    callees = [pc]
    while len(out) < size:
        pc = _function(rnd, out, pc, rnd.choice(shapes), callees, globals_)
        callees.append(pc)
        if len(callees) > 400:
            callees.pop(rnd.randrange(len(callees)))
    return bytes(out[:size])


IMAGE_S = """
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
    ldr r0, =__xip_end
    b .
{sections}"""

IMAGE_SECTION_S = """
    .section .data{n},"aw"
    .incbin "{blob}"
"""

IMAGE_LD = """
MEMORY {{ FLASH (rx) : ORIGIN = 0x00800000, LENGTH = 16M
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16M }}
SECTIONS {{
  .isr_vector : {{ KEEP(*(.isr_vector)) }} > FLASH
  .text : {{ *(.text*) . = ALIGN(4); }} > FLASH
  PROVIDE(__xip_end = .);
{sections}  _psram_start = 0x60000000;
  _psram_end = 0x60100000;
  _psram_nc_start = 0x60100000;
  _psram_nc_end = 0x60200000;
  _msmb_nc_start = 0x30000000;
  _msmb_nc_end = 0x30010000;
}}
"""


def section_names(count):
    """The names of the image's `count` data sections: data, data1, data2, ..."""
    return ["data" + (str(i) if i else "") for i in range(count)]


def build_image(folder, blob, sections=1):
    """Links `blob` as the image's data, cut into `sections` sections of
    equal length (section_names); returns (elf, map, raw binary)."""
    folder = Path(folder)
    (folder / "code.bin").write_bytes(blob)
    step = -(-len(blob) // sections)
    asm, ld = "", ""
    for i, name in enumerate(section_names(sections)):
        part = folder / f"code.{i}.bin"
        part.write_bytes(blob[i * step:(i + 1) * step])
        asm += IMAGE_SECTION_S.format(n=name[4:], blob=part)
        ld += f"  .{name} : {{ *(.{name}) . = ALIGN(4); }} > RAM AT > FLASH\n"
    (folder / "fw.s").write_text(IMAGE_S.format(sections=asm))
    (folder / "fw.ld").write_text(IMAGE_LD.format(sections=ld))
    subprocess.run(["arm-none-eabi-as", "-o", folder / "fw.o", folder / "fw.s"], check=True)
    subprocess.run(["arm-none-eabi-ld", "-T", folder / "fw.ld", "-Map", folder / "fw.map", "-o", folder / "fw.elf",
                    folder / "fw.o"], check=True)
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", folder / "fw.elf", folder / "fw.raw.bin"], check=True)
    return folder / "fw.elf", folder / "fw.map", folder / "fw.raw.bin"
