"""Every host record a call receives (a parsed configuration, a flexible
image, the image-data record, the parameter record's nested records) is the
call's own copy: the host may work on its object from another thread while
the call runs, and the call's answer writes back only what the call changed.
These run in the ThreadSanitizer set too."""
import copy
import sys
import threading
import time
import types

import pytest

import Corrand
import Halvery
import Quillet
import Tessary
import Torvane

from do_main_helpers import loaded_rig
from test_cfg_sections import parsed


def hammer(call, host, calls=50, rounds=0):
    """`call()` again and again on one thread while `host(i)`, i = 0, 1, ...,
    runs on another, until `calls` calls ended and the host made at least
    `rounds` rounds and stopped after them; the numbers of calls and of host
    rounds."""
    failures = []
    made = [0]
    least, rounds = rounds, [0]
    ended = 0

    def hostloop():
        try:
            while made[0] < calls or rounds[0] < least:
                host(rounds[0])
                rounds[0] += 1
                time.sleep(0)  # the calls' thread takes the GIL back between rounds
        except BaseException as e:  # reported by the test, not by the thread
            failures.append(e)

    t = threading.Thread(target=hostloop)
    t.start()
    try:
        while t.is_alive():
            call()
            ended += 1
            made[0] = ended
    finally:
        made[0] = calls
        t.join()
    assert not failures, failures
    return ended, rounds[0]


def many_sections(n=400):
    return "".join("[s%d]\nkey = %d\nother = text %d\n" % (i, i, i) for i in range(n))


@pytest.fixture
def top(tmp_path):
    text = many_sections() + "[appended_resident_image0]\nfilepath = r.bin\nburnaddr = 0x900000\n"
    cfg = tmp_path / "config.ini"
    cfg.write_text(text)
    (tmp_path / "r.bin").write_bytes(bytes(64))
    assert Quillet.SetTopCfgFile(str(cfg)) == 0
    return cfg


def host_edits(doc):
    """The host's edits of `doc`, one section per round; those it made."""
    made = []

    def edit(i):
        name = "host%d" % i
        doc.add_section(name)
        doc.set(name, "round", str(i))
        if i % 20:
            doc.remove_section(name)
        else:
            made.append(name)
    return edit, made


@pytest.mark.parametrize("call", [
    pytest.param(lambda doc, cfg: doc.read_file(str(cfg)), id="read_file"),
    pytest.param(lambda doc, cfg: doc.read([str(cfg)]), id="read"),
    pytest.param(lambda doc, cfg: Quillet.LoadAppendResImgs(Tessary.Args(), doc), id="LoadAppendResImgs"),
    pytest.param(lambda doc, cfg: Quillet.TstMatchApndResImgSect(doc, "s1"), id="TstMatchApndResImgSect"),
])
def test_a_host_thread_edits_a_document_a_call_works_on(top, call):
    # The call parses into, or reads, the host's document while another
    # host thread adds, sets and removes sections of it: nothing crashes,
    # and every edit of the host is there after the calls.
    doc = Tessary.IniDocument()
    doc.read_string(top.read_text())
    edit, made = host_edits(doc)
    hammer(lambda: call(doc, top), edit)
    assert made and all(doc.get(name, "round") == name[4:] for name in made)
    assert doc.get("s399", "other") == "text 399"


