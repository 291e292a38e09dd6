"""Every irreversible word through the secure gate, in each call form: the
line object called with its parameter record, and do_main called with a
host namespace or a record answering by lookup, on a site whose
configuration turns the pre-verification on.
With cli_flag 1 a fused chip meets another key's set; with cli_flag 0 a
pass was taken by a command-line burn and another key's set was renamed
into place since, the line keeping its agent (reset 0) or resetting the
board and taking over the agent it finds (reset 1). Each word is refused
with the check's own code, the board sees nothing irreversible and keeps
every storage byte."""
import json
import os
import shutil
import types

import pytest

import Tessary
import Torvane

import burn_helpers
from chip_pass_helpers import irreversible, storages
from do_main_helpers import AP_BASE, Lookup, Tool
from secure_helpers import AP_BURN, ROM, ImageSet, Key, line_args, replace_set

VARIANT = "m2v2"
OWN, OTHER = Key(0), Key(0)
FUSED = ("--variant", VARIANT, "--sec-flag", 1, "--pubkey", OWN.fuse_hex())
EXT_SIZE, EXT_BASE = 0x10000, 0x90000000
CP_BURN = 0x8800000
REFUSED = Tessary.ParameterError  # the bootloader header's key is not the chip's

# word: (the line object's operation, the request's fields)
WORDS = {
    "burn": ("Burn", {}),
    "burnone": ("BurnOne", {"imgtype": "system"}),
    "flasherase": ("FlashErase", {"memaddr": AP_BASE, "memlen": 0x1000, "erasetype": 0}),
    # clear of the set's images
    "memwrite": ("MemWrite", {"memaddr": AP_BASE + 0x100000, "memwrf": "", "wrdata": b"\x5a" * 16}),
    "extstor_erase": ("ExtFlhErase", {"ext_stor_name": "EF", "memaddr": 0, "memlen": 0x1000, "erasetype": 0}),
}
# The line object takes its parameter record; do_main a host namespace or a
# record that answers by __getattr__ only.
FORMS = {"line object": None, "do_main": types.SimpleNamespace, "do_main, record by lookup": Lookup}
# (cli_flag, reset): a fresh chip, or after a pass
WAYS = [(1, 0), (0, 0), (0, 1)]
ROWS = [(word, form, cli, reset) for cli, reset in WAYS for form in FORMS for word in WORDS]
# The product line's line of each do_main row.
LINE_OF = {row: n for n, row in enumerate(r for r in ROWS if FORMS[r[1]])}


def site_config(images, links):
    p = images.paths
    return {
        "config": {"line_%d_com" % LINE_OF[row]: links[n] for n, row in enumerate(ROWS) if row in LINE_OF},
        "storage_cfg": {"opt_storage_list": "ap_flash,cp_flash",
                        "ext_stor_info": "NAME:EF,BASE_LNA:%x,BASE_SIZE:%x" % (EXT_BASE, EXT_SIZE)},
        "security": {"extern_sec_head_used": 1, "secure_pubkey_policy": 1},
        # an agent found running after a reset is taken over
        "control": {"rom_version": "%016x" % ROM[VARIANT], "lpc_recover_en": 1, "max_preamble_cnt": 8},
        "agentboot": {"agpath": p["agentboot"][1], "headpath": p["agentboot"][0]},
        "bootloader": {"blpath": p["bootloader"][1], "headpath": p["bootloader"][0], "burnaddr": hex(AP_BASE)},
        "system": {"syspath": p["system"][1], "headpath": p["system"][0], "burnaddr": hex(AP_BURN)},
        "cp_system": {"cp_syspath": p["cp_system"][1], "headpath": p["cp_system"][0], "cp_sysloadskip": 0,
                      "burnaddr": hex(CP_BURN)},
    }


