"""brenko end to end on ARM images built here: merge, convert, test, extract."""
import json
import struct
import subprocess

import crcmod.predefined
import pytest

from packer_fixtures import AS, LD, build_elf, objcopy_bin, private_brenko, run, sha256sum, OBJDUMP, OBJCOPY

MEM_H = """\
/* memory map */
#define FLASH_BASE 0x00800000UL
#define AP_FLASH_ADDR (FLASH_BASE + 0x0)
#define AP_FLASH_SIZE 0x10000
#define CP_FLASH_ADDR (FLASH_BASE + 0x100000)
#define CP_FLASH_SIZE (64 * 1024)
#define PT_ADDR 0x007F0000
#define PT_SIZE 0x1000
"""

LAYOUT = {
    "loadAddr": "PT_ADDR", "loadSize": "PT_SIZE",
    "module": [
        {"address": "AP_FLASH_ADDR", "length": "AP_FLASH_SIZE", "attribute": 1, "valid": 1, "rsvd": [2, 3]},
        {"address": "CP_FLASH_ADDR", "length": "CP_FLASH_SIZE", "attribute": 0x1FF, "valid": 1, "rsvd": [0, 0, 9]},
    ],
}


@pytest.fixture
def build(tmp_path):
    exe = private_brenko(tmp_path)
    src = tmp_path / "src"
    ap_elf, _ = build_elf(src, "ap", 0x00800000)
    cp_elf, _ = build_elf(src, "cp", 0x00900000, data_reps=5)
    refs = {n: objcopy_bin(e, tmp_path / f"{n}.ref") for n, e in (("ap", ap_elf), ("cp", cp_elf))}
    (src / "mem.h").write_text(MEM_H)
    (src / "layout.json").write_text(json.dumps(LAYOUT))
    return exe, src, refs


def merge_args(src, out, ptt=True):
    args = ["-m",
            "-input", src / "ap.elf", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
            "-input", src / "cp.elf", "-flashsize", "CP_FLASH_SIZE", "-addrname", "CP_FLASH_ADDR",
            "-def", src / "mem.h", "-outfile", out, "-PkgMode", "1", "-productname", "'board-a'",
            "-kvdata", '"k=v"', "-banoldtool", "1", "-cpflash", "0",
            "-baseaddr", "FLASH_BASE", "-basesize", "AP_FLASH_SIZE", "-SecBoot", "0x5"]
    if ptt:
        args += ["-ptt", src / "layout.json"]
    return args


def test_elf_files_become_a_package_that_extracts_to_objcopy_output(build, tmp_path):
    exe, src, refs = build
    merged = tmp_path / "work" / "fw.elf"
    merged.parent.mkdir()
    assert run(exe, *merge_args(src, merged)) == (0, "")
    # -f lists the images of the merged file, in record order.
    assert run(exe, "-f", merged, src / "ap.elf") == (0, "ap\ncp\n")
    rc, err = run(exe, "-g", merged, OBJDUMP, OBJCOPY)
    assert rc == 0, err
    pkg = tmp_path / "work" / "fw.binpkg"
    # The command consumed its input and intermediates: only the package is left.
    assert sorted(p.name for p in merged.parent.iterdir()) == ["fw.binpkg"]
    assert run(exe, "-t", "-PM", pkg) == (0, "")

    out = tmp_path / "ext"
    info = out / "imagedata.json"
    rc, err = run(exe, "-E", "-input", pkg, "-info", info, "-dir", out)
    assert rc == 0, err
    for name, ref in refs.items():
        assert (out / f"{name}.bin").read_bytes() == ref
    doc = json.loads(info.read_text())
    assert list(doc) == ["HashAlgorithm", "imagepath", "pkgarg", "imageinfo", "SecBootEn", "version"]
    assert doc["imagepath"] == f"{out}/" and doc["version"] == "112" and doc["SecBootEn"] == 5
    assert doc["pkgarg"] == {"pkgmode": 1, "productname": "board-a", "kvdata": "k=v", "cpflash": 0,
                             "FLASH_BASE": 0x800000, "AP_FLASH_SIZE": 0x10000}
    entries = doc["imageinfo"]
    assert [(e["file"], e["type"], e["addr"], e["flashsize"]) for e in entries] == [
        ("ap.bin", "AP", 0x800000, 0x10000), ("cp.bin", "CP", 0x900000, 0x10000),
        ("partition_table.bin", "PT", 0x7F0000, 0x1000), ("ban_old_tool_poison.bin", "VIRTUALIMG", 0, 0)]
    for e in entries[:3]:
        assert e["hash"] == sha256sum(out / e["file"])
    assert entries[3]["hash"] == "0" and not (out / "ban_old_tool_poison.bin").exists()

    # The partition-table file: CRC-16/MODBUS of the rows, rows, 0xFF up to the load size.
    pt = (out / "partition_table.bin").read_bytes()
    crc, n = struct.unpack_from("<HH", pt)
    rows = pt[16:16 + n]
    assert n == 24 and len(pt) == 0x1000 and pt[16 + n:] == b"\xff" * (0x1000 - 16 - n)
    assert crc == crcmod.predefined.mkCrcFun("modbus")(rows)
    assert rows == struct.pack("<IIBBBB", 0x800000, 0x10000, 1, 1, 2, 3) + struct.pack("<IIBBBB", 0x900000, 0x10000, 0xFF, 1, 0, 0)
    rc, err = run(exe, "-P", out / "partition_table.bin")
    assert rc == 0
    assert f"crc:0x{crc:x}\nlen:24\nPartition Table:\n" in err
    assert "|   0x00900000      |   0x00010000      |   255             |   1               |    " in err


