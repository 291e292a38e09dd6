"""Pieces of the secure-control tests: keys of both curves, externally made
secure headers (signed with python3-ecdsa, or made and signed by Image and
then moved to the external key layout), and the image sets a line checks."""
import hashlib
import os
import secrets
import types

import ecdsa
import pytest

import Image
import Kerrow
import Tessary
import Torvane

import burn_helpers
from dld_helpers import Sim

CURVE = {0: ecdsa.SECP256k1, 1: ecdsa.NIST224p}
HEADER_LEN = 272
AP_BURN = 0x810000


def le(b):
    return int.from_bytes(b, "little")


def digest(data, is224):
    """The header form of a digest: SHA-224 widened to 32 bytes, or SHA-256."""
    if is224:
        return hashlib.sha224(data).digest() + bytes(4)
    return hashlib.sha256(data).digest()


class Key:
    """An ECDSA key pair of the chip's curve, in the raw forms the chip uses."""

    def __init__(self, is224):
        self.is224 = is224
        self.width = 28 if is224 else 32
        self.sk = ecdsa.SigningKey.generate(curve=CURVE[is224])
        pt = self.sk.verifying_key.pubkey.point
        self.x, self.y = pt.x(), pt.y()

    def raw(self):
        """x then y, least significant byte first: the key the chip feeds back."""
        return self.x.to_bytes(self.width, "little") + self.y.to_bytes(self.width, "little")

    def compressed(self):
        return bytes([2 | (self.y & 1)]) + self.x.to_bytes(32, "little")

    def fuse_hex(self):
        """The fused key as boardsim takes it."""
        return self.raw().hex()

    def header_field(self):
        """The 64-byte public-key field of an externally made bootloader header."""
        key = self.raw() if self.is224 else self.compressed()
        return (bytes(8) + key).ljust(64, b"\0")

    def sign(self, hashv):
        """r then s over the header's body digest, padded to 64 bytes."""
        e = le(hashv[:self.width])
        sig = self.sk.privkey.sign(e, secrets.randbelow(self.sk.curve.order - 1) + 1)
        w = self.width
        return (sig.r.to_bytes(w, "little") + sig.s.to_bytes(w, "little")).ljust(64, b"\0")

    def write_pem(self, priv_path, pub_path):
        with open(priv_path, "wb") as f:
            f.write(self.sk.to_pem())
        with open(pub_path, "wb") as f:
            f.write(self.sk.verifying_key.to_pem())


def seal(hd, is224, agent=False):
    """Sets the header digest of an external header: over the header with its
    digest field (from byte 20 for the agent's header) taken as zero."""
    raw = bytearray(hd.to_bytes())
    raw[20 if agent else 32:64] = bytes(64 - (20 if agent else 32))
    hd.hashih = digest(bytes(raw), is224)
    return hd.to_bytes()


def ext_header(imgid, digest_input, key, is224, burnaddr=0, pubkey_field=None, agent=False, signed=True,
               imagesize=None):
    """An externally made secure header, signed with python3-ecdsa; the body
    size is that of the digest's input unless given."""
    hd = Image.ImageHead()
    hd.imgbody.SetIdentifier(imgid)
    hd.imgbody.SetBurnAddr(burnaddr)
    hd.imgbody.imagesize = len(digest_input) if imagesize is None else imagesize
    hd.imgbody.hashv = digest(digest_input, is224)
    if signed:
        hd.imgbody.ecdsasign = key.sign(hd.imgbody.hashv)
    if pubkey_field is not None:
        hd.imgbody.pubkey = pubkey_field
    hd.reserved0.set_is_sha224(1 if is224 else 0)
    return seal(hd, is224, agent)


def image_made_header(tmp, imgtype, body_path, key, is224, burnaddr):
    """A header made and signed by Image with `key`'s PEM files; a bootloader
    header's key is then moved to the external layout and the header resealed."""
    args = Tessary.Args()
    args.curve_type = "curve_224" if is224 else "curve_256"
    args.use_key_union = 0
    priv, pub = os.path.join(tmp, "img_priv.pem"), os.path.join(tmp, "img_pub.pem")
    key.write_pem(priv, pub)
    for who in ("", "bl"):
        setattr(args, "privkeyfile" + who, priv)
        setattr(args, "pubkeyfile" + who, pub)
    args.headpath = ""
    args.bodypath = body_path
    info = Image.ImageInfo()
    info.InitInfo(args, imgtype)
    args.imgid = info.imgid
    args.burnaddr = burnaddr
    args.genhead = 1
    args.ghash = 2
    assert info.GenImghd(args) == 0
    hd = Image.ImageHead()
    hd.from_bytes(info.imghd.to_bytes())
    if imgtype == "bootloader":
        hd.imgbody.pubkey = key.header_field()
        return seal(hd, is224)
    return hd.to_bytes()


