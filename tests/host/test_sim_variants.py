"""boardsim's chip variants as the agent reports them: the variant in the
chip feedback record, the fuse security flag and the fused public key in
the form of its curve (58 bytes for P-224, 100 for secp256k1)."""
import ecdsa
import pytest

import Kerrow

from lpc_helpers import ChipInfo, SecCtl, Sim, args, manager


def raw_key(curve):
    pt = ecdsa.SigningKey.generate(curve=curve).verifying_key.pubkey.point
    width = curve.baselen
    return pt.x().to_bytes(width, "little") + pt.y().to_bytes(width, "little")


@pytest.mark.parametrize("variant,number,curve", [
    ("m2v0", 0, ecdsa.NIST224p), ("m2v1", 1, ecdsa.SECP256k1), ("m2v2", 2, ecdsa.SECP256k1)])
@pytest.mark.parametrize("sec_flag", [0, 1])
def test_variant_identity_flag_and_key(variant, number, curve, sec_flag):
    # Several keys, so that both parities of y show up in the compressed form.
    for _ in range(3):
        key = raw_key(curve)
        sim = Sim("--variant", variant, "--sec-flag", sec_flag, "--pubkey", key.hex())
        try:
            m, _ = manager()
            a = args(sim)
            info = ChipInfo()
            assert m.LPCCatchChipInfo(a, info) == 0
            assert info.record[:7] == b"qv305m2" and int.from_bytes(info.record[16:20], "little") == number
            sec = SecCtl()
            assert m.LPCMiscPlatBitsFetch(a, sec) == 0 and sec.sec_en == sec_flag
            assert m.LPCMiscPubKInfoFetch(a, sec) == 0
            assert sec.pubkey == key
            if curve is ecdsa.NIST224p:
                assert sec.comprss is None
            else:
                assert Kerrow.decompress_pubk_ecdsa256k1(sec.comprss) == key
        finally:
            sim.close()


def test_explicit_options_win_over_the_variant():
    sim = Sim("--variant", "m2v0", "--pubkey-form", "100", "--chip-variant", "2")
    try:
        m, _ = manager()
        info, sec = ChipInfo(), SecCtl()
        assert m.LPCCatchChipInfo(args(sim), info) == 0 and info.record[16] == 2
        assert m.LPCMiscPubKInfoFetch(args(sim), sec) == 0 and len(sec.comprss) == 33
    finally:
        sim.close()