def test_a_merged_file_of_one_image_becomes_a_package(build, tmp_path):
    """The merged file's parameters and partition table travel only in a
    package: one image does not make it a bare binary."""
    exe, src, refs = build
    merged = tmp_path / "work" / "one.elf"
    merged.parent.mkdir()
    args = merge_args(src, merged)
    del args[7:13]  # the second image
    assert run(exe, *args) == (0, "")
    assert run(exe, "-g", merged, OBJDUMP, OBJCOPY) == (0, "")
    pkg = merged.with_suffix(".binpkg")
    assert sorted(p.name for p in merged.parent.iterdir()) == ["one.binpkg"]
    assert run(exe, "-t", "-pm", pkg) == (0, "")
    out = tmp_path / "ext"
    assert run(exe, "-E", "-input", pkg, "-info", out / "i.json", "-dir", out) == (0, "")
    doc = json.loads((out / "i.json").read_text())
    assert doc["pkgarg"]["productname"] == "board-a" and doc["version"] == "112"
    assert [e["type"] for e in doc["imageinfo"]] == ["AP", "PT", "VIRTUALIMG"]
    assert (out / "ap.bin").read_bytes() == refs["ap"]


def test_single_elf_becomes_its_binary(build, tmp_path):
    exe, src, refs = build
    elf = src / "ap.elf"
    rc, err = run(exe, "-g", elf)  # tool paths default to Debian's toolchain
    assert rc == 0, err
    assert (src / "ap.bin").read_bytes() == refs["ap"] and not elf.exists()


def test_an_elf_file_without_start_up_routines_is_refused_with_their_names(build, tmp_path):
    exe = build[0]
    (tmp_path / "plain.s").write_text(".syntax unified\n.thumb\n.text\n.global _start\n.thumb_func\n_start:\n b .\n")
    elf = tmp_path / "plain.elf"
    subprocess.run([AS, "-o", tmp_path / "plain.o", tmp_path / "plain.s"], check=True)
    subprocess.run([LD, "-Ttext=0x800000", "-o", elf, tmp_path / "plain.o"], check=True)
    rc, err = run(exe, "-g", elf)
    assert (rc, err) == (255, f"Error: The listing of {elf} names no start-up routine "
                              "(CopyDataRWtoImage, CopyRWDataFromBin, SystemInit, Reset_Handle)\n")
    assert elf.exists() and not (tmp_path / "plain.bin").exists()


def test_arm_linker_output_needs_fromelf(build, tmp_path):
    exe, src, _ = build
    axf = tmp_path / "fw.axf"
    axf.write_bytes((src / "ap.elf").read_bytes())
    rc, err = run(exe, "-g", axf, "/opt/fromelf")
    assert rc == 255 and "fromelf is not available" in err and axf.exists()


def merged_in_work(build, tmp_path):
    """A merged ELF file of the two images in a folder of its own: the
    packer, the folder, the file and its bytes."""
    exe, src, _ = build
    work = tmp_path / "work"
    work.mkdir()
    merged = work / "fw.elf"
    assert run(exe, *merge_args(src, merged, ptt=False))[0] == 0
    return exe, work, merged, merged.read_bytes()