class ImageSet:
    """Agent, bootloader, AP and CP system images with external secure headers
    in `tmp`; `signer` signs them, `maker` "ecdsa" or "image"."""

    def __init__(self, tmp, key, signer=None, maker="ecdsa", signed=True, pkgflx=()):
        self.tmp, self.key, self.is224 = str(tmp), key, key.is224
        signer = signer or key
        self.bodies = {
            "agentboot": b"agent code " * 40,
            "bootloader": os.urandom(3000),
            "system": os.urandom(9000),
            "cp_system": os.urandom(4000) if maker == "ecdsa" else b"",
        }
        self.paths = {}
        for t, body in self.bodies.items():
            self.paths[t] = (self.path(t + "_head.bin"), self.path(t + ".bin"))
            with open(self.paths[t][1], "wb") as f:
                f.write(body)
        heads = {}
        is224 = self.is224
        b = self.bodies
        heads["agentboot"] = ext_header(Image.OBMIDENTIFIER, b["agentboot"], signer, is224, agent=True)
        heads["cp_system"] = ext_header(Image.CPBIDENTIFIER, b["cp_system"], signer, is224, signed=False)
        if maker == "ecdsa":
            heads["bootloader"] = ext_header(Image.OBMIDENTIFIER, b["bootloader"], signer, is224,
                                             pubkey_field=key.header_field(), signed=signed)
            heads["system"] = self.system_header(signer, signed)
        else:
            heads["bootloader"] = self.image_made("bootloader", signer, key)
            heads["system"] = image_made_header(self.tmp, "system", self.paths["system"][1], signer, is224, AP_BURN)
        self.heads = heads
        for t, hd in heads.items():
            self.write_head(t, hd)
        self.pkgflx = [self.pkgflx_file(i, bind, signer, signed) for i, bind in enumerate(pkgflx)]

    def system_header(self, signer, signed=True):
        """The external header of the system image: its digest over the AP
        and CP bodies, its size that of the AP body it is burned with."""
        b = self.bodies
        return ext_header(Image.DKBIDENTIFIER, b["system"] + b["cp_system"], signer, self.is224,
                          burnaddr=AP_BURN, signed=signed, imagesize=len(b["system"]))

    def sign_system(self, signer):
        """Rewrites the system header of the same bodies: signed by `signer`,
        unsigned when `signer` is None."""
        self.heads["system"] = self.system_header(signer or self.key, signer is not None)
        self.write_head("system", self.heads["system"])

    def path(self, name):
        return os.path.join(self.tmp, name)

    def image_made(self, imgtype, signer, key):
        hd = image_made_header(self.tmp, imgtype, self.paths[imgtype][1], signer, self.is224, 0)
        parsed = Image.ImageHead()
        parsed.from_bytes(hd)
        parsed.imgbody.pubkey = key.header_field()
        return seal(parsed, self.is224)

    def write_head(self, imgtype, data):
        with open(self.paths[imgtype][0], "wb") as f:
            f.write(data)

    def flip(self, imgtype, what="body", offset=100):
        """Flips one byte of an image's body file or of its header file."""
        path = self.paths[imgtype][1 if what == "body" else 0]
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[offset] ^= 0x01
        with open(path, "wb") as f:
            f.write(bytes(data))

    def pkgflx_file(self, idx, bindtype, signer, signed):
        """A package-flex image file: its own signed header, then its body."""
        body = os.urandom(2000)
        hd = ext_header(Image.FLEXIDENTIFIER, body, signer, self.is224, signed=signed)
        path = self.path("pkgflx%d.bin" % idx)
        with open(path, "wb") as f:
            f.write(hd + body)
        return path, bindtype

    def descriptors(self):
        """Fresh image descriptors of the set, as the image lists hold them."""
        out = {}
        for t, (head, body) in self.paths.items():
            a = Tessary.Args()
            a.headpath, a.bodypath = head, body
            info = Image.ImageInfo()
            info.InitInfo(a, t)
            if t == "system":
                info.SetBurnAddr(AP_BURN)
            out[t] = info
        flx = []
        for path, bindtype in self.pkgflx:
            a = Tessary.Args()
            a.headpath, a.bodypath = "", path
            info = Image.ImageInfo()
            info.InitInfo(a, os.path.basename(path))
            info.imgid = Image.FLEXIDENTIFIER
            info.SetBindType(bindtype)
            flx.append(info)
        return out, flx


