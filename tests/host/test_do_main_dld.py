"""Download progress and the wrap call through do_main: getdldinfo (a claimed
line), getglbdld (the shared lists, under the module lock) and WrapCall."""
import types

import pytest

import Tessary
import Torvane

from do_main_helpers import rig, logs, Logs, thread_tag, MODULE_CHANNEL  # noqa: F401

TWO = [{"lines": 2}]
NO_BOARDS = [{"lines": 2, "boards": 0}]
BURNED = {"bootloader", "system"}  # a line's burn: the agent image is not counted


def top(capfd):
    """The module channel's texts, each without a trace printed after it."""
    return [t.split("\n")[0] for t in logs(capfd).texts(channel=MODULE_CHANNEL)]


class Claimed:
    """Line `lineid` claimed by another command for the duration."""

    def __init__(self, lineid):
        self.pl = Torvane.GetProductLine()
        self.line = self.pl.GetLineById(lineid)

    def __enter__(self):
        assert self.pl.TryLockLine(self.line) == 0
        return self

    def __exit__(self, *exc):
        self.pl.UnLockLine(self.line)


def glb_sizes():
    """The sizes getglbdld reports for the loaded lists."""
    rec = Torvane.DldInfoClass()
    assert Torvane.do_main("getglbdld", types.SimpleNamespace(tdldinfo=rec)) == 0
    return dict(rec.dld_size_dict), rec.total_dld_size


# ---- getdldinfo

@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
def test_getdldinfo_fills_the_hosts_record_on_a_new_line(rig, capfd):
    assert rig.loadpara() == 0
    sizes, total = glb_sizes()
    # the shared lists count every slot, the agent's included
    assert set(sizes) == BURNED | {"agentboot"} and total == sum(sizes.values())
    assert all(sizes[t] >= len(rig.tool.bodies[t]) for t in sizes)
    del sizes["agentboot"]
    total = sum(sizes.values())
    logs(capfd)
    rec = Torvane.DldInfoClass()
    assert Torvane.do_main("getdldinfo", types.SimpleNamespace(lineid=1, tdldinfo=rec)) == 0
    assert (rec.dld_size_dict, rec.total_dld_size) == (sizes, total)
    assert top(capfd) == ["do_main: cmd getdldinfo" + thread_tag(1)]
    pl = Torvane.GetProductLine()
    assert pl.GetPLStat() == 0 and not pl.GetLineById(1).IsBusy()
    # not cleared between calls: the entries stay, the total adds up again
    assert Torvane.do_main("getdldinfo", types.SimpleNamespace(lineid=1, tdldinfo=rec)) == 0
    assert (rec.dld_size_dict, rec.total_dld_size) == (sizes, 2 * total)


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
@pytest.mark.parametrize("fields, ret", [
    ({"lineid": 5}, Tessary.ParameterError),  # the record test comes first
    ({"lineid": 0}, Tessary.ParameterError),
    ({"tdldinfo": "rec"}, Tessary.LineNoNumError),  # no lineid: 4294967295
    ({"tdldinfo": "rec", "lineid": 2}, Tessary.LineNoNumError),
    ({"tdldinfo": "rec", "lineid": -1}, Tessary.LineNoNumError),
    ({"tdldinfo": None, "lineid": 0}, Tessary.ParameterError),  # None is no record
])
def test_getdldinfo_refusals(rig, capfd, fields, ret):
    assert rig.loadpara() == 0
    if fields.get("tdldinfo") == "rec":
        fields["tdldinfo"] = Torvane.DldInfoClass()
    req = types.SimpleNamespace(**fields)
    logs(capfd)
    assert Torvane.do_main("getdldinfo", req) == ret
    texts = top(capfd)
    tag = thread_tag(req.lineid)
    assert texts[0] == "do_main: cmd getdldinfo" + tag
    named = "tdldinfo is None, " if "tdldinfo" in fields and fields["tdldinfo"] is None else ""
    assert texts[-1] == "getdldinfo failed, %sret=0x%08x" % (named, ret) + tag
    if ret == Tessary.LineExceptError:
        assert "GetLineDldInfo except" in texts
    assert Torvane.GetProductLine().GetPLStat() == 0


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
def test_getdldinfo_on_a_claimed_line_is_busy_and_touches_nothing(rig, capfd):
    assert rig.loadpara() == 0
    rec = Torvane.DldInfoClass()
    with Claimed(0):
        logs(capfd)
        assert Torvane.do_main("getdldinfo", types.SimpleNamespace(lineid=0, tdldinfo=rec)) == Tessary.LineBusyError
        assert top(capfd)[-1] == "getdldinfo failed, ret=0x00002003" + thread_tag(0)
        assert (rec.dld_size_dict, rec.total_dld_size) == ({}, 0)
        # the claim of the other command is left in place
        assert Torvane.GetProductLine().GetLineById(0).IsBusy()


