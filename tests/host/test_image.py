"""The Image module as the host sees it: header bytes against struct, digests
against coreutils, signatures against python3-ecdsa."""
import copy
import hashlib
import io
import os
import struct
import subprocess
import sys
import threading

import ecdsa
import pytest

import Image
import Kerrow
import Tessary

CURVES = {"curve_256": (ecdsa.SECP256k1, 32, "sha256sum"), "curve_224": (ecdsa.NIST224p, 28, "sha224sum")}


def coreutils_digest(tool, data, tmp_path):
    p = tmp_path / "digest_input.bin"
    p.write_bytes(data)
    return bytes.fromhex(subprocess.run([tool, str(p)], check=True, capture_output=True, text=True).stdout.split()[0])


def le(b):
    return int.from_bytes(b, "little")


def make_args(tmp_path, curve):
    args = Tessary.Args()
    args.curve_type = curve
    args.use_key_union = 0
    for who in ("", "bl"):
        priv, pub = str(tmp_path / f"priv{who}.pem"), str(tmp_path / f"pub{who}.pem")
        Kerrow.GenKeyPairGeneral(args, priv, pub)
        setattr(args, "privkeyfile" + who, priv)
        setattr(args, "pubkeyfile" + who, pub)
    return args


def test_module_names():
    assert Image.ModName == "Image"
    assert Image.TIMIDENTIFIER.to_bytes(4, "big") == b"TIMH"
    assert Image.DKBIDENTIFIER.to_bytes(4, "big") == b"DKBI"
    assert Image.FLEXIDENTIFIER == Image.PKGFLXIDENTIFIER
    assert Image.alias_apnd_resimg_prefix == "appended_resimg_"
    assert (Image.ImageInfo.dldidle, Image.ImageInfo.dldfail, Image.ImageInfo.dldskip) == (0, 3, 4)
    assert Image.getint(b"\xff" * 9) == 2**72 - 1
    assert Image.trans(b"\x01\xab") == "b'\\x01\\xab'"


def test_header_round_trip_against_struct():
    h = Image.ImageHead()
    h.verinfo.oemreserve = 0xCAFEBABE
    h.imgnum = 2
    h.ctlinfo.loadtype = 3
    h.SetBaud(115200)
    h.reserved0.set_pullup_qspi(1)
    h.reserved0.set_is_sha224(1)
    h.reserved0.byte2 = 0x44
    h.reserved1 = 0x00800000
    h.hashih = bytes(range(32))
    body = h.imgbody
    body.SetIdentifier(Image.CPBIDENTIFIER)
    body.SetBurnAddr(0x8800000)
    body.imagesize = 0x1234
    body.SetHashValue(bytes(range(100, 132)))
    body.SetSign(bytes(range(64)))
    body.SetPubkey(bytes(range(64, 128)))
    h.reservearea.ReservedAreaId = Image.OPTHRESERVEDAREAID
    h.reservearea.ReservedAreaSize = 3
    h.gpppkg = b"abc"
    expected = struct.pack(
        "<IIIII BBH II 32s IIII 4s12s 32s 64s 64s IIQ",
        0x10000001, 0x54494D48, 0x20180507, 0xCAFEBABE, 2,
        0xEE, 3, 0x8480, 0x81 | (0x44 << 16), 0x00800000, bytes(range(32)),
        0x43504249, 0x8800000, 0x04010000, 0x1234, bytes(4), bytes(12),
        bytes(range(100, 132)), bytes(range(64)), bytes(range(64, 128)),
        0x4F505448, 3, 0) + b"abc"
    assert h.to_bytes() == expected
    assert h.lenth() == 275

    back = Image.ImageHead()
    back.from_bytes(expected + b"body bytes")
    assert back.to_bytes() == expected
    assert back.uctlpos == 20
    assert back.imgbody.GetIdentifier() == Image.CPBIDENTIFIER
    assert back.reserved0.byte0 == 0x81 and back.reserved0.reserved0 == 0x440081
    assert back.gpppkg == b"abc"

    with pytest.raises(IndexError):
        Image.ImageHead().from_bytes(expected[:271])
    with pytest.raises(ValueError, match="imghd sha_bytes 32 not match 224"):
        Image.ImageHead.ShaBytesOverWrite(bytes(32), 1)


