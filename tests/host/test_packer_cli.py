"""brenko's command line, package test, partition-table printing and bad packages."""
import hashlib
import json
import os
import struct
import subprocess

import crcmod.predefined
import pytest

from packer_fixtures import build_elf, private_brenko, run

VERSION = "brenko Version: V1.2.82.182\n"


@pytest.fixture
def exe(tmp_path):
    return private_brenko(tmp_path)


def usage(exe):
    p = subprocess.run([str(exe), "-h"], capture_output=True, text=True)
    assert p.returncode == 0 and p.stderr == ""
    return p.stdout


# The usage follows a refused command line on standard error (filled in by
# the test: USAGE below).
USAGE = "<usage>"


@pytest.mark.parametrize("args,rc,err", [
    ([], 255, USAGE),
    (["-v", "-v"], 0, VERSION * 2),
    (["-v", "word"], 255, VERSION + 'unknown arg! "word"\n' + USAGE),
    (["-e"], 255, 'unsupported arg! "-e"\n' + USAGE),
    (["-p", "x"], 255, 'unsupported arg! "-p"\n' + USAGE),
    (["-V"], 255, 'unsupported arg! "-V"\n' + USAGE),
    (["-"], 255, 'unsupported arg! "-"\n' + USAGE),
    (["--version"], 255, 'unsupported arg! "--version"\n' + USAGE),
    (["-vx"], 0, VERSION),
    (["-f"], 255, "Miss the input file.\n"),
    (["-g", "-v"], 255, "Can't get the input file.\n"),
    (["-E", "-v"], 255, "Unknown arg : v\nGet arg failed when extracting bin files!\n"),
    (["-E", "-input"], 255, "Error: Missing value after option -input\nGet arg failed when extracting bin files!\n"),
    (["-E"], 255, "Error: Extract bin: input file is null\nextract bin file failed!\n"),
    (["-c", "-q", "v"], 255, VERSION + "Unknown arg : q\nGet zip arg failed!\n"),
    (["-c"], 255, VERSION + "".join(f"Error: Missing option {o}\n" for o in ("-bin", "-cfg", "-map", "-out"))
     + "Get zip arg failed!\n"),
    (["-c", "-cfg", "z.json", "-BIN", "a.bin", "-map", "a.map"], 255,
     VERSION + "Error: Missing option -out\nGet zip arg failed!\n"),
    (["-d"], 255, "Error: Missing input bin file or output h file\n"),
    (["-d", "-out", "x"], 255, "Unknown arg : out\n"),
    (["-t"], 255, "Can't read arg!\n"),
    # the header form names files but checks none of them: refused, not answered with 0
    (["-t", "-h", "no_such.h", "-bin", "'no_such.bin'", "-size", "99", "tail"], 255,
     "Error: -t -h H -bin B -size N checks no file; test a package with -t -pm PKG\n"),
    (["-t", "-bin", "b", "-size", "3"], 255, "Can't read arg!\n"),
    (["-t", "-zz"], 255, "Unknown arg : zz\nGet TestSize failed!\n"),
    (["-M"], 255, "Error: merge bin: the count of input file is 0\nmerge bin files failed!\n"),
    (["-m", "-def"], 255, "missing predefine file for macro!\nGet arg failed when merging axf/elf files!\n"),
    (["-m", "-input", "a", "stray"], 255, "Unknown arg: stray\nGet arg failed when merging axf/elf files!\n"),
    (["-m", "-pkgmode", "x1"], 255, None),
    (["-m", "-input", "a", "-addrname", "A"], 255, "Error: merge axf/elf: input file count size is 0\nmerge axf/elf files failed!\n"),
    # no output named: said so before any input is read
    (["-m", "-input", "a.elf", "-addrname", "A", "-flashsize", "S"], 255,
     "Error: merge axf/elf: no output file, give -outfile OUT.elf\nmerge axf/elf files failed!\n"),
    (["-M", "-input", "a.bin", "-addrname", "A", "-flashsize", "S"], 255,
     "Error: merge bin: no output file, give -outfile OUT.binpkg\nmerge bin files failed!\n"),
    # a secure-boot word is a number whole
    (["-m", "-input", "a.elf", "-addrname", "A", "-flashsize", "S", "-outfile", "o.elf", "-SecBoot", "12abc"], 255,
     "Error: Invalid SecBoot value '12abc': not a number\nmerge axf/elf files failed!\n"),
    (["-m", "-input", "a.elf", "-addrname", "A", "-flashsize", "S", "-outfile", "o.elf", "-SecBoot", "0xZZ"], 255,
     "Error: Invalid SecBoot value '0xZZ': not a number\nmerge axf/elf files failed!\n"),
    (["-P", "missing.bin", "-v"], 0, None),
])
def test_command_line(exe, tmp_path, args, rc, err):
    got_rc, got_err = run(exe, *args, cwd=tmp_path)
    assert got_rc == rc, got_err
    if err is not None:
        assert got_err == err.replace(USAGE, usage(exe))
    if args[:1] == ["-P"]:
        assert got_err.startswith("Error: Open missing.bin failed, code:2\n") and got_err.endswith(VERSION)


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["-v", "-h"]])
def test_help_prints_the_usage_on_standard_output(exe, tmp_path, args):
    p = subprocess.run([str(exe), *args], capture_output=True, text=True, cwd=tmp_path)
    assert p.returncode == 0
    assert p.stdout.startswith("usage: brenko ") and p.stdout == usage(exe)
    # what the commands need and do, in a line each
    for word in ("-g", "-m", "-M", "-E", "-t", "-c", "-x", "-d", "-P", "-f", "-v", "removes the ELF", "OUT.size"):
        assert word in p.stdout, word
    assert p.stderr == (VERSION if "-v" in args else "")


