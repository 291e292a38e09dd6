"""Kerrow through the host: key files, generation, loading, verification,
compressed keys and the C source, cross-checked against python3-ecdsa, the
openssl command and gcc."""
import hashlib
import os
import re
import stat
import subprocess
import types

os.environ.setdefault("FLASH_LOG_LEVEL", "debug")

import pytest
from ecdsa import NIST224p, SECP256k1, SigningKey, VerifyingKey
from ecdsa import ecdsa as lowlevel
from ecdsa import ellipticcurve
from ecdsa.util import sigencode_der

import Kerrow
import Tessary

CURVES = {
    "curve_256": (SECP256k1, lowlevel.generator_secp256k1, 32, hashlib.sha256, "secp256k1"),
    "curve_224": (NIST224p, lowlevel.generator_224, 28, hashlib.sha224, "secp224r1"),
}
both_curves = pytest.mark.parametrize("curve_type", sorted(CURVES))


def le(v, n):
    return v.to_bytes(n, "little")


def args_for(curve_type, **fields):
    a = Tessary.Args()
    a.curve_type = curve_type
    for k, v in fields.items():
        setattr(a, k, v)
    return a


def read(path):
    with open(path, "rb") as f:
        return f.read()


def union_parts(path, n):
    data = read(path)
    return data[:2 * n], int.from_bytes(data[2 * n:], "little")


def lowlevel_pub(curve_type, raw):
    _, gen, n, _, _ = CURVES[curve_type]
    x, y = int.from_bytes(raw[:n], "little"), int.from_bytes(raw[n:2 * n], "little")
    return lowlevel.Public_key(gen, ellipticcurve.Point(gen.curve(), x, y))


def sign_loaded(digest):
    """Signs a digest (read little-endian) with the loaded key, as the image module does."""
    h = Kerrow.getint(digest)
    sig = Kerrow.privkey.sign(h, Kerrow.randrange(1, Kerrow.n))
    return h, sig


# ---------------------------------------------------------------- helpers

@pytest.mark.parametrize("data,value,text", [
    (b"", 0, ""),
    (b"\x01\x02", 513, "0102"),
    (b"\xff\xff", 65535, "ffff"),
    (b"\x01" + b"\x00" * 31, 1, "01" + "00" * 31),
    (b"\x00\x0a\xff", 0xff0a00, "000aff"),
])
def test_byte_helpers(data, value, text):
    assert Kerrow.getint(data) == value
    assert Kerrow.bytes_to_hexstring(data) == text


def test_byte_helpers_on_lists():
    assert Kerrow.getint([1, 2]) == 513
    assert Kerrow.getint([256]) == 256  # not masked
    assert Kerrow.bytes_to_hexstring([0, 10, 300]) == "000a12c"
    with pytest.raises(TypeError):
        Kerrow.getint(["a"])
    with pytest.raises(TypeError):
        Kerrow.bytes_to_hexstring("ab")


# ---------------------------------------------------------------- curve profiles

BAD_CURVES = ["Curve_256", "curve_256 ", "", "curve_384"]


@pytest.mark.parametrize("bad", BAD_CURVES)
def test_unknown_curve_refused_everywhere(tmp_path, bad):
    message = "curve_type %s not match " % bad
    key = str(tmp_path / "k.bin")
    a = args_for(bad, output=str(tmp_path / "out.c"), input=key)
    calls = [
        lambda: Kerrow.KeyFileClass(bad),
        lambda: Kerrow.GenKeyUnionGeneral(a, key),
        lambda: Kerrow.GenKeyPairGeneral(a, key, key + ".pub"),
        lambda: Kerrow.GetPubkeyGeneral(a, key),
        lambda: Kerrow.ECCInitUnionGeneral(a, key),
        lambda: Kerrow.ECCInitPairGeneral(a, key, key + ".pub"),
        lambda: Kerrow.ECCInit(a, "appkey"),
        lambda: Kerrow.GenKeyCSrcFile(a),
        lambda: Kerrow.ECCRawVerifySign(bad, b"\0" * 64, b"\0" * 32, b"\0" * 64),
    ]
    for call in calls:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    assert os.listdir(tmp_path) == []
    assert Kerrow.bytes_to_signature_raw(bad, b"\0" * 64) is None