@pytest.mark.parametrize("curve", sorted(CURVES))
@pytest.mark.parametrize("imgtype", ["system", "bootloader"])
def test_generated_header_decodes_and_verifies_with_ecdsa(tmp_path, curve, imgtype):
    ec_curve, width, tool = CURVES[curve]
    args = make_args(tmp_path, curve)
    body = os.urandom(70000)
    (tmp_path / "img.bin").write_bytes(body)
    args.headpath = ""
    args.bodypath = str(tmp_path / "img.bin")
    info = Image.ImageInfo()
    info.InitInfo(args, imgtype)
    args.imgid = info.imgid
    args.burnaddr = 0x810000
    args.genhead = 1
    args.ghash = 2
    assert info.GenImghd(args) == 0
    assert info.GetGenImgHdFlag() == 1
    assert info.headpath == str(tmp_path / "img_head.bin")

    # The header file decodes back to the same fields.
    hd = info.imghd
    from_file = Image.ImageHead()
    from_file.from_bytes((tmp_path / "img_head.bin").read_bytes())
    assert from_file.to_bytes() == hd.to_bytes()
    for name in ("imageid", "burnaddr", "loadaddr", "imagesize", "hashv", "ecdsasign", "pubkey"):
        assert getattr(from_file.imgbody, name) == getattr(hd.imgbody, name), name
    assert from_file.imgbody.imageid == info.imgid
    assert from_file.imgbody.imagesize == len(body)
    assert from_file.reserved0.byte0_bit7_is_sha224 == (curve == "curve_224")
    assert from_file.ctlinfo.hashtype == 0xDD

    # Body digest and header hash against coreutils.
    digest = coreutils_digest(tool, body, tmp_path)
    assert from_file.imgbody.hashv == digest + bytes(32 - len(digest))
    zeroed = bytearray(from_file.to_bytes())
    zeroed[32:64] = bytes(32)
    hh = coreutils_digest(tool, bytes(zeroed), tmp_path)
    assert from_file.hashih == hh + bytes(32 - len(hh))

    # The signature verifies with python3-ecdsa over the stored digest.
    signer = "pubkeyfile" if imgtype == "system" else "pubkeyfilebl"
    vk = ecdsa.VerifyingKey.from_pem((tmp_path / os.path.basename(getattr(args, signer))).read_text())
    sig = from_file.imgbody.ecdsasign
    assert sig[2 * width:] == bytes(64 - 2 * width)
    r, s = le(sig[:width]), le(sig[width:2 * width])
    e = le(from_file.imgbody.hashv)
    assert vk.pubkey.verifies(e, ecdsa.ecdsa.Signature(r, s))
    assert not vk.pubkey.verifies(e + 1, ecdsa.ecdsa.Signature(r, s))

    # A bootloader header carries the application key, padded to 64 bytes.
    if imgtype == "bootloader":
        app = ecdsa.VerifyingKey.from_pem((tmp_path / "pub.pem").read_text()).pubkey.point
        key = from_file.imgbody.pubkey
        assert (le(key[:width]), le(key[width:2 * width])) == (app.x(), app.y())
        assert key[2 * width:] == bytes(64 - 2 * width)
    else:
        assert from_file.imgbody.pubkey == bytes(64)

    # Loading checks the body against the header (skipped on P-224).
    assert info.LoadImage(args) == 0
    assert info.data == hd.to_bytes() + body
    assert info.GetTotalSize() == len(info.data)


def test_signature_checks_accept_python_ecdsa_signatures(tmp_path):
    sk = ecdsa.SigningKey.generate(curve=ecdsa.SECP256k1)
    pt = sk.verifying_key.pubkey.point
    pubkey = pt.x().to_bytes(32, "little") + pt.y().to_bytes(32, "little")
    body = b"secure body" * 50
    hashv = hashlib.sha256(body).digest()
    sig = sk.privkey.sign(le(hashv), 12345678901234567890)
    hd = Image.ImageHead()
    hd.imgbody.hashv = hashv
    hd.imgbody.ecdsasign = sig.r.to_bytes(32, "little") + sig.s.to_bytes(32, "little")
    hd.UpdateHashIH(1, 0)
    (tmp_path / "s.bin").write_bytes(body)
    args = Tessary.Args()
    args.bodypath = str(tmp_path / "s.bin")
    info = Image.ImageInfo()
    info.InitInfo(args, "system")
    info.imghd = hd
    args.extern_sec_head_used = 1
    assert info.LoadImage(args) == 0
    assert info.VerifyImgHdHashExtHd(args, 0) == 0
    assert info.VerifyImgBodyHashExtHd(args, 0) == 0
    assert info.VerifyImgSignExtHdEPubk(args, 0, pubkey) == 0
    # one bit of x changed (setting a byte may leave it as it was)
    other = pubkey[:5] + bytes([pubkey[5] ^ 0x01]) + pubkey[6:]
    assert info.VerifyImgSignExtHdEPubk(args, 0, other) == Tessary.InvalidEcdsaVerifyError
    assert info.GetImgBodyDataRetPair() == (0, body)


