"""A passed secure check holds for the chip it judged. A line takes a pass
(a check on a fused or an unfused chip, on a chip outside the list, or the
pre-burn wrap call), then something changes before the next word and the
next irreversible word meets a chip that would refuse the installed images:
it is refused, the board sees nothing irreversible and every storage and
fuse byte stays as it was. Here: nothing changed (each word goes through)
and a chip record that no longer reads; the fuses, the boards and the ports
that change are in the files beside this one."""
import pytest

from chip_pass_helpers import rows, run_row, station  # noqa: F401  (the fixture)

ROWS = rows("nothing", "spoiled record")
ROWS += [("fused", change, "memwrite cp") for change in ("nothing", "another board on the port")]


@pytest.mark.parametrize("way,change,word", ROWS)
def test_a_pass_holds_for_the_chip_it_judged(station, way, change, word):  # noqa: F811
    run_row(station, way, change, word)
