"""genkey, genkeycsrc and genimghd through do_main: the files they make,
cross-checked with python3-ecdsa and the openssl command; their answers,
texts and the failures that reach the host."""
import hashlib
import os
import re
import subprocess
import sys
import types

import pytest
from ecdsa import NIST224p, SECP256k1, SigningKey, VerifyingKey

import Tessary
import Torvane

from do_main_helpers import MODULE_CHANNEL, logs, rig  # noqa: F401

ONE = [{"lines": 1, "boards": 0}]
UNION = {"security": {"use_key_union": 1, "keyfile": "keys/secp256k1/key_union.bin",
                      "keyfilebl": "keys/secp256k1/key_union.bin"}}
P224 = {"security": {"curve_type": "curve_224", "privkeyfile": "keys/p224/key_priv.pem",
                     "pubkeyfile": "keys/p224/key_pub.pem", "privkeyfilebl": "keys/p224/key_priv.pem",
                     "pubkeyfilebl": "keys/p224/key_pub.pem"}}
CURVES = {"curve_256": (SECP256k1, 32, "secp256k1"), "curve_224": (NIST224p, 28, "secp224r1")}


def top(capfd):
    return logs(capfd).texts(channel=MODULE_CHANNEL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def c_source_bytes(path):
    """The bytes of the gVerifyPubKey array of a C source file."""
    text = read(path).decode()
    m = re.fullmatch(r"unsigned char gVerifyPubKey\[\] = \{\n(.*)\n\};\n", text, re.S)
    assert m, text
    return bytes(int(v, 16) for v in re.split(r",\n?", m.group(1)))


def le_point(vk, n):
    """x, y of a public key, each little-endian, as the key module stores them."""
    raw = vk.to_string()
    return raw[:n][::-1] + raw[n:][::-1]


@pytest.mark.parametrize("rig,curve", [(dict(ONE[0]), "curve_256"), (dict(ONE[0], config=P224), "curve_224")],
                         indirect=["rig"])
def test_genkey_pair(rig, capfd, tmp_path, curve):
    assert rig.loadpara() == 0
    ecurve, n, ossl = CURVES[curve]
    priv, pub = str(tmp_path / "p.pem"), str(tmp_path / "q.pem")
    logs(capfd)
    req = types.SimpleNamespace(privkeyfile=priv, pubkeyfile=pub)
    assert Torvane.do_main("genkey", req) is None
    assert top(capfd) == ["do_main: cmd genkey"]
    sk = SigningKey.from_pem(read(priv))
    assert sk.curve == ecurve
    assert VerifyingKey.from_pem(read(pub)).to_string() == sk.get_verifying_key().to_string()
    text = subprocess.run(["openssl", "ec", "-in", priv, "-noout", "-text", "-check"], check=True,
                          capture_output=True).stdout.decode()
    assert "ASN1 OID: " + ossl in text
    # the configuration's own key names are not touched
    assert os.path.exists(os.path.join(rig.tool.root, "keys", "secp256k1", "key_priv.pem"))


@pytest.mark.parametrize("rig", [dict(ONE[0], config=UNION)], indirect=True)
def test_genkey_union_reads_only_privkeyfile(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    out = tmp_path / "out"
    out.mkdir()
    union = str(out / "u.bin")
    assert Torvane.do_main("genkey", types.SimpleNamespace(privkeyfile=union)) is None
    data = read(union)
    assert len(data) == 96 and os.listdir(out) == ["u.bin"]
    sk = SigningKey.from_secret_exponent(int.from_bytes(data[64:], "little"), curve=SECP256k1)
    assert le_point(sk.get_verifying_key(), 32) == data[:64]


@pytest.mark.parametrize("rig,union", [(dict(ONE[0]), False), (dict(ONE[0], config=UNION), True)],
                         ids=["pair", "union"], indirect=["rig"])
def test_genkey_keeps_an_existing_file_and_still_answers_none(rig, capfd, tmp_path, union):
    assert rig.loadpara() == 0
    names = [tmp_path / "u.bin"] if union else [tmp_path / "p.pem", tmp_path / "q.pem"]
    for name in names:
        name.write_bytes(b"keep " + name.name.encode())
    logs(capfd)
    req = types.SimpleNamespace(privkeyfile=str(names[0]), **({} if union else {"pubkeyfile": str(names[1])}))
    assert Torvane.do_main("genkey", req) is None
    assert all(name.read_bytes() == b"keep " + name.name.encode() for name in names)
    # the refusal is said on the command's own channel too, with the files
    assert top(capfd) == ["do_main: cmd genkey", "genkey: no key generated, a key file stands already (%s); "
                          "rename it and run again" % ", ".join(map(str, names))]


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_genkey_pair_without_pubkeyfile_raises(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    logs(capfd)
    with pytest.raises(AttributeError):
        Torvane.do_main("genkey", types.SimpleNamespace(privkeyfile=str(tmp_path / "p.pem")))
    assert top(capfd) == ["do_main: cmd genkey"]
    assert not (tmp_path / "p.pem").exists()


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_genkeycsrc_from_the_configured_and_a_given_key(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    out = str(tmp_path / "key.c")
    example = os.path.join(rig.tool.root, "keys", "secp256k1", "key_pub.pem")
    want = le_point(VerifyingKey.from_pem(read(example)), 32)
    for given in ("", None):
        logs(capfd)
        assert Torvane.do_main("genkeycsrc", types.SimpleNamespace(input=given, output=out)) == 0
        assert c_source_bytes(out) == want
        assert "do_main: cmd genkeycsrc" in top(capfd)
    # a key file named by the request
    sk = SigningKey.generate(curve=SECP256k1)
    mine = tmp_path / "mine.pem"
    mine.write_bytes(sk.get_verifying_key().to_pem())
    assert Torvane.do_main("genkeycsrc", types.SimpleNamespace(input=str(mine), output=out)) == 0
    assert c_source_bytes(out) == le_point(sk.get_verifying_key(), 32)


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_genkeycsrc_missing_key_prints_the_failure(rig, capfd, tmp_path):
    assert rig.loadpara() == 0
    out = tmp_path / "key.c"
    capfd.readouterr()
    req = types.SimpleNamespace(input=str(tmp_path / "none.pem"), output=str(out))
    assert Torvane.do_main("genkeycsrc", req) == Tessary.FileNotExistErr
    cap = capfd.readouterr()
    assert "genkeycsrc failed, ret=0x00001000" in cap.out.splitlines()
    assert "genkeycsrc failed" not in cap.err
    assert not out.exists()


@pytest.mark.parametrize("rig", ONE, indirect=True)
@pytest.mark.parametrize("missing", ["input", "output"])
def test_genkeycsrc_missing_field_raises(rig, tmp_path, missing):
    assert rig.loadpara() == 0
    fields = {"input": "", "output": str(tmp_path / "k.c")}
    del fields[missing]
    with pytest.raises(AttributeError):
        Torvane.do_main("genkeycsrc", types.SimpleNamespace(**fields))


def image(imgtype):
    for lst in (Torvane.imglist, Torvane.appended_resimg_list, Torvane.fleximglist, Torvane.pkgflximglist):
        for info in lst:
            if info.imgtype == imgtype:
                return info
    raise KeyError(imgtype)


@pytest.mark.parametrize("rig,configured", [(ONE[0], False),
                                            (dict(ONE[0], config={"system": {"headpath": "images/sys.hd"}}), True)],
                         indirect=["rig"])
def test_genimghd_writes_the_header_anew(rig, capfd, configured):
    assert rig.loadpara() == 0
    body = rig.tool.bodies["system"]
    want = os.path.join(rig.tool.root, "images", "sys.hd" if configured else "system_head.bin")
    logs(capfd)
    for stale in (None, b"stale"):
        if stale is not None:
            with open(want, "wb") as f:
                f.write(stale)
        assert Torvane.do_main("genimghd", types.SimpleNamespace(imgtype="system")) == 0
        assert top(capfd)[0] == "do_main: cmd genimghd"
        # the shared image object carries the header it wrote
        assert image("system").headpath == want
        head = read(want)
        digest = hashlib.sha256(body).digest()
        assert digest in head or digest[::-1] in head
        assert len(head) == 272


@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_genimghd_unknown_image(rig, capfd):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("genimghd", types.SimpleNamespace(imgtype="nosuch")) == Tessary.UnknownImageError
    texts = logs(capfd).lines
    errors = [t for c, lv, t in texts if lv == "ERROR"]
    assert errors == ["genimghd: GetGLImgInfoByType fail, args.imgtype=nosuch", "genimghd failed, ret=0x00000098"]
    assert [c for c, lv, t in texts if t == "genimghd failed, ret=0x00000098"] == [MODULE_CHANNEL]


@pytest.mark.parametrize("rig", [{"lines": 2}], indirect=True)
def test_tools_run_beside_a_claimed_line(rig, tmp_path):
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    line = pl.GetLineById(0)
    assert pl.TryLockLine(line) == 0
    try:
        assert Torvane.do_main("genimghd", types.SimpleNamespace(imgtype="system")) == 0
        assert Torvane.do_main("genkeycsrc", types.SimpleNamespace(input="", output=str(tmp_path / "k.c"))) == 0
        req = types.SimpleNamespace(privkeyfile=str(tmp_path / "p.pem"), pubkeyfile=str(tmp_path / "q.pem"))
        assert Torvane.do_main("genkey", req) is None
        assert line.IsBusy()
    finally:
        pl.UnLockLine(line)
    assert pl.GetPLStat() == 0


def test_every_word_before_the_first_load_raises():
    """In a fresh process, with no parameters loaded: the copy raises, for the
    tools and for the line words alike."""
    words = ["genkey", "genkeycsrc", "genimghd", "extstor_erase", "flasherase", "turn_blsecdld",
             "sysreset", "termode", "runtmcfg", "flash_uuid_rd"]
    script = (
        "import types, Torvane\n"
        "for w in %r:\n"
        "    ns = types.SimpleNamespace(lineid=0, privkeyfile='p', pubkeyfile='q', input='', output='o',\n"
        "        imgtype='system', memaddr=0, memlen=0, turn_blsecdld_cfg_or_test=0,\n"
        "        turn_blsecdld_limit_incult=0, test_bl_secdld_type=0, test_bl_secdld_delay=0, uuidrbf='u')\n"
        "    try:\n"
        "        print(w, 'answered', Torvane.do_main(w, ns))\n"
        "    except Exception as e:\n"
        "        print(w, type(e).__name__)\n" % words)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["%s AttributeError" % w for w in words]


USER = 1000  # an operator, and the user of the links another user put


def _efusegen(rig, tmp_path, out):
    xsd, xml = tmp_path / "fuse.xsd", tmp_path / "fuse.xml"
    xsd.write_text("<xs:schema/>")
    xml.write_text("<efuse><item name='a' value='1'/></efuse>")
    return Torvane.do_main("efusegen", types.SimpleNamespace(xsdfile=str(xsd), xmlfile=str(xml), outfile=out))


def _cfgtoxml(rig, tmp_path, out):
    xsd = tmp_path / "fuse.xsd"
    xsd.write_text("<xs:schema/>")
    return Torvane.do_main("cfgtoxml", rig.cmdargs(0, xsdfile=str(xsd), xmlfile=out))


def _genkeycsrc(rig, tmp_path, out):
    return Torvane.do_main("genkeycsrc", types.SimpleNamespace(input="", output=out))


def _genimghd(rig, tmp_path, out):
    return Torvane.do_main("genimghd", types.SimpleNamespace(imgtype="system"))


# A word that writes a file the host names: where it writes (the test
# folder's "out", or the tool folder's), the word, its answer.
WRITERS = {
    "efusegen's output": (lambda rig, tmp: str(tmp / "out" / "fuse.out"), _efusegen, 0),
    "cfgtoxml's file": (lambda rig, tmp: str(tmp / "out" / "fuse.xml"), _cfgtoxml, 0),
    "genkeycsrc's source": (lambda rig, tmp: str(tmp / "out" / "key.c"), _genkeycsrc, 0),
    "genimghd's header": (lambda rig, tmp: os.path.join(rig.tool.root, "images", "system_head.bin"), _genimghd, 0),
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_a_file_a_word_writes_anew_keeps_its_owner_group_and_mode(rig, tmp_path, writer):
    assert rig.loadpara() == 0
    where, word, answer = WRITERS[writer]
    out = where(rig, tmp_path)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(b"the operator's old file")
    owner, group = (USER, USER) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
    os.chown(out, owner, group)
    os.chmod(out, 0o640)
    assert word(rig, tmp_path, out) == answer
    st = os.stat(out)
    assert read(out) != b"the operator's old file"
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (owner, group, 0o640)


# Another user's link on the way to a new key genkey writes, leading into a
# root-only folder: at the public key's name (to a name not made yet there),
# at the private key's folder.
KEY_LINKS = {
    "at the public key's name": "pub",
    "at the private key's folder": "priv",
}


@pytest.mark.parametrize("at", list(KEY_LINKS.values()), ids=list(KEY_LINKS))
@pytest.mark.parametrize("rig", ONE, indirect=True)
def test_genkey_writes_through_no_link_of_another_user(rig, tmp_path, at):
    if os.geteuid() != 0:
        pytest.skip("a link of another user takes root")
    assert rig.loadpara() == 0
    closed, out = tmp_path / "closed", tmp_path / "out"
    closed.mkdir(mode=0o700)
    out.mkdir()
    victim = closed / "key.pem"
    victim.write_bytes(b"root's own key")
    victim.chmod(0o600)
    priv, pub = out / "priv.pem", out / "pub.pem"
    link = pub if at == "pub" else out / "keys"
    os.symlink(closed / "new.pem" if at == "pub" else closed, link)
    os.lchown(link, USER, USER)
    if at == "priv":
        priv = link / "priv.pem"
    try:
        answer = Torvane.do_main("genkey", types.SimpleNamespace(privkeyfile=str(priv), pubkeyfile=str(pub)))
    except OSError:
        answer = "raised"
    assert answer is not None
    assert victim.read_bytes() == b"root's own key"
    assert sorted(p.name for p in closed.iterdir()) == ["key.pem"]