def test_chip_id_choice_on_a_deep_copy(tmp_path):
    rec = Tessary.TFleximg()
    rec.choose_path_by_chipid = 1
    rec.flexname = "flexfile0"
    rec.choice_universal_data_size = 16
    (tmp_path / "a.bin").write_bytes(bytes(16))
    rec.flx_choice_item_list = [("0a0b", str(tmp_path / "a.bin"))]
    choice = Image.ChoiceFlxFileInfo()
    choice.SyncInfoFrFlexFile(rec)
    shared = Image.ImageInfo()
    shared.InitFlxInfoByChoice(choice)
    assert shared.flx_choice_item_list is choice.flx_choice_item_list
    (tmp_path / "c.bin").write_bytes(bytes(16))
    choice.flx_choice_item_list.append(("0c0d", str(tmp_path / "c.bin")))  # seen through the shared list
    assert shared.GetTotalSize() == 272 + 16
    line = copy.deepcopy(shared)
    args = Tessary.Args()
    assert line.BindPathFrFlxChoiceByCid(args, "0c0d") == 0
    assert line.bodypath == str(tmp_path / "c.bin")
    assert shared.ChkFlxChoiceBindCidSuc() == 0 and shared.bodypath == ""
    with pytest.raises(RuntimeError, match="ChkRaiseFlxChocOnNoBind ChkFlxChoiceBindCidSuc 0"):
        shared.ChkRaiseFlxChocOnNoBind()
    bad = Image.ChoiceFlxFileInfo()
    bad.imgtype = "pkgflx1"
    with pytest.raises(RuntimeError, match="tFlxChoiceInfo.imgtype pkgflx1 not valid"):
        Image.ImageInfo().InitFlxInfoByChoice(bad)


def test_patch_bytes_setting_and_console(tmp_path, capfd, monkeypatch):
    h = Image.ImageHead()
    h.UpdateGpp()
    assert "UpdateGpp: no general package info" in capfd.readouterr().out
    assert h.lenth() == 272
    (tmp_path / "gpp.bin").write_bytes(b"12345")
    monkeypatch.setenv("FLASH_GPP_FILE", str(tmp_path / "gpp.bin"))
    h.UpdateGpp()
    assert h.to_bytes()[256:264] == bytes.fromhex("485450" "4f05000000")
    assert h.to_bytes()[272:] == b"12345"


class RaisingStream(io.StringIO):
    def write(self, text):
        raise KeyboardInterrupt


# A call that keeps the interpreter: its line is in the host's stream when it
# returns, on any thread; the host's Ctrl-C in that stream is the call's.
@pytest.mark.parametrize("stream, on_thread, raised", [
    (io.StringIO, False, None),
    (io.StringIO, True, None),
    (RaisingStream, False, KeyboardInterrupt),
])
def test_a_call_keeping_the_interpreter_has_written_its_line_when_it_returns(monkeypatch, stream, on_thread, raised):
    out = stream()
    monkeypatch.setattr(sys, "stdout", out)
    seen = []

    def call():
        try:
            Image.ImageHead().UpdateGpp()
            seen.append(out.getvalue())
        except BaseException as e:
            seen.append(type(e))

    if on_thread:
        t = threading.Thread(target=call)
        t.start()
        t.join()
    else:
        call()
    assert seen == [raised or "UpdateGpp: no general package info\n"]


def signed_by(header, pub_pem, curve):
    """Whether the header's body signature verifies with the public key file."""
    ec_curve, width, _ = CURVES[curve]
    vk = ecdsa.VerifyingKey.from_pem(pub_pem.read_text())
    sig = header.imgbody.ecdsasign
    return vk.pubkey.verifies(le(header.imgbody.hashv), ecdsa.ecdsa.Signature(le(sig[:width]), le(sig[width:2 * width])))


def system_info(args, body_path):
    args.bodypath = str(body_path)
    info = Image.ImageInfo()
    info.InitInfo(args, "system")
    args.imgid = info.imgid
    args.genhead = 0
    return info


def test_lines_generate_in_parallel(tmp_path):
    # Every line its own curve and key files: each header must carry its own line's signature.
    lines = []
    for i in range(8):
        d = tmp_path / f"line{i}"
        d.mkdir()
        curve = sorted(CURVES)[i % 2]
        args = make_args(d, curve)
        (d / "b.bin").write_bytes(os.urandom(200000))
        lines.append((args, system_info(args, d / "b.bin"), d, curve))
    results = {i: [] for i in range(len(lines))}

    def work(i):
        args, info, d, curve = lines[i]
        for _ in range(5):
            r = (info.GenImghd(args), info.LoadImage(args))
            results[i].append(r + (signed_by(info.imghd, d / "pub.pem", curve),))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(lines))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {i: [(0, 0, True)] * 5 for i in range(len(lines))}