@pytest.fixture
def loaded(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with loaded_rig(tmp_path, lines=1) as rig:
        yield rig


def test_a_host_thread_edits_the_configuration_of_a_copy_a_call_reads(loaded):
    a = Torvane.GetCopyFromPLArgs()
    conf = a.cur_conf_parsed
    edit, made = host_edits(conf)
    hammer(lambda: Torvane.ChkConfParaChgForbid(a), edit)
    assert a.cur_conf_parsed is conf
    assert made and all(conf.get(name, "round") == name[4:] for name in made)


@pytest.mark.parametrize("copy_of", [
    pytest.param(lambda a: a, id="command copy"),
    pytest.param(copy.deepcopy, id="deepcopy of it"),
])
def test_a_copys_configuration_is_its_own(loaded, copy_of):
    # What the host writes into a command's copy of the parameters never
    # reaches the loaded set, nor the next copy.
    first = Torvane.GetCopyFromPLArgs()
    loaded_text = first.cur_conf_parsed.write()
    section = next(s for s in first.cur_conf_parsed.sections() if s != "control")
    mine = copy_of(first)
    mine.cur_conf_parsed.set("control", "reset", "2")
    mine.cur_conf_parsed.remove_section(section)
    later = Torvane.GetCopyFromPLArgs()
    assert later.cur_conf_parsed is not mine.cur_conf_parsed
    assert later.cur_conf_parsed.write() == loaded_text
    assert later.cur_conf_parsed.has_section(section) and later.cur_conf_parsed.get("control", "reset") != "2"
    if mine is not first:
        assert first.cur_conf_parsed.write() == loaded_text


def test_a_host_thread_reads_a_flexible_image_a_call_fills(tmp_path):
    (tmp_path / "a.bin").write_bytes(bytes(range(32)))
    (tmp_path / "b.bin").write_bytes(bytes(32))
    args, conf = parsed(tmp_path, "[flexfile1]\nfilepath = a.bin\nindex0_chipid = 0a0b\n"
                                  "filepath1 = b.bin\nindex1_chipid = 0c0d\n")
    img = Quillet.TFleximg()
    img.flexname = "flexfile1"
    img.select_chipid_mode = "file_chipid_by_ordered_index"

    seen = set()

    def host(i):
        # reads the list the call fills (whole answers: both choices of a
        # call or none), and sets a member the call leaves
        seen.add(len([tuple(item) for item in img.flx_choice_item_list]) % 2)
        img.bindtype = "host%d" % i

    calls, rounds = hammer(lambda: Quillet.LoadFlxChocByOrderedIndex(args, conf, img), host, calls=100)
    assert seen == {0}
    # each call appends the two choices to what the list held
    pair = [("0a0b", str(tmp_path / "a.bin")), ("0c0d", str(tmp_path / "b.bin"))]
    assert [tuple(i) for i in img.flx_choice_item_list] == pair * calls
    assert img.bindtype == "host%d" % (rounds - 1)


def set_and_check(call, set_member, kept, rounds):
    """For each round: the host sets a member while calls that never change
    it run on another thread, waits for two calls to end after the set, and
    checks the member is as it set it; the rounds where it was not."""
    lost = []
    ended = threading.Condition()
    count = [0]
    done = threading.Event()

    def calls():
        while not done.is_set():
            call()
            with ended:
                count[0] += 1
                ended.notify_all()

    t = threading.Thread(target=calls)
    t.start()
    try:
        for i in range(rounds):
            set_member(i)
            with ended:
                at = count[0]
                assert ended.wait_for(lambda: count[0] >= at + 2, timeout=30)
            if not kept(i):
                lost.append(i)
    finally:
        done.set()
        t.join()
    return lost


def image_data_case():
    a = Tessary.Args()
    a.cp_sysskip = 1
    d = Torvane.InitLoadDataClass()

    def set_member(i):
        d.imgidx_bl = i
    return (lambda: Torvane.InitLdFlhSpecImgInfo(a, d)), set_member, lambda i: d.imgidx_bl == i


def frames_case(host):
    frames = [Halvery.HalveryClass() for _ in range(2)]
    a = host()

    def set_member(i):
        a.tHalvery = frames[i % 2]
    return (lambda: Quillet.DumpArgsPara(a)), set_member, lambda i: a.tHalvery is frames[i % 2]


# A record a host's record holds: how it is put there, read back, and a
# field of it.
HELD = {
    "frame": (lambda a: setattr(a, "tHalvery", Halvery.HalveryClass()), lambda a: a.tHalvery, "prmgrcfg_size"),
    "listed image": (lambda a: setattr(a, "appended_resimg_list", [Tessary.TResidentImg()]),
                     lambda a: a.appended_resimg_list[0], "burnaddr"),
}


def held_record_case(host, held):
    """The host changes a field of a record its record holds: the record
    stays the host's own object, with the host's value."""
    put, get, field = HELD[held]
    a = host()
    put(a)
    record = get(a)

    def set_member(i):
        setattr(record, field, i)
    return (lambda: Quillet.DumpArgsPara(a)), set_member, lambda i: get(a) is record and getattr(record, field) == i


@pytest.mark.parametrize("case", [
    pytest.param(image_data_case, id="imgidx_bl of the image data"),
    pytest.param(lambda: frames_case(Tessary.Args), id="tHalvery of a Tessary.Args"),
    pytest.param(lambda: frames_case(types.SimpleNamespace), id="tHalvery of a namespace"),
    *(pytest.param(lambda host=host, held=held: held_record_case(host, held), id="a field of the %s of a %s" % (held, name))
      for held in HELD for host, name in ((Tessary.Args, "Tessary.Args"), (types.SimpleNamespace, "namespace"))),
])
def test_a_member_the_host_sets_during_a_call_that_leaves_it_is_kept(case):
    call, set_member, kept = case()
    assert set_and_check(call, set_member, kept, rounds=100) == []


def test_a_whole_record_call_keeps_a_namespaces_own_frames():
    frames = Halvery.HalveryClass()
    ns = types.SimpleNamespace(tHalvery=frames, reset=1)
    Quillet.DumpArgsPara(ns)
    assert ns.tHalvery is frames


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, ValueError])
def test_the_hosts_exception_in_its_own_setter_reaches_the_whole_record_caller(monkeypatch, error):
    """The call changes sign_rawhd; the host's object refuses it in its
    setter as the answer sets it."""
    class Refusing(types.SimpleNamespace):
        def __setattr__(self, name, value):
            if name == "sign_rawhd":
                raise error("refused")
            super().__setattr__(name, value)
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(u.exc_type))
    with pytest.raises(error, match="refused"):
        Torvane.InitLdFlhSpecImgInfo(Refusing(cp_sysskip=1), Torvane.InitLoadDataClass())
    assert unraisable == []