@pytest.mark.parametrize("taken", ["file", "link"])
def test_an_image_name_taken_beside_the_package_is_left_alone(build, tmp_path, taken):
    """A file (or a link) named like one of the package's images was there
    before the run: the run refuses without replacing or removing it."""
    exe, work, merged, before = merged_in_work(build, tmp_path)
    target = tmp_path / "elsewhere.elf"
    target.write_bytes(b"someone's own file")
    if taken == "file":
        (work / "cp.elf").write_bytes(b"someone's own file")
    else:
        (work / "cp.elf").symlink_to(target)
    rc, err = run(exe, "-g", merged, OBJDUMP, OBJCOPY)
    assert rc == 255 and "cp.elf exists" in err
    assert merged.read_bytes() == before
    assert (work / "cp.elf").read_bytes() == b"someone's own file" and target.read_bytes() == b"someone's own file"
    assert sorted(p.name for p in work.iterdir()) == ["cp.elf", "fw.elf"]


@pytest.mark.parametrize("failing", ["ap", "cp"])
def test_failing_conversion_keeps_its_input(build, tmp_path, failing):
    """The conversion of one image fails; a file named like an image's binary
    was there before the run and keeps its bytes, whichever image failed."""
    exe, work, merged, before = merged_in_work(build, tmp_path)
    (work / "ap.bin").write_bytes(b"an earlier file")
    objcopy = tmp_path / "objcopy"
    objcopy.write_text(f'#!/bin/sh\ncase "$3" in */{failing}.elf) exit 1;; esac\nexec {OBJCOPY} "$@"\n')
    objcopy.chmod(0o755)
    rc, err = run(exe, "-g", merged, OBJDUMP, objcopy)
    assert rc == 255 and "failed with exit status 1" in err
    assert merged.read_bytes() == before
    assert (work / "ap.bin").read_bytes() == b"an earlier file"
    assert sorted(p.name for p in work.iterdir()) == ["ap.bin", "fw.elf"]


def test_raw_binaries_merge_into_a_package(build, tmp_path):
    exe, src, refs = build
    bins = tmp_path / "bins"
    bins.mkdir()
    for name, ref in refs.items():
        (bins / f"{name}.bin").write_bytes(ref)
    pkg = tmp_path / "raw.binpkg"
    args = ["-M", "-input", bins / "ap.bin", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
            "-input", bins / "cp.bin", "-addrname", "CP_FLASH_ADDR", "-flashsize", "CP_FLASH_SIZE",
            "-def", src / "mem.h", "-outfile", pkg, "-pkgmode", "0", "-productname", "p", "-kvdata", "k=x",
            "-banoldtool", "0"]
    assert run(exe, *args) == (0, "")
    data = pkg.read_bytes()
    assert data[:8].rstrip(b"\0") == b"111" and data[8:12] == b"bpkg"
    count, _, pcount, psize = struct.unpack_from("<I8sHH", data, 16)
    assert (count, pcount, psize) == (2, 4, 560)
    first = 52 + psize
    name, addr, fsize, offset, size = struct.unpack_from("<64sIIII", data, first)
    assert (name.rstrip(b"\0"), addr, fsize, offset, size) == (b"ap", 0x800000, 0x10000, first, len(refs["ap"]))
    assert data[first + 80:first + 144].decode() == sha256sum(bins / "ap.bin")
    assert all((bins / f"{n}.bin").exists() for n in refs), "-M keeps its inputs"
    assert run(exe, "-t", "-pm", pkg) == (0, "")

    out = tmp_path / "x"
    assert run(exe, "-E", "-input", pkg, "-info", out / "i.json", "-dir", out) == (0, "")
    doc = json.loads((out / "i.json").read_text())
    assert "SecBootEn" not in doc and doc["version"] == "111"
    assert [e["file"] for e in doc["imageinfo"]] == ["ap.bin", "cp.bin"], "banoldtool 0 adds no entry"

    # With a memory layout the package is "112" and the tables are printed.
    rc, err = run(exe, *args[:-8], "-ptt", src / "layout.json", "-outfile", tmp_path / "pt.binpkg")
    assert rc == 0
    assert (tmp_path / "pt.binpkg").read_bytes()[:3] == b"112"
    assert "\nPSRAM Information:\n" in err and "\nPartition Table:\n" in err


