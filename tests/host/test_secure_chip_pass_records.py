"""A passed secure check holds for the record it was judged with: the key
policy, the use of external secure headers and the ROM-version parameters
the check read of the command's record. A host's own call passes the check
with one record, then a word comes with a record that reads otherwise: it is
judged again, and when that check refuses, the board sees nothing
irreversible and every storage byte stays as it was."""
import pytest

from chip_pass_helpers import FUSED_OWN, WORDS, assert_refused_untouched, call, irreversible, storages, told
from chip_pass_helpers import station  # noqa: F401  (the fixture)
from secure_helpers import ROM, publish_set

# The system image is unsigned, which only a check under key policy 1 reads.
POLICY0 = {"secure_pubkey_policy": 0}
# (the record of the call that passed, the record of the next word)
RECORDS = {
    "the same": (POLICY0, POLICY0),
    "key policy 1": (POLICY0, {"secure_pubkey_policy": 1}),
    "no external headers": (POLICY0, {**POLICY0, "extern_sec_head_used": 0}),
    "another ROM version": (POLICY0, {**POLICY0, "rom_version_int": ROM["m2v1"]}),
}


@pytest.mark.parametrize("word", ["burn", "burnone system", "flasherase"])
@pytest.mark.parametrize("record", RECORDS)
def test_a_pass_holds_for_the_record_it_was_judged_with(station, record, word):  # noqa: F811
    station.images.sign_system(None)
    publish_set(station.images)
    passed_with, then = RECORDS[record]
    board = station.board(*FUSED_OWN)
    port = station.point("line0", board)
    ret = call(station, "BurnAg", port, **passed_with)
    assert ret == 0, told(board, ret)
    before, events = storages(board), len(board.events())
    name, fields = WORDS[word]
    ret = call(station, name, port, **then, **fields)
    if record == "the same":
        assert ret == 0 and irreversible(board, events), told(board, ret)
    else:
        assert_refused_untouched(board, ret, before, events)