# The options of -m and -M with a value each, as the parser takes them.
MERGE_OPTIONS = (("-SecBoot", "0x1"), ("-ptt", "layout.json"), ("-pkgmode", "1"), ("-cpflash", "0"),
                 ("-banoldtool", "1"), ("-productname", "P1"), ("-kvdata", "k=v"), ("-baseaddr", "A_ADDR"),
                 ("-basesize", "A_SIZE"))


@pytest.mark.parametrize("command", ["-m", "-M"])
def test_help_lists_the_merge_options_the_parser_takes(exe, tmp_path, command):
    said = usage(exe)
    for option, value in MERGE_OPTIONS:
        assert option in said, option
        # the option is read (the merge then fails for want of an input)
        rc, err = run(exe, command, option, value, cwd=tmp_path)
        assert rc == 255 and "Unknown arg" not in err and "Get arg failed" not in err, (option, err)
    rc, err = run(exe, command, "-pkgmod", "1", cwd=tmp_path)
    assert "Unknown arg: pkgmod" in err


@pytest.mark.parametrize("odd, code", [("fifo", 22), ("/dev/zero", 22), ("folder", 21)])
def test_an_input_that_is_no_regular_file_is_refused_at_once(exe, tmp_path, odd, code):
    if odd == "fifo":
        os.mkfifo(tmp_path / odd)
    elif odd == "folder":
        (tmp_path / odd).mkdir()
    for args, refusal in ((["-P", odd], f"Error: Open {odd} failed, code:{code}\n"),
                          (["-c", "-cfg", odd, "-bin", "a.bin", "-map", "a.map", "-out", tmp_path / "o.bin"],
                           f"Error: Open file {odd} failed!, code:{code}\n")):
        # a pipe without a writer must not hold the packer: the timeout fails the test
        rc, err = run(exe, *args, cwd=tmp_path, timeout=20)
        assert refusal in err, err


def test_debug_marker_echoes_the_command_line(exe, tmp_path):
    (exe.parent / "debug._").write_text("")
    rc, err = run(exe, "-v", "'q'")
    assert rc == 255 and err.startswith(f"{exe} -v 'q' \n")