@pytest.mark.parametrize("rows,rc", [(5461, 0), (5462, 255)])
def test_partition_rows_beyond_the_file_limit_are_refused_on_write(build, tmp_path, rows, rc):
    # the partition-table file counts the rows' bytes in 16 bits: 5461 rows at most
    exe, src, refs = build
    (tmp_path / "a.bin").write_bytes(refs["ap"])
    layout = dict(LAYOUT, module=[{"address": "AP_FLASH_ADDR", "length": "PT_SIZE", "attribute": 1, "valid": 1,
                                     "rsvd": [0, 0]}] * rows)
    (tmp_path / "big.json").write_text(json.dumps(layout))
    pkg = tmp_path / "big.binpkg"
    got, err = run(exe, "-M", "-input", tmp_path / "a.bin", "-addrname", "AP_FLASH_ADDR", "-flashsize",
                   "AP_FLASH_SIZE", "-def", src / "mem.h", "-ptt", tmp_path / "big.json", "-outfile", pkg)
    assert got == rc, err
    if rc:
        assert "5462 partition rows, at most 5461" in err and not pkg.exists()
    else:
        out = tmp_path / "x"
        assert run(exe, "-E", "-input", pkg, "-info", out / "i.json", "-dir", out)[0] == 0


def test_package_without_info_extracts_beside_itself(build, tmp_path):
    exe, src, refs = build
    (tmp_path / "a.bin").write_bytes(refs["ap"])
    pkg = tmp_path / "p" / "one.binpkg"
    pkg.parent.mkdir()
    assert run(exe, "-M", "-input", tmp_path / "a.bin", "-addrname", "AP_FLASH_ADDR", "-flashsize",
               "AP_FLASH_SIZE", "-def", src / "mem.h", "-outfile", pkg)[0] == 0
    assert run(exe, "-E", "xx", "-input", pkg) == (0, "")
    # (the folder's area records the package extracted)
    assert sorted(p.name for p in pkg.parent.iterdir()) == [".img.runs", "a.bin", "one.binpkg"]


def records_of(path):
    data = path.read_bytes()
    count, _, pcount, psize = struct.unpack_from("<I8sHH", data, 16)
    params = [data[52 + 140 * i:52 + 140 * (i + 1)] for i in range(pcount)]
    first = 52 + psize
    recs = [struct.unpack_from("<64sIIII256s16s", data, first + 364 * i) for i in range(count)]
    return params, [(r[0].rstrip(b"\0").decode(), r[1], r[2], r[3], r[4], r[6].rstrip(b"\0").decode()) for r in recs]


def test_merge_option_groups_and_pairs(build, tmp_path):
    exe, src, _ = build
    out = tmp_path / "m.elf"
    args = ["-m", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE", "-input", src / "ap.elf",
            "-input", src / "cp.elf", "-addrname", "CP_FLASH_ADDR",  # weight 5: dropped
            "-DEF", src / "mem.h", "-outfile", out,
            "-baseaddr", "FLASH_BASE", "-basesize", "AP_FLASH_SIZE", "-BASESIZE", "CP_FLASH_SIZE", "-baseaddr", "PT_ADDR"]
    assert run(exe, *args) == (0, "")
    params, recs = records_of(out)
    size = (src / "ap.elf").stat().st_size
    assert recs == [("ap", 0x800000, 0x10000, 52 + 280 + 364, size, "AP")]
    pairs = [struct.unpack_from("<HH64sI64sI", p) for p in params]
    assert [(t, a.rstrip(b"\0"), x, b.rstrip(b"\0"), y) for t, _, a, x, b, y in pairs] == [
        (3, b"FLASH_BASE", 0x800000, b"AP_FLASH_SIZE", 0x10000), (3, b"PT_ADDR", 0x7F0000, b"CP_FLASH_SIZE", 0x10000)]
    assert out.read_bytes()[52 + 280 + 364:] == (src / "ap.elf").read_bytes()

    for bad, message in [(["-baseaddr", "NOPE", "-basesize", "PT_SIZE"], "Can't find the definition of macro NOPE"),
                         (["-addrname", "NOPE", "-flashsize", "PT_SIZE", "-input", src / "ap.elf"],
                          "Can't find the definition of macro 'NOPE'"),
                         (["-pkgmode", "4294967296"], "stoul argument out of range"),
                         (["-outfile", src / "ap.elf"], "is also an input")]:
        base = ["-m", "-input", src / "ap.elf", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
                "-def", src / "mem.h", "-outfile", tmp_path / "n.elf"]
        rc, err = run(exe, *base, *bad)
        assert rc == 255 and message in err, err
    assert (src / "ap.elf").read_bytes()[:4] == b"\x7fELF"