class Site:
    """A loaded site with a line for each row, each line reached through a
    port name of its own pointed at the row's board, and a copy of the set's
    files as loaded, put back for each row."""

    def __init__(self, tmp):
        self.tmp = str(tmp)
        os.makedirs(os.path.join(self.tmp, "img"))
        self.images = ImageSet(os.path.join(self.tmp, "img"), OWN)
        self.kept = os.path.join(self.tmp, "kept")
        shutil.copytree(self.images.tmp, self.kept)
        self.links = [os.path.join(self.tmp, "line%d" % n) for n in range(len(ROWS))]
        self.tool = Tool(os.path.join(self.tmp, "site"), lines=len(LINE_OF))
        self.tool.write(site_config(self.images, self.links))
        self.objects = [Torvane.FlashOperation("Thread%d" % n) for n in range(len(ROWS))]
        self.boards, self.loaded = [], False

    def load(self, tool_folder):
        """loadpara once, with the pre-verification on in the product
        manager file of this process's tool folder (its own file, not the
        build's)."""
        if self.loaded:
            return
        if tool_folder:
            prmgr = os.path.join(tool_folder, "PRMgrCfg.json")
            os.remove(prmgr)
            with open(prmgr, "w") as f:
                json.dump({"further_sec_cfg": {"breq_ag_secdld_verirfy_en": 0, "pre_sec_verify_en": 1},
                           "product_sets": []}, f)
        assert Torvane.SetTopCfgFile(self.tool.cfgfile) == 0
        assert Torvane.do_main("loadpara", types.SimpleNamespace()) == 0
        self.loaded = True

    def line(self, n):
        """Line `n` with a new fused board in front of it and the set's files
        renamed into place as they were loaded."""
        for name in os.listdir(self.kept):
            shutil.copy(os.path.join(self.kept, name), os.path.join(self.images.tmp, name + ".new"))
            os.replace(os.path.join(self.images.tmp, name + ".new"), os.path.join(self.images.tmp, name))
        for t, (_, body) in self.images.paths.items():
            with open(body, "rb") as f:
                self.images.bodies[t] = f.read()
        board = burn_helpers.Board(*FUSED, "--ext-stor", "EF:0x%x" % EXT_SIZE)
        self.boards.append(board)
        os.symlink(board.path, self.links[n])
        if ROWS[n] in LINE_OF:
            Torvane.GetProductLine().GetLineById(LINE_OF[ROWS[n]]).SetAgDownloadStatus(Torvane.AgNotDownloadStatus)
        return board

    def call(self, form, n, word, cli_flag, reset):
        """`word` in the call form of row `n`, on its line."""
        name, fields = WORDS[word]
        if FORMS[form]:
            fields = {k: v for k, v in fields.items() if k != "erasetype"}
            if cli_flag == 1:
                fields["cli_port"] = self.links[n]
            req = FORMS[form](lineid=LINE_OF[ROWS[n]], cli_flag=cli_flag, reset=reset, **fields)
            return Torvane.do_main(word, req)
        a = line_args(self.links[n], cp_sysskip=0, max_preamble_cnt=8,
                      ext_stor_dict={"EF": burn_helpers.ext_storage("EF", EXT_BASE, EXT_SIZE)}, **fields)
        a.cli_flag, a.reset = cli_flag, reset
        return getattr(self.objects[n], name)(a)

    def close(self):
        for b in self.boards:
            b.close()


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    s = Site(tmp_path_factory.mktemp("gate"))
    yield s
    s.close()


@pytest.mark.parametrize("word,form,cli_flag,reset", ROWS)
def test_every_irreversible_word_is_gated_in_every_call_form(site, tool_folder_as_built, word, form, cli_flag,
                                                            reset):
    site.load(tool_folder_as_built)
    n = ROWS.index((word, form, cli_flag, reset))
    board = site.line(n)
    if cli_flag == 0:
        assert site.call(form, n, "burn", 1, reset) == 0
    replace_set(site.images, OTHER)
    for attempt in range(2):
        before, since = storages(board), len(board.events())
        assert site.call(form, n, word, cli_flag, reset) == REFUSED, attempt
        assert irreversible(board, since) == [], attempt
        assert untouched(before, board), attempt


def untouched(before, board):
    """Each storage as it was; one the agent made meanwhile (at its first
    start) erased throughout, the fuses as the board came."""
    after = storages(board)
    return all(after.get(n) == data for n, data in before.items()) and all(
        n in before or n == "efuse.bin" or data == b"\xff" * len(data) for n, data in after.items())