def package(params=(), images=(), version=b"111", magic=b"bpkg", count=None, rows=None, load_size=64, row_count=None):
    """A package built here byte by byte: params are (type, name, value) records."""
    block = b""
    for typ, name, value in params:
        rec = struct.pack("<HH64s", typ, 0, name.encode())
        rec += struct.pack("<I68x", value) if isinstance(value, int) else struct.pack("<72s", value.encode())
        block += rec
    head = struct.pack("<8s4sII8sHHI16x", version, magic, 0, len(images) if count is None else count, b"SHA256",
                       len(params), len(block), 0)
    body = b""
    if rows is not None:
        body += struct.pack("<IIIII", 0x50545460, 0x7F0000, load_size, 0,
                                len(rows) if row_count is None else row_count) + b"".join(rows)
    for name, data in images:
        digest = hashlib.sha256(data).hexdigest().upper().encode()
        body += struct.pack("<64sIIII256s16s12x", name.encode(), 0x800000, 0x1000, 0, len(data), digest, b"AP") + data
    return head + block + body


GOOD = [(4, "banoldtool", 0), (2, "productname", "p"), (1, "pkgmode", 1), (2, "kvdata", "k=v")]


def kvdata(text):
    return GOOD[:3] + [(2, "kvdata", text)]


def kv_refusal(text, item, why):
    return f"Error: Parameter kvdata '{text}': item '{item}' {why}, please check (key=value pairs separated by ';')\n"


@pytest.mark.parametrize("params,version,magic,message", [
    (GOOD, b"111", b"bpkg", None),
    (GOOD, b"112", b"bpkg", None),
    (GOOD, b"112", b"bpkg", "Error: Test parameters error:"),
    ([], b"111", b"bpkg", "Error: Miss parameter banoldtool, please check\n"),
    ([(4, "banoldtool", 0), (2, "productname", ""), (2, "pkgmode", "")], b"111", b"bpkg",
     "Error: Parameter productname is null value, please check!\n"),
    (GOOD[:3] + [(3, "kvdata", 1)], b"111", b"bpkg", "Error: Miss parameter kvdata, please check\n"),
    (GOOD, b"105", b"bpkg", "Error: Pkg file version too older! It's V105.\n"),
    (GOOD, b"111", b"gkpb", "Error: Not a pkg file, it has wrong magic bytes.\n"),
    (kvdata(" resident_img_set = ef ; ;k=v; "), b"111", b"bpkg", None),
    (kvdata("k"), b"111", b"bpkg", kv_refusal("k", "k", "is not one key=value pair")),
    (kvdata("resident_img_set=ef;a=b=c"), b"111", b"bpkg",
     kv_refusal("resident_img_set=ef;a=b=c", "a=b=c", "is not one key=value pair")),
    (kvdata("k=v; =v"), b"111", b"bpkg", kv_refusal("k=v; =v", "=v", "has an empty key")),
    (kvdata("k= "), b"111", b"bpkg", kv_refusal("k= ", "k=", "has an empty value")),
], ids=["pass", "pass-112", "112-without-table", "no-params", "empty-text", "pair-is-missing", "legacy", "magic",
        "kvdata-pairs", "kvdata-no-pair", "kvdata-second-item", "kvdata-empty-key", "kvdata-empty-value"])
def test_package_test(exe, tmp_path, params, version, magic, message):
    pkg = tmp_path / "t.binpkg"
    rows = [b"\0" * 12] if version == b"112" and message is None else None
    pkg.write_bytes(package(params, [("img", b"image")], version=version, magic=magic, rows=rows))
    rc, err = run(exe, "-T", "-PM", f"'{pkg}'")
    if message is None:
        assert (rc, err) == (0, "")
    else:
        assert rc == 255 and err.startswith(message) and err.endswith("Test parameter failed!\n"), err
        assert message.endswith(":") or err == message + "Test parameter failed!\n"


def partition_file(rows, crc=None):
    body = b"".join(rows)
    c = crcmod.predefined.mkCrcFun("modbus")(body) if crc is None else crc
    return struct.pack("<HH12x", c, len(body)) + body + b"\xff" * 8