def test_key_file_class_fields():
    assert Kerrow.KeyFileClass("curve_256").num_bytes == 32
    k = Kerrow.KeyFileClass("curve_224")
    assert k.num_bytes == 28 and k.pemfiletype == 1
    assert not hasattr(k, "testfile")
    assert k.SetTestFile("A", "T") == "A"
    k.testfile = 1
    assert k.SetTestFile("A", "T") == "T"
    k.testfile = 0
    assert k.SetTestFile("A", "T") == "A"
    assert Kerrow.tKeyFileCls.num_bytes == 32 and Kerrow.tKeyFileCls.pemfiletype == 1


# ---------------------------------------------------------------- generation

@both_curves
def test_union_generation(tmp_path, curve_type):
    n = CURVES[curve_type][2]
    path = str(tmp_path / "union.bin")
    Kerrow.GenKeyUnionGeneral(args_for(curve_type), path)
    data = read(path)
    assert len(data) == 3 * n
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    pub, secret = union_parts(path, n)
    assert secret == Kerrow.secret and 1 <= secret < Kerrow.n
    assert Kerrow.n == CURVES[curve_type][1].order()
    # x, y are the point of the scalar
    point = CURVES[curve_type][1] * secret
    assert pub == le(point.x(), n) + le(point.y(), n)
    assert Kerrow.GetPubkeyGeneral(args_for(curve_type, use_key_union=1), path) == pub


def test_generation_never_overwrites(tmp_path, capfd):
    union = tmp_path / "u.bin"
    union.write_bytes(b"keep")
    Kerrow.ECCInitUnion(str(tmp_path / "missing"))
    before = (Kerrow.secret, Kerrow.privkey.secret_multiplier)
    Kerrow.GenKeyUnion(str(union))
    assert union.read_bytes() == b"keep"
    assert Kerrow.secret != before[0] and Kerrow.privkey.secret_multiplier == before[1]
    assert "GenKey keyfile %s exists, generated failed, please rename it" % union in capfd.readouterr().err

    priv, pub = tmp_path / "p.pem", tmp_path / "q.pem"
    priv.write_text("old-priv")
    pub.write_text("old-pub")
    Kerrow.GenKeyPairGeneral(args_for("curve_224"), str(priv), str(pub))
    err = capfd.readouterr().err
    i = err.index("GenKey privkeyfile %s exists" % priv)
    assert err.index("GenKey pubkeyfile %s exists" % pub) > i
    assert priv.read_text() == "old-priv" and pub.read_text() == "old-pub"

    pub.unlink()
    Kerrow.GenKeyPair(str(priv), str(pub))
    err = capfd.readouterr().err
    assert "privkeyfile" in err and "pubkeyfile" not in err
    assert not pub.exists()

    d = tmp_path / "dir"
    d.mkdir()
    Kerrow.GenKeyUnionGeneral(args_for("curve_256"), str(d))
    assert os.listdir(d) == []


@both_curves
@pytest.mark.parametrize("form", ["raw_pem", "encry_pem"])
def test_pair_generation_reads_back(tmp_path, capfd, curve_type, form):
    n = CURVES[curve_type][2]
    priv, pub = str(tmp_path / "priv"), str(tmp_path / "pub")
    Kerrow.GenKeyPairGeneral(args_for(curve_type, pemfiletype_str=form), priv, pub)
    assert ("GenKeyPairGeneral pemfiletype_str raw_pem" in capfd.readouterr().err) == (form == "raw_pem")
    assert stat.S_IMODE(os.stat(priv).st_mode) == 0o600
    kf = Kerrow.KeyFileClass(curve_type)
    if form == "raw_pem":
        kf.pemfiletype = 0
        assert len(read(priv)) == n and len(read(pub)) == 2 * n
    secret = Kerrow.privkey.secret_multiplier
    assert kf.GetPrivKeyFromFile(priv) == le(secret, n)
    point = CURVES[curve_type][1] * secret
    assert kf.GetPubKeyFromFile(pub) == le(point.x(), n) + le(point.y(), n)


