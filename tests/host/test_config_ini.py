"""The configuration document and the typed reader against the host's own
configparser and int()/float(), on tables of texts."""
import configparser
import io
import math

import pytest

import Quillet

# Every rule of the dialect, the failures included.
INI_TEXTS = [
    "[a]\nk = v\n",
    # keys lower-case as the host's str.lower(): U+0130, final sigma, sharp s
    "[config]\ni = 1\n\u0130 = 2\n",
    "[config]\n\u039f\u0394\u039f\u03a3 = 1\n\u03bf\u03b4\u03bf\u03c3 = 2\n",
    "[config]\n\u00c9COLE = 1\n\u00e9cole = 2\n",
    "[a]\nK=V\nother : x\n",
    "[Sec One]\nKey  =  spaced value  \n",
    "[a]\nk = a = b : c\nj : x = y\n",
    "[a]\nk=\nj =   \n",
    "[a]\n# comment\n; other\nk = v ; not a comment\nj = v # kept\n",
    "[a]\n   # indented comment\nk = v\n",
    "[a]\nk = first\n  second\n\tthird\nj = x\n",
    "[a]\nk = first\n\n  after blank\n\nj = x\n",
    "[a]\nk = first\n  # comment inside\n  second\n",
    "[a]\nk = v\n\n\n",
    "[a]\n  k = v\n  j = w\n",
    "[a]\n  k = v\n    cont\n  j = w\n",
    "[a]\nk = v\n  [b]\n",
    "[DEFAULT]\nd = 1\nshared = base\n[a]\nk = v\nshared = own\n[b]\n",
    "[DEFAULT]\nx = 1\n[DEFAULT]\ny = 2\n[a]\n",
    "[a]\nk = v\n[A]\nk = w\n",
    "[a]\npath = %(dir)s/file\ndir = /opt\n",
    "[DEFAULT]\ndir = /base\n[a]\npath = %(dir)s/x\n[b]\ndir = /own\npath = %(DIR)s/y\n",
    "[a]\nk = 100%%\n",
    "[a]\nk = 100%\n",
    "[a]\nk = %(missing)s\n",
    "[a]\nk = %(k)s\n",
    "[a]\nk = %(j)s\nj = %(i)s\ni = end %%\n",
    "[a]\nk = %(\n",
    "[a]\nk = %()s\n",
    "[a]\nk = %d\n",
    "[a]\r\nk = v\r\nj = w\r\n",
    "[a]\rk = v\rj = w\r",
    "[a]\nk = v",
    "[ spaced ]\nk = v\n",
    "[a]b]\nk = v\n",
    "[a] trailing\nk = v\n",
    "[]]\nk = v\n",
    "[a]\nk = \u00e9t\u00e9 \u4e2d\u6587\n",
    "[a]\nk = v\u3000\n\u3000cont\n",
    "[a]\nk\u00a0= v\n",
    "[a]\n\u00c4RGER = 1\n\u03a3\u0399\u0393\u039c\u0391 = 2\n\u0416\u0423\u041a = 3\n",
    "",
    "\n\n# only comments\n",
    # failures
    "k = v\n[a]\n",
    "[a]\nk = 1\nk = 2\n",
    "[a]\nk = 1\nK = 2\n",
    "[a]\nk = 1\n[b]\n[a]\nj = 2\n",
    "[DEFAULT]\nk = 1\nk = 2\n",
    "[a]\nno delimiter\n",
    "[a]\n= value\n",
    "[]\nk = v\n",
    "[a\nk = v\n",
    "\ufeff[a]\nk = v\n",
    "\ufeff",
]

RAW_TEXTS = [b"[a]\nk = \xff\n", b"[a]\nk = \xed\xa0\x80\n", b"[a]\nk = \xc0\xaf\n", b"[a]\nk = \xe4\xb8\n"]


def reference(path):
    """(sections, {section: [(key, value or None)]}, written) or None."""
    cp = configparser.ConfigParser()
    try:
        cp.read(path, encoding="utf-8")
    except (configparser.Error, UnicodeDecodeError):
        return None
    return cp


def fetch(getter, section, key):
    try:
        return getter(section, key)
    except (configparser.Error, ValueError):
        return None


def snapshot_ref(cp):
    out = {"sections": cp.sections(), "has_default": cp.has_section("DEFAULT")}
    for s in cp.sections():
        out[s] = [(k, fetch(cp.get, s, k)) for k in cp.options(s)]
    out["DEFAULT"] = [(k, fetch(cp.get, "DEFAULT", k)) for k in cp.defaults()]
    buf = io.StringIO()
    cp.write(buf)
    out["written"] = buf.getvalue()
    return out


def snapshot_ours(doc):
    out = {"sections": doc.sections(), "has_default": doc.has_section("DEFAULT")}
    for s in doc.sections():
        out[s] = [(k, fetch(doc.get, s, k)) for k in doc.options(s)]
    out["DEFAULT"] = [(k, fetch(doc.get, "DEFAULT", k)) for k, _ in doc.defaults()]
    out["written"] = doc.write()
    return out


def read_ours(path):
    doc = Quillet.IniDocument()
    try:
        doc.read_file(path)
    except ValueError:
        return None
    return doc