def test_key_paths_follow_the_one_path_rule(tmp_path):
    # A key path written with '\\' passes the presence test and is the key signed with.
    args = make_args(tmp_path, "curve_256")
    args.privkeyfile = args.privkeyfile.replace("/", "\\")
    args.pubkeyfile = args.pubkeyfile.replace("/", "\\")
    (tmp_path / "b.bin").write_bytes(os.urandom(5000))
    info = system_info(args, tmp_path / "b.bin")
    assert info.IsSysKeyExist(args) == 1
    assert info.GenImghd(args) == 0
    assert signed_by(info.imghd, tmp_path / "pub.pem", "curve_256")


def test_key_of_the_other_curve_is_refused(tmp_path):
    (tmp_path / "b.bin").write_bytes(os.urandom(5000))

    def generate(args, imgtype):
        args.bodypath = str(tmp_path / "b.bin")
        info = Image.ImageInfo()
        info.InitInfo(args, imgtype)
        args.imgid = info.imgid
        args.genhead = 1
        with pytest.raises(ValueError):
            info.GenImghd(args)
        assert not (tmp_path / "b_head.bin").exists()

    # The application key a bootloader header carries is of the other curve.
    args = make_args(tmp_path, "curve_256")
    (tmp_path / "pub.pem").write_bytes(ecdsa.SigningKey.generate(curve=ecdsa.NIST224p).get_verifying_key().to_pem())
    generate(args, "bootloader")
    # Signing keys of the other curve.
    args.curve_type = "curve_224"
    generate(args, "bootloader")


def bad_file(attr, data, backslash=False):
    """The key file `attr` replaced by one holding `data`, optionally named with '\\'."""
    def change(args, d):
        path = d / ("bad_" + attr + ".pem")
        path.write_bytes(data)
        setattr(args, attr, str(path).replace("/", "\\") if backslash else str(path))
    return change


def other_curve(args, d):
    other = Tessary.Args()
    other.curve_type = "curve_224"
    Kerrow.GenKeyPairGeneral(other, str(d / "p224.pem"), str(d / "q224.pem"))
    args.privkeyfile, args.pubkeyfile = str(d / "p224.pem"), str(d / "q224.pem")


def short_union(args, d):
    (d / "union.bin").write_bytes(b"\x01" * 10)
    args.use_key_union, args.keyfile = 1, str(d / "union.bin")


def device(args, d):
    args.pubkeyfile = os.devnull


# Key files that the presence test finds but that do not load: (image type, change to make_args' files).
BAD_KEYS = {
    "empty public key": ("system", bad_file("pubkeyfile", b"")),
    "garbage public key": ("system", bad_file("pubkeyfile", b"-----BEGIN PUBLIC KEY-----\nxyz\n")),
    "garbage private key": ("system", bad_file("privkeyfile", os.urandom(200))),
    "keys of the other curve": ("system", other_curve),
    "short union key file": ("system", short_union),
    "public key not a regular file": ("system", device),
    "backslash path to a garbage key": ("system", bad_file("pubkeyfile", b"garbage", backslash=True)),
    "backslash path to an empty bootloader key": ("bootloader", bad_file("privkeyfilebl", b"", backslash=True)),
}


@pytest.mark.parametrize("kind", list(BAD_KEYS))
def test_found_key_that_fails_to_load_fails_the_header(tmp_path, kind):
    # Once the presence test has found the key files, a key that does not load
    # fails the header: never a header signed with a random key.
    imgtype, change = BAD_KEYS[kind]
    args = make_args(tmp_path, "curve_256")
    change(args, tmp_path)
    (tmp_path / "b.bin").write_bytes(os.urandom(5000))
    args.bodypath = str(tmp_path / "b.bin")
    info = Image.ImageInfo()
    info.InitInfo(args, imgtype)
    args.imgid = info.imgid
    args.genhead = 1
    assert (info.IsBlKeyExist if imgtype == "bootloader" else info.IsSysKeyExist)(args) == 1
    with pytest.raises((OSError, ValueError, RuntimeError)):
        info.GenImghd(args)
    assert info.GetGenImgHdFlag() == 0
    assert not (tmp_path / "b_head.bin").exists()


def test_key_path_naming_a_directory_is_no_key(tmp_path):
    # A directory is not a key file: the presence test answers 0 and the header is not signed.
    args = make_args(tmp_path, "curve_256")
    (tmp_path / "keys").mkdir()
    args.pubkeyfile = str(tmp_path / "keys")
    (tmp_path / "b.bin").write_bytes(os.urandom(5000))
    info = system_info(args, tmp_path / "b.bin")
    assert info.IsSysKeyExist(args) == 0
    assert info.GenImghd(args) == 0
    assert not any(info.imghd.imgbody.ecdsasign)
