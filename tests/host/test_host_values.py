"""Configuration values read as the host reads them: numbers written with
decimal digits of any script load as their ASCII spelling does, and an image
path holding a NUL byte is refused at the load, naming its key, instead of
naming the file spelled by the text before the NUL."""
import pytest

import Tessary
import Torvane

from do_main_helpers import Rig

ARABIC = str.maketrans("0123456789", "٠١٢٣٤٥٦٧٨٩")
WIDE = str.maketrans("0123456789", "０１２３４５６７８９")


def loaded(tmp_path, config, boards=0):
    rig = Rig(tmp_path, lines=1, boards=boards, config=config)
    assert rig.loadpara() == 0
    return rig


@pytest.mark.parametrize("table", [ARABIC, WIDE], ids=["arabic-indic", "fullwidth"])
def test_numbers_in_any_decimal_digits(tmp_path, table):
    rig = loaded(tmp_path / "ascii", {"config": {"baud": "921600"}, "system": {"burnaddr": "0x900000"}})
    want = Torvane.GetProductLine().args
    want = (want.baud, want.sysburnaddr)
    rig.close()
    rig = loaded(tmp_path / "other", {"config": {"baud": "921600".translate(table)},
                                      "system": {"burnaddr": "0x" + "900000".translate(table)}})
    got = Torvane.GetProductLine().args
    rig.close()
    assert (got.baud, got.sysburnaddr) == want == (921600, 0x900000)


def test_a_path_with_a_nul_byte_names_no_file(tmp_path, capfd):
    rig = Rig(tmp_path, lines=1, boards=0, config={"system": {"syspath": "images/system.bin\0x"}})
    try:
        capfd.readouterr()
        assert rig.loadpara() == Tessary.ParameterError
        assert "invalid config, [system]syspath holds a NUL byte" in capfd.readouterr().err
    finally:
        rig.close()