ROM = {"m2v0": 0x0000000103030000, "m2v1": 0x0000000203030000, "m2v2": 0x0000000303030000}
CURVE_OF = {"m2v0": 1, "m2v1": 0, "m2v2": 0}


class Board:
    """boardsim in its boot ROM, the line object and a command's parameters."""

    def __init__(self, tmp, variant="m2v1", sec=1, fused=None, images=None, sim_opts=(), **fields):
        self.images = images
        opts = ["--variant", variant, "--sec-flag", sec]
        if fused is not None:
            opts += ["--pubkey", fused.fuse_hex()]
        self.opts = opts + list(sim_opts)
        self.sim, self.used = None, False
        self.start()
        self.line = Torvane.FlashOperation("Thread0")
        self.fields = dict(rom_version_int=ROM[variant], extern_sec_head_used=1, secure_pubkey_policy=1)
        self.fields.update(fields)
        if images is not None:
            self.publish()

    def start(self):
        self.sim = Sim(*self.opts)
        self.sim.port.close()  # the line opens the port itself

    def next_command(self):
        """A board that sits in its boot ROM again: the simulated reset pins
        do not restart the chip, so a second command gets a new board and line."""
        if self.used:
            self.sim.close()
            self.start()
            self.line = Torvane.FlashOperation("Thread0")
        self.used = True

    def publish(self):
        publish_set(self.images)

    def args(self, **fields):
        a = Tessary.Args()
        lp = Tessary.LinePara()
        lp.port = self.sim.path
        a.lineconfig.AddLine(lp)
        a.LineId = 0
        a.baud = 115200
        a.msg_waittime = 2
        a.detect = 0
        a.trace = "0"
        a.tTransPara = Tessary.TransParaClass()
        a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 1
        for k, v in {**self.fields, **fields}.items():
            setattr(a, k, v)
        return a

    def close(self):
        self.sim.close()


def put(path, data):
    """Renamed into place, as a station updates a file."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def replace_set(images, key):
    """New bootloader, system and CP bodies of an ImageSet, their headers
    signed by `key` (the bootloader's carrying that key), renamed into place."""
    b = images.bodies
    for t in ("bootloader", "system", "cp_system"):
        b[t] = os.urandom(len(b[t]))
        put(images.paths[t][1], b[t])
    put(images.paths["bootloader"][0],
        ext_header(Image.OBMIDENTIFIER, b["bootloader"], key, 0, pubkey_field=key.header_field()))
    put(images.paths["system"][0], images.system_header(key))


def line_args(port, **fields):
    """A command-line call's record for a line of its own on `port`, the
    pre-secure verification on, for the burns and agent words of a line
    called directly: the board keeps its agent between commands."""
    fields = {"rom_version_int": ROM["m2v2"], "extern_sec_head_used": 1, "secure_pubkey_policy": 1, **fields}
    a = burn_helpers.line_args(types.SimpleNamespace(path=port), cli_flag=1, lpc_recover_en=1, detect=0,
                               bootloader2_support=0, bl2skip=1, **fields)
    a.reset = 0
    a.tTransPara.GetAssoPara().tHalvery.GetFurtherSecCfg().pre_sec_verify_en = 1
    return a


def publish_lists(main, appended=(), flexible=(), pkgflx=()):
    """Installs image lists the test built: the main list's slots, the
    appended resident, flexible and package-flexible images."""
    burn_helpers.install_lists(list(main), list(appended), list(flexible), list(pkgflx))


def clear_lists():
    """Installs empty image lists."""
    publish_lists([])


def publish_set(images, appended=(), flexible=()):
    """Installs the image lists of `images` (an ImageSet), with `appended`
    and `flexible` images beside them."""
    d, flx = images.descriptors()
    publish_lists([d[t] for t in ("agentboot", "bootloader", "system", "cp_system")], appended, flexible, flx)


@pytest.fixture
def boards():
    made = []

    def make(*a, **kw):
        b = Board(*a, **kw)
        made.append(b)
        return b

    yield make
    for b in made:
        b.close()
    clear_lists()