def test_duplicate_image_names_are_refused(build, tmp_path):
    """Two images of one name would replace each other: refused when writing
    (-M, -m, an image named like the 112 package's table) and extracting."""
    exe, src, refs = build
    for d in ("one", "two"):
        (tmp_path / d).mkdir()
        (tmp_path / d / "ap.bin").write_bytes(refs["ap"])
    (tmp_path / "partition_table.bin").write_bytes(refs["ap"])
    pkg = tmp_path / "dup.binpkg"

    def merge(*inputs, ptt=()):
        args = ["-M"]
        for i in inputs:
            args += ["-input", i, "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE"]
        return run(exe, *args, "-def", src / "mem.h", *ptt, "-outfile", pkg)

    for inputs, ptt in [((tmp_path / "one" / "ap.bin", tmp_path / "two" / "ap.bin"), ()),
                        ((tmp_path / "partition_table.bin",), ("-ptt", src / "layout.json"))]:
        rc, err = merge(*inputs, ptt=ptt)
        assert rc == 255 and "Duplicate image name" in err, err
    merged = tmp_path / "dup.elf"
    (tmp_path / "two" / "ap.elf").write_bytes((src / "ap.elf").read_bytes())
    rc, err = run(exe, "-m", "-input", src / "ap.elf", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
                  "-input", tmp_path / "two" / "ap.elf", "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
                  "-def", src / "mem.h", "-outfile", merged)
    assert rc == 255 and "Duplicate image name" in err, err

    # a package whose second record is renamed to the first's name
    (tmp_path / "cp.bin").write_bytes(refs["ap"])
    assert merge(tmp_path / "one" / "ap.bin", tmp_path / "cp.bin")[0] == 0
    data = bytearray(pkg.read_bytes())
    second = data.index(b"cp" + bytes(62))
    data[second:second + 2] = b"ap"
    pkg.write_bytes(bytes(data))
    out = tmp_path / "x"
    rc, err = run(exe, "-E", "-input", pkg, "-info", out / "i.json", "-dir", out)
    assert rc != 0 and "Duplicate image name" in err, err


@pytest.mark.parametrize("info", ["x/a.bin", "x/partition_table.bin", "x/./a.bin", "p/one.binpkg"])
def test_extraction_refuses_an_information_file_over_an_image_before_writing(build, tmp_path, info):
    exe, src, refs = build
    (tmp_path / "a.bin").write_bytes(refs["ap"])
    pkg = tmp_path / "p" / "one.binpkg"
    pkg.parent.mkdir()
    assert run(exe, "-M", "-input", tmp_path / "a.bin", "-addrname", "AP_FLASH_ADDR", "-flashsize",
               "AP_FLASH_SIZE", "-def", src / "mem.h", "-outfile", pkg, "-ptt", src / "layout.json")[0] == 0
    out = tmp_path / "x"
    out.mkdir()
    pkg_bytes = pkg.read_bytes()
    rc, err = run(exe, "-E", "-input", pkg, "-info", tmp_path / info, "-dir", out)
    assert rc == 255 and ("is also" in err or "would replace the package" in err), err
    assert list(out.iterdir()) == [] and pkg.read_bytes() == pkg_bytes


@pytest.mark.parametrize("letter", ["-M", "-m"])
def test_a_merge_never_writes_over_its_header_or_layout(build, tmp_path, letter):
    exe, src, refs = build
    (tmp_path / "a.bin").write_bytes(refs["ap"])
    first = tmp_path / "a.bin" if letter == "-M" else src / "ap.elf"
    for target in (src / "mem.h", src / "layout.json"):
        before = target.read_bytes()
        rc, err = run(exe, letter, "-input", first, "-addrname", "AP_FLASH_ADDR", "-flashsize", "AP_FLASH_SIZE",
                      "-def", src / "mem.h", "-ptt", src / "layout.json", "-outfile", target)
        assert rc == 255 and "is also an input" in err, err
        assert target.read_bytes() == before