# ---- getglbdld

@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
def test_getglbdld_needs_no_line_and_runs_beside_a_claimed_one(rig, capfd):
    assert rig.loadpara() == 0
    with Claimed(0):
        logs(capfd)
        req = types.SimpleNamespace(tdldinfo=Torvane.DldInfoClass())
        assert Torvane.do_main("getglbdld", req) == 0
        assert set(req.tdldinfo.dld_size_dict) == BURNED | {"agentboot"}
        # the dispatcher's own texts carry the tag; the walk logs its skips untagged
        tag = thread_tag(4294967295)
        assert [t for t in top(capfd) if t.endswith(tag)] == ["do_main: cmd getglbdld" + tag]


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
@pytest.mark.parametrize("fields, ret, service_text", [
    ({}, Tessary.ParameterError, None),
    ({"tdldinfo": object()}, Tessary.UnknownExceptError, "GetGlbImgDldInfo except"),
])
def test_getglbdld_refusals(rig, capfd, fields, ret, service_text):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("getglbdld", types.SimpleNamespace(lineid=0, **fields)) == ret
    texts = top(capfd)
    assert texts[-1] == "getglbdld failed, ret=0x%08x" % ret + thread_tag(0)
    assert (service_text in texts) if service_text else len(texts) == 2
    # the module lock is free again
    assert glb_sizes()[1] > 0


class HostsOwnDld:
    """The host's own download-size record: the record's fields and its update."""

    def __init__(self):
        self.total_dld_size, self.dld_size_dict = 0, {}

    def UpdImgDldSize(self, imgtype, size):
        self.dld_size_dict[imgtype] = size
        self.total_dld_size += size


DLD_ROADS = {
    "do_main getglbdld": lambda rec: Torvane.do_main("getglbdld", types.SimpleNamespace(tdldinfo=rec)),
    "do_main getdldinfo": lambda rec: Torvane.do_main("getdldinfo", types.SimpleNamespace(lineid=0, tdldinfo=rec)),
    "GetGlobalImgDldInfo": lambda rec: Torvane.GetGlobalImgDldInfo(Torvane.GetCopyFromPLArgs(), rec),
    "GetDLDInfo": lambda rec: Torvane.GetDLDInfo(0, types.SimpleNamespace(tdldinfo=rec)),
}


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
@pytest.mark.parametrize("road", DLD_ROADS)
def test_a_hosts_own_record_takes_the_sizes_by_its_fields(rig, road):
    # Taken by what it has: the host's class is filled as the module's is.
    assert rig.loadpara() == 0
    Torvane.GetProductLine().GetLineById(0)  # made, so that its queries fill
    filled = []
    for rec in (Torvane.DldInfoClass(), HostsOwnDld()):
        filled.append((DLD_ROADS[road](rec), dict(rec.dld_size_dict), rec.total_dld_size))
    assert filled[0] == filled[1] and filled[0][0] == 0 and filled[0][2] > 0


# ---- WrapCall

