"""Line operations the host calls directly: the port operations refuse a
record without an open port, before and after a load; the flash-specific
image burns, the agent-download query and the product line of a line as
the host reaches them."""
import types

import pytest

import Tessary
import Torvane

import burn_helpers as bh
from do_main_helpers import rig  # noqa: F401

PORT_OPS = [
    ("DetectTrySync", ()),
    ("DownloadAgent", ()),
    ("LPCSyncDetect", ()),
    ("TryAgDldOrSync", (0,)),
    ("TryAgDldOrSync", (1,)),
    ("FlashOpResetBoard", (None, 0)),
]


def refuses_without_port(line, record):
    for name, extra in PORT_OPS:
        with pytest.raises(AttributeError, match="port"):
            getattr(line, name)(record, *extra)


@pytest.mark.parametrize("rig", [{"lines": 1, "boards": 0}], indirect=True)
def test_port_operations_refuse_a_record_without_its_port(rig):
    lines = (Torvane.FlashOperation("Thread0"), Torvane.GetProductLine().GetLineById(0))
    for line in lines:
        refuses_without_port(line, Tessary.Args())
    assert rig.loadpara() == 0
    # after a load a host object becomes a command's copy, still without a port
    for line in lines:
        for record in (Tessary.Args(), types.SimpleNamespace(), -1, 2 ** 70):
            refuses_without_port(line, record)


@pytest.fixture
def board():
    b = bh.Board()
    yield b
    b.close()


def line_on_published(board, main=bh.MAIN, **fields):
    """The default windows and images published (the images object keeps
    their files); a line and its record on `board`."""
    bh.default_windows()
    imgs = bh.Images(main=main)
    imgs.publish()
    return imgs, Torvane.FlashOperation("Thread0"), bh.line_args(board, **fields)


ON_AP = [m if m[0] != "cp_system" else ("cp_system", bh.AP_BASE + 0x60000, 0x3000, "") for m in bh.MAIN]


@pytest.mark.parametrize("op,fields,main,storage", [
    ("DldBurnCpFlhSpecIMGS", {}, bh.MAIN, 0xE1),
    ("DldBurnApFlhSpecIMGS", {"cp_flash_spec_images": [], "ap_flash_spec_images": ["cp_system"]}, ON_AP, 0),
])
def test_flash_specific_images_one_flash_each(board, op, fields, main, storage):
    imgs, line, a = line_on_published(board, main, **fields)
    assert line.TryConnect(a) == 0
    assert getattr(line, op)(a) == 0
    triggers = [t for _, t in board.transcript("trigger")]
    assert [(t["id"], t["storage"]) for t in triggers] == [(bh.Image.CPBIDENTIFIER, storage)]
    # the other flash's operation finds nothing of its own to burn
    other = "DldBurnApFlhSpecIMGS" if op == "DldBurnCpFlhSpecIMGS" else "DldBurnCpFlhSpecIMGS"
    assert getattr(line, other)(a) == 0
    assert len(board.transcript("trigger")) == 1


def test_agent_download_query_and_the_lines_product_line(board):
    imgs, line, a = line_on_published(board)
    q = Torvane.QueryAgDldClass()
    assert line.DoQueryAgDld(a, q) == 0 and q.AgDownloadStatusVar == Torvane.AgNotDownloadStatus
    assert line.TryConnect(a) == 0
    assert line.DoQueryAgDld(a, q) == 0 and q.AgDownloadStatusVar == Torvane.AgDownloadStatus
    with pytest.raises((TypeError, AttributeError)):
        line.DoQueryAgDld(a, None)
    pl = Torvane.GetProductLine()
    assert pl.GetLineById(0).tProductLine is pl


class RefusingStatus(Torvane.QueryAgDldClass):
    """A host's query record saying downloaded, whose status setter refuses
    every answer."""

    def __init__(self, error):
        super().__init__()
        Torvane.QueryAgDldClass.AgDownloadStatusVar.__set__(self, Torvane.AgDownloadStatus)
        self.error = error

    @property
    def AgDownloadStatusVar(self):
        return Torvane.QueryAgDldClass.AgDownloadStatusVar.__get__(self)

    @AgDownloadStatusVar.setter
    def AgDownloadStatusVar(self, v):
        raise self.error("refused")


@pytest.mark.parametrize("error", [KeyboardInterrupt, ValueError])
def test_the_hosts_exception_in_the_query_records_setter_reaches_the_caller(board, error):
    imgs, line, a = line_on_published(board)
    rec = RefusingStatus(error)
    with pytest.raises(error, match="refused"):
        line.DoQueryAgDld(a, rec)  # the line has no agent: the status changes
    assert rec.AgDownloadStatusVar == Torvane.AgDownloadStatus


def test_the_reset_step_takes_the_port_beside_the_record(board):
    imgs, line, a = line_on_published(board)
    assert line.TryConnect(a) == 0
    assert line.GetAgDownloadStatus() == Torvane.AgDownloadStatus
    # a forced reset of the closed port forgets the running agent, whatever
    # port object is beside the record
    line.tLineControl.CloseSer(a)
    assert line.FlashOpResetBoard(a, a.ser, 1) == 0
    assert line.GetAgDownloadStatus() == Torvane.AgNotDownloadStatus
    assert line.FlashOpResetBoard(args=a, ser=None, way=1) == 0