def test_read_back_missing_file(tmp_path, capfd):
    missing = str(tmp_path / "none")
    assert Kerrow.GetPubkeyGeneral(args_for("curve_256"), missing) is None
    err = capfd.readouterr().err
    assert "GetPubkeyGeneral curve_256 entry " in err
    assert "GetPubkeyGeneral keyfile not exist:%s " % missing in err
    assert Kerrow.GetPubkey(args_for("curve_256"), missing) is None


# ---------------------------------------------------------------- key files

@both_curves
def test_raw_and_union_lengths_are_exact(tmp_path, curve_type):
    n = CURVES[curve_type][2]
    kf = Kerrow.KeyFileClass(curve_type)
    f = tmp_path / "k"
    readers = {  # reader: accepted sizes
        kf.GetPrivKeyFromRawFile: {n},
        kf.GetPubKeyFromRawFile: {2 * n},
        kf.GetPubKeyUnion: {2 * n, 3 * n},
        kf.GetPrivKeyUnion: {3 * n},
    }
    data = bytes(range(1, 3 * n + 6))
    for size in [0, n - 1, n, 2 * n - 1, 2 * n, 2 * n + 5, 3 * n, 3 * n + 1]:
        f.write_bytes(data[:size])
        for reader, sizes in readers.items():
            if size in sizes:
                got = reader(str(f))
                assert got in (data[:n], data[:2 * n], data[2 * n:3 * n])
            else:
                with pytest.raises(ValueError):
                    reader(str(f))
    f.write_bytes(data[:3 * n])
    assert kf.GetPubKeyUnion(str(f)) == data[:2 * n] and kf.GetPrivKeyUnion(str(f)) == data[2 * n:3 * n]
    with pytest.raises(OSError):
        kf.GetPubKeyUnion(str(tmp_path / "missing"))


def test_raw_writers(tmp_path, capfd):
    kf = Kerrow.KeyFileClass("curve_256")
    g = lowlevel.generator_secp256k1
    pub = Kerrow.Public_key("curve_256", g.x(), g.y())
    kf.GenPubKeyRawFile(str(tmp_path / "pub"), pub)
    assert read(tmp_path / "pub") == le(g.x(), 32) + le(g.y(), 32)
    assert "GenPubKeyRaw (int):%x, %x" % (g.x(), g.y()) in capfd.readouterr().err
    # a small scalar keeps its fixed width in both forms
    small = Kerrow.Private_key(pub, 5)
    for form, name in [(0, "raw"), (1, "pem")]:
        kf.pemfiletype = form
        kf.GenPrivKeyFile(str(tmp_path / name), small)
        assert kf.GetPrivKeyFromFile(str(tmp_path / name)) == le(5, 32)
    # private key files are created new only
    with pytest.raises(FileExistsError):
        kf.GenPrivKeyRawFile(str(tmp_path / "raw"), small)
    # a point off the instance's curve is refused before anything is written
    p224 = Kerrow.Public_key("curve_224", lowlevel.generator_224.x(), lowlevel.generator_224.y())
    with pytest.raises(ValueError):
        kf.GenPubKeyPemFile(str(tmp_path / "bad"), p224)
    assert "GenPubKeyPem except" in capfd.readouterr().err
    assert not (tmp_path / "bad").exists()


# ---------------------------------------------------------------- PEM cross-checks

def openssl(*argv, **kw):
    return subprocess.run(["openssl", *argv], check=True, capture_output=True, **kw).stdout