def wrap(cmdstr, **fields):
    ctx = Torvane.WrapCallCtxClass()
    ctx.CmdStr = cmdstr
    return types.SimpleNamespace(tWrapCallCtx=ctx, **fields)


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
@pytest.mark.parametrize("req, ret, last", [
    (types.SimpleNamespace(lineid=0), Tessary.ParameterError, "WrapCall failed, ret=0x00000002"),
    (types.SimpleNamespace(lineid=0, tWrapCallCtx=object()), Tessary.ParameterError,
     "WrapCall failed, ret=0x00000002"),
    (wrap("NoSuchWord", lineid=0), Tessary.ParameterError, "WrapCall failed, ret=0x00000002"),
    (wrap("FetchChipId", lineid=2), Tessary.LineNoNumError, "WrapCall failed, ret=0x00002002"),
    (wrap("FetchChipId", lineid=-1), Tessary.LineNoNumError, "WrapCall failed, ret=0x00002002"),
    (wrap("FetchChipId", lineid="0"), Tessary.UnknownExceptError, "WrapCall except, ret=0x00003000"),
    # the host's own record with a parameter of the wrong type: refused where the word reads it
    (types.SimpleNamespace(lineid=0, tWrapCallCtx=types.SimpleNamespace(CmdStr="FetchChipId", CallParaBytes="ab")),
     Tessary.UnknownExceptError, "WrapCall except, ret=0x00003000"),
    (types.SimpleNamespace(lineid=0, tWrapCallCtx=types.SimpleNamespace(CmdStr="NoSuchWord", CallParaBytes="ab")),
     Tessary.ParameterError, "WrapCall failed, ret=0x00000002"),
])
def test_wrapcall_outcomes(rig, capfd, req, ret, last):
    assert rig.loadpara() == 0
    logs(capfd)
    assert Torvane.do_main("WrapCall", req) == ret
    err = capfd.readouterr().err
    texts = [t.split("\n")[0] for t in Logs(err).texts(channel=MODULE_CHANNEL)]  # traces follow texts
    tag = thread_tag(req.lineid)
    assert texts[0] == "do_main: cmd WrapCall" + tag and texts[-1] == last + tag
    assert ("Traceback" in err) == (ret == Tessary.UnknownExceptError)


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
def test_wrapcall_on_a_claimed_line(rig, capfd):
    assert rig.loadpara() == 0
    with Claimed(1):
        logs(capfd)
        assert Torvane.do_main("WrapCall", wrap("FetchChipId", lineid=1)) == Tessary.LineBusyError
        texts = top(capfd)
    tag = thread_tag(1)
    assert "FetchChipID failed, ret=0x00002003" + tag in texts
    assert texts[-1] == "WrapCall failed, ret=0x00002003" + tag


@pytest.mark.parametrize("rig", TWO, indirect=True)
def test_wrapcall_fetches_the_chip_id_from_the_board(rig, capfd):
    assert rig.loadpara() == 0
    req = wrap("FetchChipId", lineid=1, cli_flag=1, cli_port=rig.boards[1].path)
    logs(capfd)
    assert Torvane.do_main("WrapCall", req) == 0
    assert top(capfd)[-1] == "WrapCall success" + thread_tag(1)
    assert len(req.tWrapCallCtx.CallRspBytes) > 0
    assert Torvane.GetProductLine().GetPLStat() == 0


# ---- the answers into the host's own records, once the call ended

class Answering(types.SimpleNamespace):
    """A host's record whose setter of `answer` runs host code: it
    re-initialises the product line, or raises (RuntimeError, or the
    exception class `raises` names)."""

    answer, raises = None, False

    def __setattr__(self, name, value):
        if name == type(self).answer:
            if type(self).raises:
                raise (RuntimeError if type(self).raises is True else type(self).raises)("the host refuses " + name)
            Torvane.GetProductLine()
        super().__setattr__(name, value)


def answering(answer, raises=False, base=Answering):
    return type("Own", (base,), {"answer": answer, "raises": raises})


class RefusingRsp(Tessary.WrapCallCtxClass):
    def SetCallRspBytes(self, b):
        raise RuntimeError("the host refuses the response")


class RefusingStatus(Torvane.QueryAgDldClass):
    """Held as downloaded, so that the query's answer is a change."""

    def __init__(self):
        super().__init__()
        Torvane.QueryAgDldClass.AgDownloadStatusVar.__set__(self, Torvane.AgDownloadStatus)

    @property
    def AgDownloadStatusVar(self):
        return 0

    @AgDownloadStatusVar.setter
    def AgDownloadStatusVar(self, v):
        raise RuntimeError("the host refuses the status")


def own_wrap(answer, raises=False):
    return answering(answer, raises)(CmdStr="DiverseProc")


def by_word(ctx, **fields):
    return Torvane.do_main("WrapCall", types.SimpleNamespace(tWrapCallCtx=ctx, **fields))


def by_function(ctx, **fields):
    return Torvane.WrapCallMain(types.SimpleNamespace(tWrapCallCtx=ctx, **fields))


def by_query(rec, **fields):
    return Torvane.do_main("query_agdld", types.SimpleNamespace(tQueryAgDld=rec, **fields))


