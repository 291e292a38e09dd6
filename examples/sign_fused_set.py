"""Signs an image set for a fused board: writes the external secure header of
each image config.ini names, signed with the private key whose public key the
chip holds in its fuses.

    PYTHONPATH=build/python /usr/bin/python3 examples/sign_fused_set.py CONFIG PRIV.pem PUB.pem [CURVE]

CURVE is curve_256 (secp256k1 and SHA-256, the default) or curve_224 (NIST
P-224, SHA-224 digests widened with 4 zero bytes). For each of [agentboot],
[bootloader], [system] and [cp_system] of CONFIG the body (agpath, blpath,
syspath, cp_syspath) is read and its header written to the section's
headpath (a relative path is taken from CONFIG's folder), each through a
temporary file renamed over the name. It writes only the headers: CONFIG
itself must set [security] extern_sec_head_used = 1 and name each headpath.
A fused set needs its CP image: the system header's body digest covers the
AP body followed by the CP body. PRIV.pem and PUB.pem must be one key pair
(the key module's self-test signs with one and verifies with the other).

The 272-byte header, every integer little-endian (what a signer of its own
must write):
  bytes 0-31     version 0x10000001, identifier 0x54494D48, date 0x20180507,
                 OEM word 0, image count 1, control word (byte 20: hash type
                 0xEE), reserved word 0 (byte 24, bit 7: 1 for SHA-224
                 digests), reserved word 1
  bytes 32-63    the header's own digest, set last: over the 272 bytes with
                 this field zero (the agent's header: bytes 20-63 zero)
  bytes 64-95    image id (0x4F424D49 agent and bootloader, 0x444B4249
                 system, 0x43504249 CP), burn address (the system's
                 configured one, else 0), load address 0x04010000, body size
                 (the AP body's for the system), 16 zero bytes
  bytes 96-127   the body digest (the system's over AP then CP body)
  bytes 128-191  the signature over the body digest read as a little-endian
                 number: r then s, little-endian, 32 bytes each (28 on
                 P-224), zero-padded; the CP header carries none
  bytes 192-255  the bootloader's public key: 8 zero bytes, then the
                 compressed key (0x02 or 0x03, then x little-endian) on
                 secp256k1, or x then y little-endian on P-224; zero-padded
  bytes 256-271  the reserved area, zero
"""
import configparser
import hashlib
import os
import sys

import Image
import Kerrow
import Tessary

# section, body key, image id, signed, carries the public key
IMAGES = (("agentboot", "agpath", Image.OBMIDENTIFIER, True, False),
          ("bootloader", "blpath", Image.OBMIDENTIFIER, True, True),
          ("system", "syspath", Image.DKBIDENTIFIER, True, False),
          ("cp_system", "cp_syspath", Image.CPBIDENTIFIER, False, False))
OWN_DIGEST, AGENT_ZEROED = (32, 64), (20, 64)  # what the header's own digest takes as zero


def digest(data, is224):
    """A digest as the header holds it: SHA-256, or SHA-224 and 4 zero bytes."""
    return hashlib.sha224(data).digest() + bytes(4) if is224 else hashlib.sha256(data).digest()


class Signer:
    """The fused key pair, loaded with the key module's self-test."""

    def __init__(self, curve, privkey, pubkey):
        for path in (privkey, pubkey):
            if not os.path.isfile(path):
                # the key module would make a random key up for a missing file
                raise SystemExit("no key file %s" % path)
        a = Tessary.Args()
        a.curve_type, a.use_key_union = curve, 0
        a.privkeyfile, a.pubkeyfile = privkey, pubkey
        try:
            Kerrow.ECCInit(a, "appkey")
        except Kerrow.TestFailure:
            raise SystemExit("%s and %s are not one %s key pair: a digest signed with the first does not "
                             "verify with the second" % (privkey, pubkey, curve)) from None
        except ValueError as e:  # a key of another curve, or no key file of its form
            raise SystemExit("%s, %s: %s" % (privkey, pubkey, e)) from None
        self.is224 = curve == "curve_224"
        self.width = Kerrow.KeyFileClass(curve).num_bytes
        pub = Kerrow.GetPubkeyGeneral(a, pubkey)
        key = pub if self.is224 else Kerrow.compress_pubk_ecdsa256k1(pub)
        self.key_field = (bytes(8) + key).ljust(64, b"\0")

    def sign(self, hashv):
        sig = Kerrow.privkey.sign(Kerrow.getint(hashv[:self.width]), Kerrow.randrange(1, Kerrow.n))
        return (sig.r.to_bytes(self.width, "little") + sig.s.to_bytes(self.width, "little")).ljust(64, b"\0")

    def header(self, imageid, covered, size, burnaddr, signed, with_key, agent):
        hd = Image.ImageHead()
        hd.imgbody.SetIdentifier(imageid)
        hd.imgbody.SetBurnAddr(burnaddr)
        hd.imgbody.imagesize = size
        hd.imgbody.hashv = digest(covered, self.is224)
        if signed:
            hd.imgbody.ecdsasign = self.sign(hd.imgbody.hashv)
        if with_key:
            hd.imgbody.pubkey = self.key_field
        hd.reserved0.set_is_sha224(1 if self.is224 else 0)
        raw = bytearray(hd.to_bytes())
        start, end = AGENT_ZEROED if agent else OWN_DIGEST
        raw[start:end] = bytes(end - start)
        hd.hashih = digest(bytes(raw), self.is224)
        return hd.to_bytes()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sign_set(cfgfile, signer):
    """Writes every header; the paths written."""
    cp = configparser.ConfigParser(interpolation=None)
    if not cp.read(cfgfile):
        raise SystemExit("cannot read %s" % cfgfile)
    folder = os.path.dirname(os.path.abspath(cfgfile))
    missing = [s for s, key, *_ in IMAGES if not cp.has_option(s, key) or not cp.has_option(s, "headpath")]
    if missing:
        raise SystemExit("%s: no body or headpath in [%s] (a fused set needs all four)" % (cfgfile, "], [".join(missing)))
    path = {s: os.path.join(folder, cp[s][key]) for s, key, *_ in IMAGES}
    bodies = {s: read(p) for s, p in path.items()}
    written = []
    for section, _, imageid, signed, with_key in IMAGES:
        covered = bodies["system"] + bodies["cp_system"] if section == "system" else bodies[section]
        burnaddr = int(cp["system"]["burnaddr"], 16) if section == "system" else 0
        head = signer.header(imageid, covered, len(bodies[section]), burnaddr, signed, with_key,
                             section == "agentboot")
        out = os.path.join(folder, cp[section]["headpath"])
        with open(out + ".tmp", "wb") as f:
            f.write(head)
        os.replace(out + ".tmp", out)
        written.append(out)
    return written


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__)
        return 2
    cfgfile, privkey, pubkey = argv[:3]
    curve = argv[3] if len(argv) == 4 else "curve_256"
    if curve not in ("curve_256", "curve_224"):
        print("curve %s: curve_256 or curve_224" % curve)
        return 2
    for out in sign_set(cfgfile, Signer(curve, privkey, pubkey)):
        print("signed %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
