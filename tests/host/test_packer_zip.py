"""Section compression (-c), restore (-x), PSRAM header (-d) and the -g road
of an ELF file that carries a compress-information block."""
import copy
import hashlib
import json
import lzma
import os
import resource
import shutil
import signal
import struct
import subprocess

import pytest

from packer_fixtures import build_elf, objcopy_bin, private_brenko, run, OBJDUMP

ZMEM_H = """\
#define FLASH_LOAD_ADDR 0x00800000
#define FLASH_LOAD_SIZE 0x4000
#define SECT_RAMCODE 1
#define SECT_DATA 2
#define SECT_DATA_ALIAS (1 + 1)
#define GRP_SIZE 0x1000
#define SMALL_LOAD_SIZE 0x2000
"""

RAMLAYOUT = {"psramstartAddr": "_psram_start", "psramendAddr": "_psram_end",
             "psramNCstartAddr": "_psram_nc_start", "psramNCendAddr": "_psram_nc_end",
             "msmbNCstartAddr": "_msmb_nc_start", "msmbNCendAddr": "_msmb_nc_end"}


def config(groups, ramlayout=True):
    cfg = {"memfile": "zmem.h", "flashloadAddr": "FLASH_LOAD_ADDR", "flashloadSize": "FLASH_LOAD_SIZE",
           "flashxipEnding": "__xip_end", "unzipGrpMaxSize": None, "sectGrp": copy.deepcopy(groups)}
    if ramlayout:
        cfg.update(ramlayout=RAMLAYOUT, imgtype="APIMG")
    return cfg


ONE_GROUP = [{"grpId": 0, "grpSize": "GRP_SIZE", "sect": [
    {"secname": "ramcode", "sectype": "SECT_RAMCODE", "isTextCode": True},
    {"secname": "data", "sectype": "SECT_DATA", "isCompressed": True}]}]
TWO_GROUPS = [{"grpId": 1, "grpSize": 0x800, "sect": [{"secname": "data", "sectype": "SECT_DATA", "isCompressed": True}]},
              {"grpId": 0, "grpSize": "GRP_SIZE", "sect": [{"secname": "ramcode", "sectype": "SECT_RAMCODE", "isCompressed": True}]}]


@pytest.fixture
def image(tmp_path):
    """An ARM image: raw binary, its map and header, and the build folder holding ELF and listing."""
    exe = private_brenko(tmp_path)
    src = tmp_path / "src"
    elf, mapf = build_elf(src, "z", 0x00800000)
    (src / "zmem.h").write_text(ZMEM_H)
    raw = objcopy_bin(elf, src / "z.raw.bin")
    out = tmp_path / "build"
    out.mkdir()
    shutil.copy2(elf, out / "z.elf")
    (out / "z.size").write_text(subprocess.run([OBJDUMP, "-h", str(elf)], check=True, capture_output=True, text=True).stdout)
    return exe, src, raw, out