def openssl_hex_field(text, field):
    m = re.search(field + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
    return bytes.fromhex(re.sub(r"[\s:]", "", m.group(1)))


@both_curves
def test_our_pem_files_read_by_openssl_and_ecdsa(tmp_path, curve_type):
    curve, _, n, _, ossl_name = CURVES[curve_type]
    priv, pub = str(tmp_path / "priv.pem"), str(tmp_path / "pub.pem")
    Kerrow.GenKeyPairGeneral(args_for(curve_type), priv, pub)
    secret = Kerrow.privkey.secret_multiplier
    point = Kerrow.pubkey.point
    text = openssl("ec", "-in", priv, "-noout", "-text", "-check").decode()
    assert "ASN1 OID: " + ossl_name in text
    assert int.from_bytes(openssl_hex_field(text, "priv"), "big") == secret
    text = openssl("pkey", "-pubin", "-in", pub, "-noout", "-text").decode()
    assert openssl_hex_field(text, "pub") == b"\x04" + point.x().to_bytes(n, "big") + point.y().to_bytes(n, "big")
    assert SigningKey.from_pem(read(priv)).to_string() == secret.to_bytes(n, "big")
    assert VerifyingKey.from_pem(read(pub)).to_string() == point.x().to_bytes(n, "big") + point.y().to_bytes(n, "big")
    assert SigningKey.from_pem(read(priv)).curve == curve


@both_curves
def test_pem_files_of_others_read_by_us(tmp_path, curve_type):
    curve, _, n, _, ossl_name = CURVES[curve_type]
    kf = Kerrow.KeyFileClass(curve_type)
    # openssl: SEC 1 and PKCS#8 private keys, SubjectPublicKeyInfo public key
    sec1, pkcs8, pub = (str(tmp_path / f) for f in ("sec1.pem", "pkcs8.pem", "pub.pem"))
    openssl("ecparam", "-name", ossl_name, "-genkey", "-noout", "-out", sec1)
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", sec1, "-out", pkcs8)
    openssl("ec", "-in", sec1, "-pubout", "-out", pub)
    text = openssl("ec", "-in", sec1, "-noout", "-text").decode()
    d = int.from_bytes(openssl_hex_field(text, "priv"), "big")
    q = openssl_hex_field(text, "pub")[1:]
    assert kf.GetPrivKeyFromPemFile(sec1) == le(d, n) == kf.GetPrivKeyFromPemFile(pkcs8)
    assert kf.GetPubKeyFromPemFile(pub) == q[:n][::-1] + q[n:][::-1]
    Kerrow.ECCInitPairGeneral(args_for(curve_type), sec1, pub)  # self-test passes
    assert Kerrow.privkey.secret_multiplier == d
    # python3-ecdsa's own PEM files
    sk = SigningKey.generate(curve=curve)
    (tmp_path / "e.pem").write_bytes(sk.to_pem())
    (tmp_path / "e.pub").write_bytes(sk.get_verifying_key().to_pem())
    assert kf.GetPrivKeyFromPemFile(str(tmp_path / "e.pem")) == sk.to_string()[::-1]
    vk = sk.get_verifying_key().to_string()
    assert kf.GetPubKeyFromPemFile(str(tmp_path / "e.pub")) == vk[:n][::-1] + vk[n:][::-1]


def test_pem_of_other_curve_and_garbage(tmp_path):
    sk = SigningKey.generate(curve=NIST224p)
    (tmp_path / "k.pem").write_bytes(sk.to_pem())
    assert Kerrow.KeyFileClass("curve_256").GetPrivKeyFromPemFile(str(tmp_path / "k.pem")) == sk.to_string()[::-1]
    (tmp_path / "bad.pem").write_text("-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n")
    for reader in (Kerrow.tKeyFileCls.GetPrivKeyFromPemFile, Kerrow.tKeyFileCls.GetPubKeyFromPemFile):
        with pytest.raises(ValueError):
            reader(str(tmp_path / "bad.pem"))


# ---------------------------------------------------------------- signing and verification

@both_curves
def test_our_signatures_verify_with_ecdsa_and_openssl(tmp_path, curve_type):
    _, gen, n, hash_func, _ = CURVES[curve_type]
    priv, pub = str(tmp_path / "priv.pem"), str(tmp_path / "pub.pem")
    Kerrow.GenKeyPairGeneral(args_for(curve_type), priv, pub)
    Kerrow.ECCInit(args_for(curve_type, privkeyfile=priv, pubkeyfile=pub), "appkey")
    raw_pub = Kerrow.GetPubkeyGeneral(args_for(curve_type), pub)
    for i in range(4):
        digest = hash_func(b"image body %d" % i).digest()
        h, sig = sign_loaded(digest)
        assert lowlevel_pub(curve_type, raw_pub).verifies(h, lowlevel.Signature(sig.r, sig.s))
        raw_sig = le(sig.r, n) + le(sig.s, n)
        assert Kerrow.ECCRawVerifySign(curve_type, raw_pub, digest, raw_sig) == 0
        (tmp_path / "dgst").write_bytes(digest[::-1])
        (tmp_path / "sig").write_bytes(sigencode_der(sig.r, sig.s, gen.order()))
        out = openssl("pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in", str(tmp_path / "dgst"),
                      "-sigfile", str(tmp_path / "sig"))
        assert b"Signature Verified Successfully" in out


@both_curves
def test_ecdsa_signatures_verify_with_ours(curve_type, capfd):
    curve, gen, n, hash_func, _ = CURVES[curve_type]
    sk = SigningKey.generate(curve=curve)
    vk = sk.get_verifying_key().to_string()
    raw_pub = vk[:n][::-1] + vk[n:][::-1]
    low = lowlevel.Private_key(lowlevel_pub(curve_type, raw_pub), sk.privkey.secret_multiplier)
    digest = hash_func(b"agent image").digest()
    sig = low.sign(int.from_bytes(digest, "little"), 12345)
    raw_sig = le(sig.r, n) + le(sig.s, n)
    order = gen.order()
    P = Tessary.ParameterError
    cases = [  # pubkey, digest, signature, result, log line
        (raw_pub, digest, raw_sig, 0, "ECCRawVerifySign success"),
        (raw_pub + b"\x99" * 8, digest, raw_sig, 0, "ECCRawVerifySign success"),
        (raw_pub, digest[::-1], raw_sig, P, "ECCRawVerifySign fail"),
        (raw_pub, digest, raw_sig[:-1], P, "expect len %d, sign_len %d" % (2 * n, 2 * n - 1)),
        (raw_pub, digest, raw_sig + b"\0", P, "expect len %d, sign_len %d" % (2 * n, 2 * n + 1)),
        (raw_pub, digest, b"\0" * n + raw_sig[n:], P, "r or s over range (1 ~ order_val)"),
        (raw_pub, digest, raw_sig[:n] + le(order, n), P, "r or s over range (1 ~ order_val)"),
        (raw_pub[:2 * n - 1] + bytes([raw_pub[2 * n - 1] ^ 1]), digest, raw_sig, P, "ECCRawVerifySign point invalid"),
        (b"\xff" * 2 * n, digest, raw_sig, P, "ECCRawVerifySign point invalid"),
    ]
    for pub, dg, sg, result, line in cases:
        capfd.readouterr()
        assert Kerrow.ECCRawVerifySign(curve_type, pub, dg, sg) == result
        assert line in capfd.readouterr().err
    # a digest longer than N bytes is read whole, an empty one as 0
    for dg in (hashlib.sha512(b"x").digest(), b""):
        s2 = low.sign(int.from_bytes(dg, "little"), 777)
        assert Kerrow.ECCRawVerifySign(curve_type, raw_pub, dg, le(s2.r, n) + le(s2.s, n)) == 0
    # r and s of 1 and of order-1 pass the range test
    for v in (1, order - 1):
        assert Kerrow.bytes_to_signature_raw(curve_type, le(v, n) * 2).r == v


@both_curves
def test_low_level_objects_match_ecdsa(curve_type):
    _, gen, n, _, _ = CURVES[curve_type]
    d = 0x1234567890ABCDEF
    point = gen * d
    ours = Kerrow.Private_key(Kerrow.Public_key(curve_type, point.x(), point.y()), d)
    theirs = lowlevel.Private_key(lowlevel.Public_key(gen, point), d)
    for h, k in [(1, 1), (2 ** 300 + 5, 99), (gen.order() - 1, gen.order() + 3)]:
        a, b = ours.sign(h, k), theirs.sign(h, k)
        assert (a.r, a.s) == (b.r, b.s)
        assert ours.public_key.verifies(h, a) and not ours.public_key.verifies(h + 1, a)
    with pytest.raises(ValueError):
        Kerrow.Public_key(curve_type, point.x(), point.y() + 1)


def test_verification_leaves_key_state(tmp_path):
    Kerrow.ECCInitUnion(str(tmp_path / "missing"))
    before = (Kerrow.n, Kerrow.secret, Kerrow.privkey.secret_multiplier)
    g = lowlevel.generator_224
    raw = le(g.x(), 28) + le(g.y(), 28)
    assert Kerrow.ECCRawVerifySign("curve_224", raw, b"\1" * 28, b"\1" * 56) == Tessary.ParameterError
    assert (Kerrow.n, Kerrow.secret, Kerrow.privkey.secret_multiplier) == before
    assert Kerrow.n == lowlevel.generator_secp256k1.order()


# ---------------------------------------------------------------- loading

def test_load_dispatch_and_missing_files(tmp_path, capfd):
    app, bl = str(tmp_path / "app.bin"), str(tmp_path / "bl.bin")
    Kerrow.GenKeyUnion(app)
    Kerrow.GenKeyUnion(bl)
    for union, keytype, path in [(1, "appkey", app), (2, "blkey", bl)]:
        a = args_for("curve_256", use_key_union=union, keyfile=app, keyfilebl=bl)
        Kerrow.ECCInit(a, keytype)
        assert Kerrow.privkey.secret_multiplier == union_parts(path, 32)[1]
    with pytest.raises(ValueError, match="^keytype Appkey not match $"):
        Kerrow.ECCInit(args_for("curve_256"), "Appkey")
    # missing files: a fresh in-memory key each time, self-tested
    seen = set()
    a = args_for("curve_224", privkeyfile=app, pubkeyfile=str(tmp_path / "none"))
    for _ in range(2):
        capfd.readouterr()
        Kerrow.ECCInit(a, "appkey")
        assert "ECCInit !!!!!warning key file %s doesnot exist!!!!!" % app in capfd.readouterr().err
        assert Kerrow.privkey.secret_multiplier == Kerrow.secret
        seen.add(Kerrow.secret)
    assert len(seen) == 2 and Kerrow.n == lowlevel.generator_224.order()


def test_load_rejects_mismatched_union(tmp_path, capfd):
    a, b = tmp_path / "a.bin", tmp_path / "b.bin"
    Kerrow.GenKeyUnion(str(a))
    Kerrow.GenKeyUnion(str(b))
    mixed = tmp_path / "mixed.bin"
    mixed.write_bytes(read(a)[:64] + read(b)[64:])
    with pytest.raises(Kerrow.TestFailure, match=r"^\*\*\* Demo verification failed\.$"):
        Kerrow.ECCInitUnionGeneral(args_for("curve_256", pemfiletype_str="raw_pem"), str(mixed))
    err = capfd.readouterr().err
    assert "ECCInitUnionGeneral pemfiletype_str raw_pem" in err
    assert Kerrow.privkey.secret_multiplier == union_parts(b, 32)[1]
    # no line of a load carries the private scalar
    for path in (a, b):
        assert "%x" % union_parts(path, 32)[1] not in err


def test_state_before_any_load():
    out = subprocess.run(["/usr/bin/python3", "-c",
                          "import Kerrow; print(Kerrow.privkey, Kerrow.pubkey, Kerrow.n, Kerrow.randrange, "
                          "repr(Kerrow.ModName))"], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["None", "None", "None", "None", "''"]


# ---------------------------------------------------------------- compressed keys

def test_compressed_keys():
    g = lowlevel.generator_secp256k1
    p = g.curve().p()
    raw_g = le(g.x(), 32) + le(g.y(), 32)
    comp = Kerrow.compress_pubk_ecdsa256k1(raw_g)
    assert comp == b"\x02" + raw_g[:32]
    assert Kerrow.decompress_pubk_ecdsa256k1(comp) == raw_g
    assert Kerrow.decompress_pubk_ecdsa256k1(b"\x03" + comp[1:]) == raw_g[:32] + le(p - g.y(), 32)
    assert Kerrow.decompress_pubk_ecdsa256k1(b"\x04" + comp[1:])[:32] == raw_g[:32]
    for k in (3, 7, 2 ** 200 + 11):
        q = g * k
        raw = le(q.x(), 32) + le(q.y(), 32)
        assert Kerrow.decompress_pubk_ecdsa256k1(Kerrow.compress_pubk_ecdsa256k1(raw)) == raw
    assert Kerrow.compress_pubk_ecdsa256k1(b"\1\2") == b"\x02\1\2"
    with pytest.raises(ValueError):
        Kerrow.decompress_pubk_ecdsa256k1(b"\x02" + b"\0" * 32)  # no point with x = 0
    for bad in (comp[:32], comp + b"\0"):
        with pytest.raises(ValueError, match="^compressed_pubkey lenth not match$"):
            Kerrow.decompress_pubk_ecdsa256k1(bad)
    for bad in (bytearray(comp), None):
        with pytest.raises(TypeError):
            Kerrow.decompress_pubk_ecdsa256k1(bad)


# ---------------------------------------------------------------- C source

def compile_and_dump(tmp_path, csrc):
    main = tmp_path / "main.c"
    main.write_text('#include <stdio.h>\n#include "%s"\nint main(void){for(unsigned i=0;i<sizeof gVerifyPubKey;i++)'
                    'printf("%%02x",gVerifyPubKey[i]);return 0;}\n' % csrc)
    exe = tmp_path / "dump"
    subprocess.run(["gcc", "-Wall", "-Werror", "-o", str(exe), str(main)], check=True)
    return bytes.fromhex(subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout)


@both_curves
def test_c_source_compiles_to_the_key(tmp_path, capfd, curve_type):
    n = CURVES[curve_type][2]
    union = str(tmp_path / "u.bin")
    Kerrow.GenKeyUnionGeneral(args_for(curve_type), union)
    out = str(tmp_path / "key.c")
    with open(out, "w") as f:
        f.write("old content that must go\n" * 40)
    for given in (None, ""):
        a = args_for(curve_type, use_key_union=1, keyfile=union, output=out, input=given)
        assert Kerrow.GenKeyCSrcFile(a) == 0
        assert "GetPubkey default keyfile is used:%s " % union in capfd.readouterr().err
    lines = open(out).read().split("\n")
    assert lines[0] == "unsigned char gVerifyPubKey[] = {" and lines[-2:] == ["};", ""]
    assert len(lines) - 3 == 2 * n // 4
    assert all(l.endswith(",") for l in lines[1:-3]) and not lines[-3].endswith(",")
    assert compile_and_dump(tmp_path, out) == read(union)[:2 * n]
    # from a PEM public key file given as input
    priv, pub = str(tmp_path / "p.pem"), str(tmp_path / "q.pem")
    Kerrow.GenKeyPairGeneral(args_for(curve_type), priv, pub)
    a = args_for(curve_type, use_key_union=0, input=pub, output=out)
    assert Kerrow.GenKeyCSrcFile(a) == 0
    assert compile_and_dump(tmp_path, out) == Kerrow.pubkey.point.x().to_bytes(n, "little") + \
        Kerrow.pubkey.point.y().to_bytes(n, "little")


def test_c_source_missing_key(tmp_path, capfd):
    out = str(tmp_path / "key.c")
    missing = str(tmp_path / "none.pem")
    assert Kerrow.GenKeyCSrcFile(args_for("curve_256", input=missing, output=out)) == Tessary.FileNotExistErr
    cap = capfd.readouterr()
    assert cap.out == "GetPubkey from keyfile:%s failed\n" % missing
    assert "ERROR GetPubkey from keyfile:%s failed" % missing in cap.err
    assert Kerrow.GenKeyCSrcFile(args_for("curve_256", pubkeyfile=missing, output=out)) == 0x1000
    cap = capfd.readouterr()
    assert cap.out == "" and "INFO GetPubkey from keyfile:%s failed" % missing in cap.err
    assert not os.path.exists(out)


@pytest.mark.parametrize("curve_type,folder", [("curve_256", "secp256k1"), ("curve_224", "p224")])
def test_example_keys_load(curve_type, folder):
    d = os.path.join(os.environ["FLASH_SOURCE_DIR"], "examples", "keys", folder)
    n = CURVES[curve_type][2]
    Kerrow.ECCInit(args_for(curve_type, use_key_union=1, keyfile=os.path.join(d, "key_union.bin")), "appkey")
    assert Kerrow.privkey.secret_multiplier == union_parts(os.path.join(d, "key_union.bin"), n)[1]
    a = args_for(curve_type, privkeyfile=os.path.join(d, "key_priv.pem"), pubkeyfile=os.path.join(d, "key_pub.pem"))
    Kerrow.ECCInit(a, "appkey")
    assert SigningKey.from_pem(read(a.privkeyfile)).privkey.secret_multiplier == Kerrow.privkey.secret_multiplier


# ---------------------------------------------------------------- host records

def secret():
    return Kerrow.privkey.secret_multiplier


# function, its call on a record, the attributes it always reads (each
# missing raises AttributeError)
HOST_RECORD_CALLS = [
    ("GenKeyUnionGeneral", lambda a, k: Kerrow.GenKeyUnionGeneral(a, k["new"]) or os.path.getsize(k["new"]),
     ["curve_type"]),
    ("GenKeyPairGeneral",
     lambda a, k: Kerrow.GenKeyPairGeneral(a, k["new"], k["new2"]) or [os.path.exists(k[f]) for f in ("new", "new2")],
     ["curve_type", "pemfiletype_str"]),
    ("GetPubkey", lambda a, k: Kerrow.GetPubkey(a, k["union"]), ["use_key_union"]),
    ("GetPubkeyGeneral", lambda a, k: Kerrow.GetPubkeyGeneral(a, k["union"]), ["curve_type", "use_key_union"]),
    ("GenKeyCSrcFile", lambda a, k: Kerrow.GenKeyCSrcFile(a) == 0 and read(k["out"]),
     ["curve_type", "use_key_union", "output"]),
    ("ECCInitUnionGeneral", lambda a, k: Kerrow.ECCInitUnionGeneral(a, k["union"]) or secret(),
     ["curve_type", "pemfiletype_str"]),
    ("ECCInitPairGeneral", lambda a, k: Kerrow.ECCInitPairGeneral(a, k["priv"], k["pub"]) or secret(),
     ["curve_type"]),
    ("ECCInit", lambda a, k: Kerrow.ECCInit(a, "appkey") or secret(), ["use_key_union", "curve_type"]),
]


@pytest.mark.parametrize("name,call,required", HOST_RECORD_CALLS, ids=[c[0] for c in HOST_RECORD_CALLS])
def test_key_functions_take_a_host_record(tmp_path, name, call, required):
    """A namespace with the attributes read answers as a Tessary.Args does;
    `input` is tested for, the others raise where read."""
    keys = {n: str(tmp_path / n) for n in ("union", "priv", "pub", "out")}
    Kerrow.GenKeyUnion(keys["union"])
    Kerrow.GenKeyPair(keys["priv"], keys["pub"])
    fields = dict(curve_type="curve_256", use_key_union=1, pemfiletype_str="encry_pem", keyfile=keys["union"],
                  output=keys["out"])
    got = []
    for make in (lambda: args_for(**fields), lambda: types.SimpleNamespace(**fields)):
        keys["new"], keys["new2"] = str(tmp_path / f"n{len(got)}"), str(tmp_path / f"m{len(got)}")
        got.append(call(make(), keys))
    assert got[0] == got[1] and got[0] is not False
    for field in required:
        partial = types.SimpleNamespace(**{k: v for k, v in fields.items() if k != field})
        keys["new"], keys["new2"] = str(tmp_path / f"x{field}"), str(tmp_path / f"y{field}")
        with pytest.raises(AttributeError, match=field):
            call(partial, keys)
        assert not os.path.exists(keys["new"])