# (road, the record answered, the request's own fields, its answer, the record's field answered)
ANSWERED = [
    (by_word, lambda: own_wrap("CallRspBytes"), {"lineid": 0}, Tessary.ParameterError, "CallRspBytes"),
    (by_function, lambda: own_wrap("CallRspBytes"), {"lineid": 0}, Tessary.ParameterError, "CallRspBytes"),
    (by_query, lambda: answering("AgDownloadStatusVar")(), {"lineid": 0}, 0, "AgDownloadStatusVar"),
]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("road, record, fields, ret, answer", ANSWERED,
                         ids=["WrapCall", "WrapCallMain", "query_agdld"])
def test_the_hosts_own_record_takes_the_answer_once_the_call_ended(rig, capfd, road, record, fields, ret, answer):
    """A record's setter that re-initialises the product line finds no
    command under way."""
    assert rig.loadpara() == 0
    Torvane.GetProductLine()
    logs(capfd)
    rec = record()
    assert road(rec, **fields) == ret
    assert answer in vars(rec)
    assert [t for t in logs(capfd).texts() if "a command is under way" in t] == []


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_the_lineid_default_is_set_before_the_wrap_call(rig, capfd):
    assert rig.loadpara() == 0
    Torvane.GetProductLine()
    logs(capfd)
    req = answering("lineid")(tWrapCallCtx=own_wrap(None))
    assert Torvane.WrapCallMain(req) == Tessary.LineNoNumError
    assert req.lineid == 4294967295
    assert [t for t in logs(capfd).texts() if "a command is under way" in t] == []


class TaggedByHost(Torvane.WrapClDvsChipInfoCtx):
    """A host's chip-information context whose tag is its own property: it
    notes the lines busy when it is read."""

    def __init__(self, pl):
        super().__init__()
        self.pl, self.busy = pl, []

    @property
    def ctx_msg(self):
        self.busy.append(self.pl.GetBusyLineSet())
        return "req_chipinfo"


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("road", [by_word, by_function], ids=["WrapCall", "WrapCallMain"])
def test_the_hosts_diverse_context_is_read_before_the_line_is_claimed(rig, capfd, road):
    """A host's own wrap-call record: its context's tag is read once, at the
    call's start, not by the line operation."""
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    ctx = TaggedByHost(pl)
    logs(capfd)
    road(types.SimpleNamespace(CmdStr="DiverseProc", tWrapClDvsCtx=ctx), lineid=0)
    assert "WrapCallDiverseProc: WrapClDvsChipInfoCtx branch" in logs(capfd).texts()
    assert ctx.busy and all(busy == set() for busy in ctx.busy)


# (road, the record whose answer is refused, the texts that end the call's log)
REFUSED = [
    (by_word, lambda: own_wrap("CallRspBytes", raises=True),
     ["DiverseProc except, ret=0x00002004", "WrapCall failed, ret=0x00002004"]),
    (by_word, RefusingRsp, ["DiverseProc except, ret=0x00002004", "WrapCall failed, ret=0x00002004"]),
    (by_function, lambda: own_wrap("CallRspBytes", raises=True), ["DiverseProc except, ret=0x00002004"]),
    (by_function, RefusingRsp, ["DiverseProc except, ret=0x00002004"]),
    (by_query, lambda: answering("AgDownloadStatusVar", raises=True)(), ["query_agdld except, ret=0x00002004"]),
    (by_query, RefusingStatus, ["query_agdld except, ret=0x00002004"]),
]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("road, record, last", REFUSED,
                         ids=["WrapCall-own", "WrapCall-record", "WrapCallMain-own", "WrapCallMain-record",
                              "query_agdld-own", "query_agdld-record"])
def test_a_refused_answer_ends_the_call_as_its_exception_does(rig, capfd, road, record, last):
    """The record's answer refused once the call ended: the word's exception
    clause (LineExceptError, the trace), the line released."""
    assert rig.loadpara() == 0
    rec = record()
    if isinstance(rec, Tessary.WrapCallCtxClass):
        rec.CmdStr = "DiverseProc"
    logs(capfd)
    assert road(rec, lineid=0) == Tessary.LineExceptError
    err = capfd.readouterr().err
    texts = [t.split("\n")[0] for t in Logs(err).texts(channel=MODULE_CHANNEL)]
    assert texts[-len(last):] == [t + thread_tag(0) for t in last]
    assert "Traceback" in err and "the host refuses" in err
    assert Torvane.GetProductLine().GetBusyLineSet() == set()