def file_size_limit(size):
    """A child's limit on the files it writes: a write past `size` bytes fails
    (EFBIG) instead of ending the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply if size is not None else None


def zip_image(exe, src, out, cfg, prh=True, fsize=None):
    (src / "zip.json").write_text(json.dumps(cfg))
    args = ["-c", "-BIN", src / "z.raw.bin", "-map", src / "z.map", "-cfg", src / "zip.json", "-out", out / "z.bin"]
    if prh:
        args += ["-prh", out / "inc" / "psram.h"]
    return run(exe, *args, preexec_fn=file_size_limit(fsize))


def sections(data):
    xip, comp = struct.unpack_from("<II", data, len(data) - 12)
    magic, n = struct.unpack_from("<II", data, comp)
    assert magic == 0xA5305CBA
    recs = [struct.unpack_from("<IIIIIBBBB32s", data, comp + 8 + 56 * i) for i in range(n)]
    assert struct.unpack_from("<I", data, comp + 8 + 56 * n)[0] == 0xA5305CBD
    return xip, comp, recs


@pytest.mark.parametrize("groups", [ONE_GROUP, TWO_GROUPS], ids=["one-group", "two-groups"])
def test_zipped_image_decodes_independently_and_restores(image, groups):
    exe, src, raw, out = image
    rc, err = zip_image(exe, src, out, config(groups))
    assert rc == 0, err
    assert err.startswith("brenko Version: V1.2.82.182\n")
    data = (out / "z.bin").read_bytes()
    assert len(data) == 0x4000 and data[-4:] == b"CMAR"
    assert reads_back(data, raw) >= 1
    # The ELF beside the output carries the compress-information block.
    assert (out / "z.elf").read_bytes()[-4:] == b"?KVT"
    hdr = (out / "inc" / "psram.h").read_text()
    assert "#define PSRAM_NORET_START_PHYADDR (0x60100000)\n" in hdr and hdr.endswith("#endif\n")

    rc, err = run(exe, "-x", out / "z.bin", out / "restored.bin")
    assert rc == 0, err
    assert (out / "restored.bin").read_bytes() == raw


def test_the_usage_names_the_listing_a_compression_reads(image):
    """An -out ending in .bin reads OUT.size; the ELF file beside it is no
    listing (the block is appended to it), as the usage says."""
    exe, src, raw, out = image
    (out / "z.size").unlink()
    rc, err = zip_image(exe, src, out, config(ONE_GROUP))
    assert rc == 255 and "Error: Can't find %s\n" % (out / "z.size") in err, err
    said = " ".join(subprocess.run([str(exe), "-h"], capture_output=True, text=True).stdout.split())
    assert "needs the section listing OUT.size beside an -out ending in .bin" in said
    assert "OUT.elf as the listing" not in said


def reads_back(data, raw):
    """Checks a zipped image as a reader takes it apart: the unzipped part as
    in `raw`, padding, then each section record's bytes, decoded by python's
    lzma and by xz where compressed, equal to the section in `raw`; the number
    of compressed sections."""
    xip, comp, recs = sections(data)
    assert data[:xip] == raw[:xip] and data[xip:comp] == b"\xff" * (comp - xip)
    compressed = 0
    for magic, off, newlen, origaddr, origlen, typ, flags, grp, kind, digest in recs:
        assert magic == 0xA5305CA0
        stream = data[off:off + newlen]
        lma = {0x20000000: 0x00800018, 0x20000084: 0x0080009c}[origaddr]
        original = raw[lma - 0x800000:lma - 0x800000 + origlen]
        assert digest == hashlib.sha256(original).digest()
        if flags & 0xF:
            compressed += 1
            assert stream[:13] == b"\x5d\x00\x00\x01\x00" + struct.pack("<Q", origlen)
            assert lzma.decompress(stream, format=lzma.FORMAT_ALONE) == original
            xz = subprocess.run(["xz", "--format=lzma", "-dc"], input=stream, capture_output=True, check=True)
            assert xz.stdout == original
            # Without its declared size the stream needs an end marker, which it does not carry.
            unknown = stream[:5] + b"\xff" * 8 + stream[13:]
            with pytest.raises(lzma.LZMAError):
                d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
                d.decompress(unknown)
                if not d.eof:
                    raise lzma.LZMAError("no end marker")
        else:
            assert stream == original
    return compressed


def test_psram_header_compiles_and_names_the_layout(image, tmp_path):
    exe, src, raw, out = image
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    for source in (out / "z.bin", out / "z.elf"):
        prh = tmp_path / f"{source.suffix[1:]}.h"
        assert run(exe, "-D", "-IN", source, "-prh", prh) == (0, f"Creating file {prh}\n")
        c = tmp_path / "use.c"
        c.write_text(f'#include "{prh}"\n#include "{prh}"\n#include <stdio.h>\n'
                     'int main(void) { printf("%x\\n", (unsigned)PSRAM_NORET_START_PHYADDR); return 0; }\n')
        subprocess.run(["gcc", "-Wall", "-Werror", "-o", tmp_path / "use", c], check=True)
        assert subprocess.run([tmp_path / "use"], capture_output=True, text=True).stdout == "60100000\n"


@pytest.mark.parametrize("ext", [".elf", ".ELF", ".Elf", ".axf", ".o"])
def test_convert_recompresses_from_the_stored_block(image, tmp_path, ext):
    """The extension, in any letter case, chooses the toolchain and the section listing."""
    exe, src, raw, out = image
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    g = tmp_path / "g"
    g.mkdir()
    shutil.copy2(out / "z.elf", g / f"z{ext}")
    rc, err = run(exe, "-g", g / f"z{ext}")
    if ext.lower() != ".elf":
        assert rc == 255 and "fromelf is not available" in err
        assert sorted(p.name for p in g.iterdir()) == [f"z{ext}"]
        return
    assert rc == 0, err
    assert (g / "z.bin").read_bytes() == (out / "z.bin").read_bytes()
    assert sorted(p.name for p in g.iterdir()) == ["z.bin"]


def test_ram_layout_table_is_appended_with_a_tail(tmp_path):
    exe = private_brenko(tmp_path)
    elf, _ = build_elf(tmp_path / "s", "t")
    raw = objcopy_bin(elf, tmp_path / "t.ref")
    entries = struct.pack("<III", 0x20000000, 0x20000000, (0x84 << 4) | 1) + struct.pack("<III", 1, 2, 3 << 4)
    trailer = struct.pack("<IIQI", 0, 2, 0, 0x5456523F)
    with open(elf, "ab") as f:
        f.write(entries + trailer)
    assert run(exe, "-g", elf)[0] == 0
    data = (tmp_path / "s" / "t.bin").read_bytes()
    assert data[:len(raw)] == raw and data[len(raw):len(raw) + 24] == entries
    layout, mark, count, ver, xip, comp, magic = struct.unpack_from("<3s2xBBBII4s", data, len(raw) + 24)
    assert (mark, count, ver, xip, comp, magic) == (1, 2, 1, len(raw), len(raw), b"CMAR")


# A smaller image than the good run's, its ELF file not writable past its
# present size: the append of the compress-information block fails.
ELF_NOT_WRITTEN = (lambda c: c.update(sectGrp=copy.deepcopy(ONE_GROUP), flashloadSize="SMALL_LOAD_SIZE"),
                   "z.elf failed, code:27",
                   lambda out: (out / "z.elf").stat().st_size + 8)


def plain_elf(tmp_path, image):
    elf, _ = build_elf(tmp_path / "g", "t")
    return elf, None


def elf_with_block(tmp_path, image):
    """The ELF file of a -c run; its zipped image is 0x4000 bytes, the files
    written before it are smaller."""
    exe, src, raw, out = image
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    (tmp_path / "g").mkdir()
    return shutil.copy2(out / "z.elf", tmp_path / "g" / "t.elf"), 0x4000 - 16


def elf_with_ram_table(tmp_path, image, count=2):
    """An ELF file with a RAM-layout table of `count` entries (two given)."""
    elf, _ = build_elf(tmp_path / "g", "t", data_reps=400)
    entries = struct.pack("<III", 0x20000000, 0x20000000, (0x84 << 4) | 1) + struct.pack("<III", 1, 2, 3 << 4)
    with open(elf, "ab") as f:
        f.write(entries + struct.pack("<IIQI", 0, count, 0, 0x5456523F))
    return elf, len(objcopy_bin(elf, tmp_path / "t.ref")) + 8


# A -g run of one ELF file that fails: (the ELF file and a limit on the files
# the run writes, tool paths, a message).
CONVERSIONS = {
    "conversion fails": (plain_elf, [OBJDUMP, "/bin/false"], "failed with exit status 1"),
    "no block readable": (lambda t, i: (elf_with_ram_table(t, i, count=0x40000000)[0], None), [],
                          "Get info failed from"),
    "zipped image not written": (elf_with_block, [], "Zip section bin file failed"),
    "tail not written": (elf_with_ram_table, [], "t.bin failed, code:27"),
}


@pytest.mark.parametrize("row", CONVERSIONS)
def test_failing_conversion_keeps_an_earlier_binary(image, tmp_path, row):
    exe = image[0]
    make, tools, message = CONVERSIONS[row]
    elf, fsize = make(tmp_path, image)
    bin_ = elf.with_suffix(".bin")
    bin_.write_bytes(b"an earlier output")
    rc, err = run(exe, "-g", elf, *tools, preexec_fn=file_size_limit(fsize))
    assert rc == 255 and message in err, err
    assert bin_.read_bytes() == b"an earlier output"
    assert [p.name for p in elf.parent.iterdir() if ".rpl-" in p.name] == []
    assert list((exe.parent / "tmp").iterdir()) == []


@pytest.mark.parametrize("change,message,fsize", [
    (lambda c: c["sectGrp"][0].update(grpId=2), "Unexpected group id 2 at No.1", None),
    (lambda c: c["sectGrp"][1]["sect"][0].update(sectype="SECT_DATA_ALIAS"), "Repeated sectype 'SECT_DATA_ALIAS'", None),
    (lambda c: c["sectGrp"][0]["sect"][0].update(secname="nosuch"), "Find section nosuch failed", None),
    (lambda c: c.update(flashloadAddr="NOT_DEFINED"), "Find macro definition 'NOT_DEFINED' failed in file", None),
    (lambda c: c.update(flashxipEnding="__nothing"), "Find definition '__nothing' failed in file", None),
    (lambda c: c.update(unzipGrpMaxSize=100), "UnzipGrpMaxSize(100) < group(", None),
    (lambda c: c["sectGrp"][1].update(grpSize=8), "group 0 size 8, ziped data size:", None),
    (lambda c: c.update(memfile=7), "'memfile' must be a string", None),
    ELF_NOT_WRITTEN,
], ids=["group-gap", "repeated-type", "missing-section", "macro", "provide", "max-size", "group-size", "key-type",
        "elf-not-written"])
def test_bad_zip_configurations_fail(image, change, message, fsize):
    """Each against the outputs of a good run, the zipped image, the ELF file
    and the psram header (its bytes set here: a header written again differs
    from them), which keep their bytes."""
    exe, src, raw, out = image
    cfg = config(TWO_GROUPS)
    assert zip_image(exe, src, out, cfg)[0] == 0
    (out / "inc" / "psram.h").write_bytes(b"an earlier header")
    good = {name: (out / name).read_bytes() for name in ("z.bin", "z.elf", "inc/psram.h")}
    change(cfg)
    rc, err = zip_image(exe, src, out, cfg, fsize=fsize and fsize(out))
    assert rc == 255 and message in err and err.rstrip().endswith("Get zip bin file failed!")
    assert {name: (out / name).read_bytes() for name in good} == good
    assert [p.name for p in out.rglob("*") if ".rpl-" in p.name] == []


def test_ram_layout_needs_a_header_path(image):
    exe, src, raw, out = image
    rc, err = zip_image(exe, src, out, config(ONE_GROUP), prh=False)
    assert rc == 255 and "Psram header file error: parameter is missing or invalid!" in err
    assert not (out / "z.bin").exists()


def test_uncompressed_configuration_copies_the_image(image):
    exe, src, raw, out = image
    groups = [{"grpId": 0, "grpSize": "GRP_SIZE", "sect": [{"secname": "data", "sectype": "SECT_DATA"}]}]
    assert zip_image(exe, src, out, config(groups))[0] == 0
    assert (out / "z.bin").read_bytes() == raw and not (out / "inc" / "psram.h").exists()


@pytest.mark.parametrize("args,message", [
    (["-x", "a"], "Invalid arg count:3"),
    (["-x", "same.bin", "same.bin"], "is also an input"),
    (["-x", "plain.bin", "o.bin"], "Can't find tail magic"),
], ids=["arg-count", "same-file", "no-tail"])
def test_restore_refuses(tmp_path, args, message):
    exe = private_brenko(tmp_path)
    (tmp_path / "same.bin").write_bytes(b"keep me" * 10)
    (tmp_path / "plain.bin").write_bytes(b"\0" * 64)
    (tmp_path / "o.bin").write_bytes(b"an earlier output")
    rc, err = run(exe, *args, cwd=tmp_path)
    assert rc == 255 and message in err
    assert (tmp_path / "same.bin").read_bytes() == b"keep me" * 10
    assert (tmp_path / "o.bin").read_bytes() == b"an earlier output"


def test_debug_mode_keeps_dumps_and_traces(image):
    exe, src, raw, out = image
    (exe.parent / "debug._").write_text("")
    (exe.parent / "tmp").mkdir()  # dumps go only into an existing scratch folder
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    rc, err = run(exe, "-x", out / "z.bin", out / "r.bin")
    assert rc == 0
    assert "sect size:0, sect ver:2\npsram start: 60000000, psram end: 60100000" in err
    assert "Error: Check zip proc:" in err
    dumps = sorted(p.name for p in (exe.parent / "tmp").iterdir())
    assert any(n.startswith("en_20000084_zip_") for n in dumps)
    assert "de_20000084_unzip_500.bin" in dumps and "grp00.bin" in dumps


def test_restore_reads_streams_of_other_encoders(image):
    """A stream with unknown size and an end marker (Python's own encoder) restores too."""
    exe, src, raw, out = image
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    data = bytearray((out / "z.bin").read_bytes())
    xip, comp, recs = sections(bytes(data))
    i = next(k for k, r in enumerate(recs) if r[6] & 0xF)
    rec = recs[i]
    original = lzma.decompress(bytes(data[rec[1]:rec[1] + rec[2]]), format=lzma.FORMAT_ALONE)
    alien = lzma.compress(original, format=lzma.FORMAT_ALONE, preset=9)
    assert alien[5:13] == b"\xff" * 8
    at = xip + 16
    data[at:at + len(alien)] = alien
    struct.pack_into("<II", data, comp + 8 + 56 * i + 4, at, len(alien))
    (out / "alien.bin").write_bytes(bytes(data))
    rc, err = run(exe, "-x", out / "alien.bin", out / "r.bin")
    assert rc == 0, err
    assert (out / "r.bin").read_bytes() == raw
    # A damaged stream is a decode error.
    data[at + 20:at + 40] = b"\0" * 20
    (out / "bad.bin").write_bytes(bytes(data))
    rc, err = run(exe, "-x", out / "bad.bin", out / "r2.bin")
    assert rc == 255 and "Decode error 0x20000084" in err


def test_merge_takes_types_and_windows_from_psram_blocks(image, tmp_path):
    exe, src, raw, out = image
    assert zip_image(exe, src, out, config(ONE_GROUP))[0] == 0
    (src / "zmem.h").write_text(ZMEM_H + "#define PT_ADDR 0x7000\n#define PT_SIZE 0x100\n")
    (src / "l.json").write_text(json.dumps({
        "loadAddr": "PT_ADDR", "loadSize": "PT_SIZE",
        "ram": [{"chip": "APIMG", "type": "psramncaddr", "attribute": 2, "valid": 1, "rsvd": [0, 0]},
                {"chip": "OTHER", "type": "psramncaddr", "attribute": 2, "valid": 1, "rsvd": [0, 0]}],
        "cust": [{"chip": "AP", "type": "msmbncaddr", "attribute": 3, "valid": 1, "rsvd": [0, 0]}]}))
    pkg = tmp_path / "z.binpkg"
    rc, err = run(exe, "-M", "-input", out / "z.bin", "-addrname", "FLASH_LOAD_ADDR", "-flashsize", "FLASH_LOAD_SIZE",
                  "-def", src / "zmem.h", "-outfile", pkg, "-ptt", src / "l.json")
    assert rc == 0, err
    assert "|   APIMG           |   0x60000000      |   0x60100000      |   0x60100000      |   0x60200000      |" in err
    assert "|   0x60100000      |   0x00100000      |   2               |   1               |" in err
    assert "|   0x30000000      |   0x00010000      |   3               |   1               |" in err
    x = tmp_path / "x"
    assert run(exe, "-E", "-input", pkg, "-info", x / "i.json", "-dir", x)[0] == 0
    doc = json.loads((x / "i.json").read_text())
    assert [e["type"] for e in doc["imageinfo"]] == ["APIMG", "PT"]
    pt = (x / "partition_table.bin").read_bytes()
    assert struct.unpack_from("<HH", pt)[1] == 24


def compress_block(appended):
    """The compress-information block appended to an ELF file, as the -g road
    reads it: (version, (load address, XIP end, load size), [(group id, group
    size, section records)], what follows the groups)."""
    zero, size, version, _, zero2, tag = struct.unpack_from("<IIHHII", appended, len(appended) - 20)
    assert (zero, zero2, tag, len(appended)) == (0, 0, 0x54564B3F, size + 20)
    magic, load, xip_end, load_size = struct.unpack_from("<IIII", appended)
    assert magic == 0x4643537E and appended[16:80] == bytes(64)
    pos, groups = 84, []
    for _ in range(struct.unpack_from("<I", appended, 80)[0]):
        gid, n, _, gsize = struct.unpack_from("<BBHI", appended, pos)
        groups.append((gid, gsize, [struct.unpack_from("<IIIIIBBBB32s", appended, pos + 8 + 56 * i) for i in range(n)]))
        pos += 8 + 56 * n
    return version, (load, xip_end, load_size), groups, appended[pos:size]


SECTYPES = {"SECT_RAMCODE": 1, "SECT_DATA": 2}


@pytest.mark.parametrize("groups,ramlayout", [(ONE_GROUP, True), (TWO_GROUPS, True), (TWO_GROUPS, False)],
                         ids=["one-group", "two-groups", "two-groups-no-layout"])
def test_zipped_output_reads_back_and_the_elf_names_its_groups(image, groups, ramlayout):
    exe, src, raw, out = image
    elf_before = (out / "z.elf").read_bytes()
    (out / "z.elf").chmod(0o750)
    rc, err = zip_image(exe, src, out, config(groups, ramlayout=ramlayout), prh=ramlayout)
    assert rc == 0, err
    assert (out / "z.elf").stat().st_mode & 0o7777 == 0o750, "the ELF file keeps its mode"
    data = (out / "z.bin").read_bytes()
    assert len(data) == 0x4000 and reads_back(data, raw) >= 1
    elf = (out / "z.elf").read_bytes()
    assert elf[:len(elf_before)] == elf_before
    version, (load, xip_end, load_size), got, rest = compress_block(elf[len(elf_before):])
    assert (version, load, load_size) == (110 if ramlayout else 111, 0x800000, 0x4000)
    assert xip_end - load == sections(data)[0]
    # the groups as configured, by id: size, each section's type, compressed and text-code switches
    want = sorted((g["grpId"], 0x1000 if g["grpSize"] == "GRP_SIZE" else g["grpSize"],
             [(SECTYPES[c["sectype"]], c.get("isCompressed", False), c.get("isTextCode", False)) for c in g["sect"]])
            for g in groups)
    assert [(gid, gsize, [(r[5], bool(r[6] & 0xF), bool(r[6] >> 4)) for r in recs]) for gid, gsize, recs in got] == want
    assert all(r[0] == 0xA5305CA0 for _, _, recs in got for r in recs)
    if ramlayout:
        # the RAM layout the zipped image's tail carries
        layout = struct.unpack_from("<I", data, len(data) - 20)[0] & 0xFFFFFF
        assert rest[:40] == data[len(data) - 20 - layout:len(data) - 20 - layout + 40]
        assert rest[:16].rstrip(b"\0") == b"APIMG"
    else:
        assert rest == b""


def tree_bytes(*folders):
    return {p: p.read_bytes() for f in folders for p in sorted(f.rglob("*")) if p.is_file()}


# An output named as an input or as another output, however written: each
# refused before anything is written. (Arguments that replace those of the
# plain -c command; or a whole command line, for -x and -d.)
COLLISIONS = {
    "-c -out is the ELF the block goes to": {"-out": "build/z.elf"},
    "-c -out is -bin": {"-out": "src/z.raw.bin"},
    "-c -out is -bin by another name": {"-out": "src/../src/./z.raw.bin"},
    "-c -out is a hard link of -bin": {"-out": "build/linked.bin"},
    "-c -out is -cfg": {"-out": "src/zip.json"},
    "-c -out is the memory-layout header": {"-out": "src/zmem.h"},
    "-c -prh is the ELF": {"-prh": "build/z.elf"},
    "-c -prh is -out": {"-prh": "build/z.bin"},
    "-c -prh is -bin": {"-prh": "src/z.raw.bin"},
    "-c -prh is the section listing": {"-prh": "build/z.size"},
    "-x the output is the input": ["-x", "build/z.elf", "build/z.elf"],
    "-d -prh is the input": ["-d", "-in", "build/z.elf", "-prh", "build/./z.elf"],
}


@pytest.mark.parametrize("row", COLLISIONS)
def test_no_output_lands_on_an_input_or_another_output(image, tmp_path, row):
    exe, src, raw, out = image
    (src / "zip.json").write_text(json.dumps(config(ONE_GROUP)))
    os.link(src / "z.raw.bin", out / "linked.bin")
    change = COLLISIONS[row]
    if isinstance(change, dict):
        opts = {"-BIN": "src/z.raw.bin", "-map": "src/z.map", "-cfg": "src/zip.json", "-out": "build/z.bin",
                "-prh": "build/inc/psram.h"}
        opts.update(change)
        args = ["-c"] + [x for k, v in opts.items() for x in (k, tmp_path / v)]
    else:
        args = [a if a.startswith("-") else tmp_path / a for a in change]
    before = tree_bytes(src, out)
    rc, err = run(exe, *args)
    assert rc == 255 and "is also" in err, err
    assert tree_bytes(src, out) == before