def step_machine_case(set_member, kept):
    """A refused rgcfgfile (the machine in no generation phase) changes
    nothing of the host's step machine; the host sets a member meanwhile."""
    ctl = Corrand.PkgRgMdSynCtl()
    ctl.SetCurStepVal(1)
    request = types.SimpleNamespace(tRgMdSynCtl=ctl)
    return ((lambda: Torvane.do_main("rgcfgfile", request)), lambda i: set_member(ctl, i),
            lambda i: kept(ctl, i))


@pytest.mark.parametrize("case", [
    pytest.param(lambda: step_machine_case(lambda c, i: setattr(c, "step_fail_bitmap", i),
                                           lambda c, i: c.step_fail_bitmap == i),
                 id="a mark of the step machine"),
    pytest.param(lambda: step_machine_case(lambda c, i: c.pkg_rgcfginfo.SetCfgChgVal(i),
                                           lambda c, i: c.pkg_rgcfginfo.GetCfgChgVal() == i),
                 id="a flag of its configuration items"),
])
def test_a_member_of_a_request_record_the_host_sets_during_a_word_that_leaves_it_is_kept(loaded, case):
    call, set_member, kept = case()
    done = threading.Event()

    def calls():
        while not done.is_set():
            call()

    t = threading.Thread(target=calls)
    t.start()
    lost = []
    try:
        # each set lands while the words run (a short word: no waiting for
        # whole calls, the set must fall inside one)
        for i in range(1, 501):
            set_member(i)
            time.sleep(0.0005)
            if not kept(i):
                lost.append(i)
    finally:
        done.set()
        t.join()
    assert lost == []


# ---- a host object's own records on the roads that read it by attribute

def flex_image(tmp_path):
    (tmp_path / "f.bin").write_bytes(bytes(64))
    img = Tessary.TFleximg()
    img.filepath = str(tmp_path / "f.bin")
    img.burnaddr = 0x900000
    img.opt_storage_type_str = "ap_flash"
    img.bindtype = "mine"
    return [img]


def document(tmp_path):
    doc = Tessary.IniDocument()
    doc.read_string("[control]\nreset = mine\n")
    return doc


def transfer_record(tmp_path):
    t = Tessary.TransParaClass()
    t.AutoTerminateList = "mine"
    return t


def own_frame(tmp_path):
    frame = Halvery.HalveryClass()
    frame.prmgrcfg_file = "mine"
    return frame


# (member of a namespace, the host's record in it, the host's edit of it,
# the edited text as the installed parameters show it)
HOST_OWN_RECORDS = [
    ("flexlist", flex_image, lambda r, text: setattr(r[0], "bindtype", text), lambda a: a.flexlist[0].bindtype),
    ("tHalvery", own_frame, lambda f, text: setattr(f, "prmgrcfg_file", text), lambda a: a.tHalvery.prmgrcfg_file),
    ("cur_conf_parsed", document, lambda d, text: d.set("control", "reset", text),
     lambda a: a.cur_conf_parsed.get("control", "reset")),
    ("tTransPara", transfer_record, lambda t, text: setattr(t, "AutoTerminateList", text),
     lambda a: a.tTransPara.AutoTerminateList),
]


@pytest.mark.parametrize("field, make, edit, installed", HOST_OWN_RECORDS, ids=[r[0] for r in HOST_OWN_RECORDS])
def test_a_namespaces_own_records_are_copied_as_the_call_reads_them(tmp_path, field, make, edit, installed):
    # The image-list build reads a namespace as a command does and installs
    # the record it made: the host edits its own record while the builds run
    # without the interpreter, and the installed set keeps what the last
    # build read, whatever the host edits after it.
    for name in ("ag", "bl", "sys"):
        (tmp_path / f"{name}.bin").write_bytes(bytes(range(256)) * 4)
    rec = make(tmp_path)
    ns = types.SimpleNamespace(ag_biname=str(tmp_path / "ag.bin"), bl_biname=str(tmp_path / "bl.bin"),
                               sys_biname=str(tmp_path / "sys.bin"), blburnaddr=0x800000, sysburnaddr=0x820000,
                               bl2burnaddr=0x810000, cp_sysburnaddr=0x8800000, cp_sysskip=1, **{field: rec})
    answers = set()

    def build():
        answers.add(Torvane.InitLoadImgInfo(ns))

    hammer(build, lambda i: edit(rec, "host%d" % i), calls=20)
    edit(rec, "read")
    build()
    edit(rec, "after")
    assert answers == {0}
    assert installed(Torvane.tProductLine.args) == "read"