def test_partition_table_printing(exe, tmp_path):
    row = struct.pack("<IIBBBB", 0x800000, 0x1000, 3, 1, 0, 0)
    (tmp_path / "ok.bin").write_bytes(partition_file([row]))
    (tmp_path / "bad.bin").write_bytes(partition_file([row], crc=0x1234))
    (tmp_path / "empty.bin").write_bytes(b"")
    (tmp_path / "none.bin").write_bytes(partition_file([]))
    rc, err = run(exe, "-P", "empty.bin", "-P", "bad.bin", "-P", "none.bin", "-P", "ok.bin", cwd=tmp_path)
    good = crcmod.predefined.mkCrcFun("modbus")(row)
    rule = "    " + "-" * 81 + "\n"
    assert rc == 0
    assert err == ("Error: CRC error, old:0000, new:ffff\n"
                   f"Error: CRC error, old:1234, new:{good:04x}\n"
                   "PartitionTable Header:\ncrc:0xffff\nlen:0\nPartition Table:\n"
                   + rule + "    |   Address         |   Length          |   Attribute       |   Valid           |    \n" + rule + "\n"
                   f"PartitionTable Header:\ncrc:0x{good:x}\nlen:12\nPartition Table:\n"
                   + rule + "    |   Address         |   Length          |   Attribute       |   Valid           |    \n" + rule
                   + "    |   0x00800000      |   0x00001000      |   3               |   1               |    \n" + rule + "\n")


def test_legacy_package_extracts(exe, tmp_path):
    data = b"legacy image bytes"
    digest = hashlib.sha256(data).hexdigest().upper().encode()
    pkg = struct.pack("<8s4sI24s", b"105", b"", 1, b"SHA256")
    pkg += struct.pack("<64sI4sI256s20s", b"old", 0x1000, b"", len(data), digest, b"AP") + data
    (tmp_path / "old.binpkg").write_bytes(pkg)
    rc, err = run(exe, "-E", "-input", "old.binpkg", "-info", "i.json", cwd=tmp_path)
    assert rc == 0, err
    assert json.loads((tmp_path / "i.json").read_text()) == {
        "HashAlgorithm": "SHA256", "imagepath": "",
        "imageinfo": [{"file": "old.bin", "type": "AP", "hash": digest.decode(), "addr": 0x1000}]}
    assert (tmp_path / "old.bin").read_bytes() == data


X4 = hashlib.sha256(b"xxxx").hexdigest()


@pytest.mark.parametrize("build,message", [
    (lambda: package(GOOD, [("img", b"x" * 100)])[:-10], "is truncated: image bytes needs 100 bytes"),
    (lambda: package(GOOD, [("../evil", b"x" * 10)]), "Invalid image name '../evil'"),
    (lambda: package(GOOD, [("sub/evil", b"x" * 10)]), "Invalid image name 'sub/evil'"),
    (lambda: package(GOOD, [("..", b"x" * 10)]), "Invalid image name '..'"),
    (lambda: package(GOOD, [("img", b"x")], count=0x7FFFFFFF), "is truncated: image records needs"),
    (lambda: package(GOOD, [], version=b"112", rows=[b"\0" * 12] * 3)[:-20], "is truncated: partition rows needs 36"),
    (lambda: package(GOOD, [("img", b"x" * 4)]).replace(X4.upper().encode(), X4.encode()), "Hash error: "),
    (lambda: package(GOOD, [("img", b"x" * 4), ("img", b"y" * 4)]), "img"),
    (lambda: package(GOOD, [("partition_table", b"x" * 4)], version=b"112", rows=[]), "partition_table"),
    (lambda: package(GOOD, [("img", b"x")], version=b"112", rows=[b"\0" * 12], load_size=0x80001002),
     "partition table load size 0x80001002 is implausible"),
    (lambda: package(GOOD, [("img", b"x")], version=b"112", rows=[b"\0" * 12], load_size=0xFFFFFFFE),
     "partition table load size 0xfffffffe is implausible"),
    (lambda: package(GOOD, [("img", b"x")], version=b"112", rows=[b"\0" * 12] * 5462),
     "partition table of 5462 rows does not fit its file"),
    (lambda: package(GOOD, [("img", b"x")], version=b"112", rows=[], row_count=0xFFFFFFFF),
     "partition table of 4294967295 rows does not fit its file"),
], ids=["truncated", "dotdot", "separator", "dotdot-alone", "huge-count", "short-rows", "lower-case-hash",
        "duplicate", "table-name", "load-size", "load-size-wraps", "rows-5462", "rows-huge"])