@pytest.mark.parametrize("data", [t.encode("utf-8") for t in INI_TEXTS] + RAW_TEXTS)
def test_document_reads_like_configparser(tmp_path, data):
    path = tmp_path / "config.ini"
    path.write_bytes(data)
    ref = reference(str(path))
    ours = read_ours(str(path))
    if ref is None:
        assert ours is None, "configparser refuses this text"
        return
    assert ours is not None, "configparser reads this text"
    assert snapshot_ours(ours) == snapshot_ref(ref)


def test_lookups_case_and_defaults():
    doc = Quillet.IniDocument()
    doc.read_string("[DEFAULT]\nBase = b\n[Sec]\nKey = v\n")
    assert doc.has_option("Sec", "KEY") and doc.has_option("Sec", "base")
    assert not doc.has_option("sec", "key") and not doc.has_section("sec")
    assert doc.get("Sec", "BASE") == "b"
    assert doc.has_option("Missing", "base") is False


def test_failed_read_leaves_document(tmp_path):
    doc = Quillet.IniDocument()
    doc.read_string("[a]\nk = v\n")
    with pytest.raises(ValueError):
        doc.read_string("[b]\nj = 1\nj = 2\n")
    assert doc.sections() == ["a"]
    with pytest.raises(OSError):
        doc.read_file(str(tmp_path))


def test_editing_writes_like_configparser():
    text = "[DEFAULT]\nd = 1\n[a]\nk = v\nm = line1\n  line2\n[b]\nx = 1\n"
    cp = configparser.ConfigParser()
    cp.read_string(text)
    doc = Quillet.IniDocument()
    doc.read_string(text)
    for target in (cp, doc):
        target.set("a", "k", "new")
        target.set("a", "Added", "%(d)s and 50%%")
        target.add_section("c")
        target.set("c", "z", "")
        target.remove_option("b", "x")
        target.remove_section("b")
        target.set("DEFAULT", "e", "2")
    buf = io.StringIO()
    cp.write(buf)
    assert doc.write() == buf.getvalue()
    assert doc.get("a", "added") == cp.get("a", "added")
    for bad in ("%", "50%", "%(x"):
        with pytest.raises(ValueError):
            doc.set("a", "k", bad)
    with pytest.raises(ValueError):
        doc.add_section("a")
    with pytest.raises(ValueError):
        doc.add_section("DEFAULT")
    with pytest.raises(ValueError):
        doc.set("nosuch", "k", "v")
    assert doc.remove_section("nosuch") is False


CONVERT_TEXTS = ["0", "1", "01", "+1", "-1", "2", "4096", "0x1000", "1000", "0X1F", "ff", "FF", "-0x10",
                 "4294967295", "4294967296", "4294967297", "-4294967297", "123456789012345678901234567890",
                 "1_000", "1__0", "_1", "1.5", "-2.5e3", ".5", "5.", "1e", "inf", "nan", "true", "yes", "",
                 "12 ; remark", "0x", "  7", "1\n  2"]


def host_convert(text, datatype):
    try:
        if datatype == "int":
            return int(text) & 0xFFFFFFFF
        if datatype == "hex":
            return int(text, 16) & 0xFFFFFFFF
        if datatype == "bool":
            return 1 if int(text) == 1 else 0
        if datatype == "float":
            return float(text)
    except ValueError:
        return "default"
    return text


@pytest.mark.parametrize("datatype", ["int", "hex", "bool", "float", "str"])
def test_conversions_match_host(datatype):
    doc = Quillet.IniDocument()
    cp = configparser.ConfigParser()
    text = "[v]\n" + "".join("k%d = %s\n" % (i, t.replace("%", "%%")) for i, t in enumerate(CONVERT_TEXTS))
    doc.read_string(text)
    cp.read_string(text)
    for i in range(len(CONVERT_TEXTS)):
        key = "k%d" % i
        want = host_convert(cp.get("v", key), datatype)
        got = Quillet.CfgGetOpt(doc, "v", key, "default", datatype)
        if isinstance(want, float) and math.isnan(want):
            assert isinstance(got, float) and math.isnan(got), key
        else:
            assert got == want and type(got) is type(want), (key, cp.get("v", key))


def test_reader_fallbacks(capfd):
    doc = Quillet.IniDocument()
    doc.read_string("[DEFAULT]\nonly_default = 5\n[s]\nUPPER = 7\npct = 5%\nesc = 5%%\nneg = -1\n")
    sentinel = object()
    assert Quillet.CfgGetOpt(doc, "s", "neg", -1, "int") == 4294967295
    assert Quillet.CfgGetOpt(doc, "s", "missing", -1, "int") == -1
    assert Quillet.CfgGetOpt(doc, "nosection", "neg", sentinel, "int") is sentinel
    assert Quillet.CfgGetOpt(doc, "s", "only_default", 0, "int") == 5
    assert Quillet.CfgGetOpt(doc, "s", "upper", 0, "int") == 7
    assert Quillet.CfgGetOpt(doc, "s", "pct", "d", "str") == "d"
    assert Quillet.CfgGetOpt(doc, "s", "esc", "d", "str") == "5%"
    assert Quillet.CfgGetOpt(doc, "s", "neg", "", "boolean") == "-1"
    assert Quillet.CfgGetOpt(doc, "s", "neg", 0, 5) == "-1"
    assert Quillet.CfgGetOpt(doc, "s", "pct", "", "bool") == ""
    err = capfd.readouterr().err
    assert "CfgGetOpt except:section[s] and option[missing]" in err
    assert "CfgGetOpt except:section[nosection] and option[neg]" in err
    assert "CfgGetOpt except:section[s] and option[pct]" in err
