"""A passed secure check holds for the chip it judged (the line's next word on
another port, a board of its own there): the next irreversible word meets a
chip that would refuse the installed images and is refused, the board sees
nothing irreversible and every storage and fuse byte stays as it was."""
import pytest

from chip_pass_helpers import rows, run_row, station  # noqa: F401  (the fixture)


@pytest.mark.parametrize("way,change,word", rows("another port"))
def test_a_pass_holds_for_the_chip_it_judged(station, way, change, word):  # noqa: F811
    run_row(station, way, change, word)
