"""The agent download with the Image module's own descriptor: a header
generated and signed by Image, checked against the key fused into the chip,
and stored by boardsim byte for byte."""
import os

import ecdsa
import pytest

import Image
import Kerrow
import Tessary
import Download

from burn_helpers import install_lists
from dld_helpers import Sim, manager


def le(b):
    return int.from_bytes(b, "little")


def signed_agent_image(tmp_path):
    args = Tessary.Args()
    args.curve_type = "curve_256"
    args.use_key_union = 0
    keys = []
    for who in ("", "bl"):
        priv, pub = str(tmp_path / f"priv{who}.pem"), str(tmp_path / f"pub{who}.pem")
        Kerrow.GenKeyPairGeneral(args, priv, pub)
        setattr(args, "privkeyfile" + who, priv)
        setattr(args, "pubkeyfile" + who, pub)
        keys.append(pub)
    body = os.urandom(20000)
    (tmp_path / "agent.bin").write_bytes(body)
    args.headpath = ""
    args.bodypath = str(tmp_path / "agent.bin")
    info = Image.ImageInfo()
    info.InitInfo(args, "agentboot")
    args.imgid = info.imgid
    args.genhead = 1
    args.ghash = 2
    assert info.GenImghd(args) == 0
    assert info.LoadImage(args) == 0
    # the key whose signature the header carries, as the fuses hold it
    sig = info.imghd.imgbody.ecdsasign
    e = le(info.imghd.imgbody.hashv)
    for path in keys:
        with open(os.path.join(tmp_path, os.path.basename(path))) as f:
            vk = ecdsa.VerifyingKey.from_pem(f.read())
        if vk.pubkey.verifies(e, ecdsa.ecdsa.Signature(le(sig[:32]), le(sig[32:64]))):
            pt = vk.pubkey.point
            return info, body, pt.x().to_bytes(32, "little") + pt.y().to_bytes(32, "little"), args
    raise AssertionError("no key verifies the agent header")


@pytest.mark.parametrize("fused", ["matching", "other"])
def test_signed_agent_from_image_module(tmp_path, fused):
    info, body, pub, _ = signed_agent_image(tmp_path)
    if fused == "other":
        other = ecdsa.SigningKey.generate(curve=ecdsa.SECP256k1).verifying_key.pubkey.point
        pub = other.x().to_bytes(32, "little") + other.y().to_bytes(32, "little")
    s = Sim("--secure-dld", 1, "--pubkey-stat", 3, "--pubkey", pub.hex())
    try:
        m, _ = manager(breqi_asdv_sup=1, rom_version_int=0x0000000303030000)
        m.DLDStatInit(info)
        ret = m.TryDownload(s.port, info, 0)
        st = m.GetDLDStat(info)
        assert st.imginfo is info
        if fused == "matching":
            assert ret == 0
            assert s.file("agent_header.bin") == info.imghd.to_bytes()
            assert s.file("agent_body.bin") == body
            assert st.dldstate == Tessary.gdldsuccess
            assert st.bodysize == len(body)
        else:
            assert ret == Tessary.SecDldAgVerifyError
            assert (st.dldstate, st.dlderrval) == (Tessary.gdldfail, Tessary.SecDldAgVerifyError)
            assert "disconnect" in s.events()
    finally:
        s.close()


def test_a_download_sends_the_descriptor_as_the_host_last_made_it(tmp_path):
    """A descriptor of the installed set pointed at another body and made
    again by the host: its download sends what the host made (the
    descriptor's latest version), not what the set was installed with."""
    info, _, pub, args = signed_agent_image(tmp_path)
    install_lists([info])
    s = Sim("--secure-dld", 1, "--pubkey-stat", 3, "--pubkey", pub.hex())
    try:
        body = os.urandom(20000)
        (tmp_path / "agent2.bin").write_bytes(body)
        info.bodypath = args.bodypath = str(tmp_path / "agent2.bin")
        assert info.GenImghd(args) == 0 and info.LoadImage(args) == 0
        m, _ = manager(breqi_asdv_sup=1, rom_version_int=0x0000000303030000)
        m.DLDStatInit(info)
        assert m.TryDownload(s.port, info, 0) == 0
        assert s.file("agent_body.bin") == body
    finally:
        s.close()
        install_lists([])