EXT_SIZE = 0x1000
STORAGE = {"storage_cfg": {"ext_stor_info": "NAME:EF,BASE_LNA:90000000,BASE_SIZE:%x" % EXT_SIZE}}


@pytest.fixture
def stored(tmp_path, monkeypatch):
    from do_main_helpers import Rig
    monkeypatch.chdir(tmp_path)
    rig = Rig(tmp_path, lines=1, boards=0, config=STORAGE)
    try:
        assert rig.loadpara() == 0
        yield rig
    finally:
        rig.close()


def loaded_into(make):
    """The record `make()` once LoadParaToArgs answered into it."""
    host = make()
    host.tLdCallPara = Quillet.LdCallParaClass()
    host.tLdCallPara.SetInterEmptyAssPara()
    assert Torvane.LoadParaToArgs(host) == 0
    return host


def loaded_set():
    """What the loaded set's shared records hold, as a new command's copy
    and the configuration module's records show them."""
    a = Torvane.GetCopyFromPLArgs()
    tp = a.tTransPara
    return (tp.tAssoPara.GetExtStorByType("EF").GetSize(), tp.tTransSubAPara.embedusb_hwid_list[0].usb_vid,
            tp.tAssoPara.tHalvery.LoadStat, a.tHalvery.LoadStat,
            Quillet.storage_cfg.ext_stor_dict["EF"].base_size, Quillet.config.embedusb_hwid_list[0].usb_vid)


def edit(a):
    """The host's edits of the shared records a parameter record holds."""
    a.tHalvery.LoadStat += 10
    asso, sub = a.tTransPara.tAssoPara, a.tTransPara.tTransSubAPara
    asso.ext_stor_dict["EF"].base_size += 1
    asso.tHalvery.LoadStat += 1
    sub.embedusb_hwid_list[0].usb_vid += "0"


# How a parameter record holding the loaded set's shared records (storages,
# port-filter ids, frames) reaches the host.
ROADS = [
    pytest.param(lambda rig: Torvane.GetCopyFromPLArgs(), id="command copy"),
    pytest.param(lambda rig: copy.deepcopy(Torvane.GetCopyFromPLArgs()), id="deepcopy of it"),
    pytest.param(lambda rig: Torvane.GetProductLine().args, id="the product line's"),
    pytest.param(lambda rig: loaded_into(Tessary.Args), id="load into a Tessary.Args"),
    pytest.param(lambda rig: loaded_into(types.SimpleNamespace), id="load into a namespace"),
    pytest.param(lambda rig: rig.loaded, id="loadpara's answer"),
]


@pytest.mark.parametrize("road", ROADS)
def test_the_shared_records_a_host_record_is_handed_are_its_own(stored, road):
    # The loaded set's storages, port-filter ids and frames are shared by
    # its copies; a record handed to the host holds copies of its own, so
    # what the host changes in them stays in its record and its copies'.
    loaded = loaded_set()
    a = road(stored)
    if not hasattr(a, "tHalvery"):  # loadpara answers the transfer record only
        a.tHalvery = Halvery.HalveryClass()
    tp = a.tTransPara
    copies = [copy.copy(tp), copy.deepcopy(tp)]
    edit(a)
    for c in copies:
        edit(types.SimpleNamespace(tHalvery=Halvery.HalveryClass(), tTransPara=c))
    assert tp.tAssoPara.GetExtStorByType("EF").GetSize() == EXT_SIZE + 1
    assert tp.tTransSubAPara.GetEmbUsbHwidList()[0].usb_vid == loaded[1] + "0"
    assert tp.tAssoPara.GetHalvery().LoadStat == loaded[2] + 1
    assert loaded_set() == loaded


def test_the_configuration_modules_records_are_the_hosts_own(stored):
    loaded = loaded_set()
    Quillet.storage_cfg.ext_stor_dict["EF"].base_size += 1
    Quillet.config.embedusb_hwid_list[0].usb_vid += "0"
    assert loaded_set()[:4] == loaded[:4]
    assert (Quillet.storage_cfg.ext_stor_dict["EF"].base_size, Quillet.config.embedusb_hwid_list[0].usb_vid) == \
        (EXT_SIZE + 1, loaded[1] + "0")