# (road, the record whose setter raises `stop`)
INTERRUPTED = [
    (by_word, lambda stop: own_wrap("CallRspBytes", raises=stop)),
    (by_function, lambda stop: own_wrap("CallRspBytes", raises=stop)),
    (by_query, lambda stop: answering("AgDownloadStatusVar", raises=stop)()),
]


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
@pytest.mark.parametrize("stop", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("road, record", INTERRUPTED, ids=["WrapCall", "WrapCallMain", "query_agdld"])
def test_an_interruption_in_the_hosts_answer_is_the_calls(rig, road, record, stop):
    """The host's interruption raised in its own record's setter (a Ctrl-C
    there) reaches the host as it is, not as the word's failure."""
    assert rig.loadpara() == 0
    with pytest.raises(stop):
        road(record(stop), lineid=0)
    assert Torvane.GetProductLine().GetBusyLineSet() == set()


# ---- a download-size record that refuses a size, once the fill ended

class RefusingSizes(Torvane.DldInfoClass):
    def UpdImgDldSize(self, imgtype, size):
        raise RuntimeError("the host refuses the size")


class HostsOwnRefusing(HostsOwnDld):
    def UpdImgDldSize(self, imgtype, size):
        raise RuntimeError("the host refuses the size")


# (road, the text of the query's guard, its answer, the word's failure text)
REFUSED_FILLS = [
    (lambda pl, rec: Torvane.do_main("getdldinfo", types.SimpleNamespace(lineid=0, tdldinfo=rec)),
     "GetLineDldInfo except", Tessary.LineExceptError, "getdldinfo failed, ret=0x00002004"),
    (lambda pl, rec: Torvane.do_main("getglbdld", types.SimpleNamespace(lineid=0, tdldinfo=rec)),
     "GetGlbImgDldInfo except", Tessary.UnknownExceptError, "getglbdld failed, ret=0x00003000"),
    (lambda pl, rec: Torvane.GetDLDInfo(0, types.SimpleNamespace(tdldinfo=rec)),
     "GetLineDldInfo except", Tessary.LineExceptError, None),
    (lambda pl, rec: pl.GetLineDldInfo(0, types.SimpleNamespace(tdldinfo=rec)),
     "GetLineDldInfo except", Tessary.LineExceptError, None),
    (lambda pl, rec: pl.GetGlbImgDldInfo(types.SimpleNamespace(tdldinfo=rec)),
     "GetGlbImgDldInfo except", Tessary.UnknownExceptError, None),
]
REFUSED_FILL_IDS = ["getdldinfo", "getglbdld", "GetDLDInfo", "GetLineDldInfo", "GetGlbImgDldInfo"]


def in_args(rec):
    a = Tessary.Args()
    a.tdldinfo = rec
    return a


# every road with the module's record and with the host's own; a Tessary.Args holds only the former
REFUSED_FILL_CASES = [pytest.param(*row, record, id=name + "-" + rid)
                      for row, name in zip(REFUSED_FILLS, REFUSED_FILL_IDS)
                      for record, rid in ((RefusingSizes, "record"), (HostsOwnRefusing, "own"))] + [
    pytest.param(lambda pl, rec: Torvane.GetDLDInfo(0, in_args(rec)), "GetLineDldInfo except", Tessary.LineExceptError,
                 None, RefusingSizes, id="GetDLDInfo-Tessary.Args"),
]


@pytest.mark.parametrize("rig", NO_BOARDS, indirect=True)
@pytest.mark.parametrize("road, guard, ret, last, record", REFUSED_FILL_CASES)
def test_a_refused_size_ends_the_fill_as_its_query_ends_a_failure(rig, capfd, road, guard, ret, last, record):
    """The host's record takes the sizes once the command ended; a size it
    refuses is the fill's failure: the query's text, the trace, its code."""
    assert rig.loadpara() == 0
    pl = Torvane.GetProductLine()
    pl.GetLineById(0)  # made, so that its query fills
    logs(capfd)
    assert road(pl, record()) == ret
    err = capfd.readouterr().err
    texts = [t.split("\n")[0] for t in Logs(err).texts(channel=MODULE_CHANNEL)]
    assert guard in texts and "the host refuses the size" in err
    if last:
        assert texts[-1] == last + thread_tag(0)
    assert pl.GetBusyLineSet() == set()