def test_bad_packages_are_refused_by_extraction_and_test(exe, tmp_path, build, message):
    """Whatever -E refuses, -t refuses as well; -t writes nothing."""
    work = tmp_path / "work"
    out = work / "out"
    work.mkdir()
    pkg = work / "bad.binpkg"
    pkg.write_bytes(build())
    rc, err = run(exe, "-t", "-pm", pkg, cwd=work)
    assert rc == 255 and message in err and err.endswith("Test parameter failed!\n"), err
    assert sorted(p.name for p in tmp_path.rglob("*")) == sorted(["tool", "brenko", "work", "bad.binpkg"])
    rc, err = run(exe, "-E", "-input", pkg, "-info", out / "imagedata.json", "-dir", out)
    assert rc == 255 and message in err and err.endswith("extract bin file failed!\n"), err
    assert not (out / "imagedata.json").exists()
    assert sorted(p.name for p in work.iterdir()) == ["bad.binpkg", "out"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tool", "work"]


def test_package_with_table_and_images_passes_both(exe, tmp_path):
    pkg = tmp_path / "good.binpkg"
    pkg.write_bytes(package(GOOD, [("a", b"a" * 70000), ("b", b"")], version=b"112", rows=[b"\0" * 12] * 5461,
                            load_size=0x10000))
    assert run(exe, "-t", "-pm", pkg) == (0, "")
    assert run(exe, "-E", "-input", pkg, "-dir", tmp_path / "x")[0] == 0
    assert (tmp_path / "x" / "a.bin").read_bytes() == b"a" * 70000


def test_extracted_files_and_their_digests(exe, tmp_path):
    """Images longer than one copy piece and a filler of several pieces hash as written;
    a name in the folder that is no regular file fails the extraction."""
    data = bytes(range(256)) * 600
    pkg = tmp_path / "p.binpkg"
    pkg.write_bytes(package(GOOD, [("a", data)], version=b"112", rows=[b"\0" * 12], load_size=0x30002))
    out = tmp_path / "x"
    assert run(exe, "-E", "-input", pkg, "-info", tmp_path / "i.json", "-dir", out)[0] == 0
    pt = (out / "partition_table.bin").read_bytes()
    assert len(pt) == 0x30004 and pt[28:] == b"\xff" * (0x30004 - 28)
    assert (out / "a.bin").read_bytes() == data
    doc = json.loads((tmp_path / "i.json").read_text())
    assert {e["file"]: e["hash"] for e in doc["imageinfo"]} == {
        "a.bin": hashlib.sha256(data).hexdigest().upper(), "partition_table.bin": hashlib.sha256(pt).hexdigest().upper()}
    for name in ("a.bin", "partition_table.bin"):
        (out / name).unlink()
        (out / name).symlink_to("/dev/null")
        rc, err = run(exe, "-E", "-input", pkg, "-dir", out)
        assert rc == 255 and "extract bin file failed!" in err, err
        (out / name).unlink()


def test_huge_ram_layout_count_fails_the_conversion(exe, tmp_path):
    elf, _ = build_elf(tmp_path / "s", "t")
    with open(elf, "ab") as f:
        f.write(struct.pack("<IIQI", 0, 0x40000000, 0, 0x5456523F))
    rc, err = run(exe, "-g", elf)
    assert rc == 255 and "RAM-layout table of 1073741824 entries does not fit" in err
    assert "Get info failed from" in err and elf.exists()
