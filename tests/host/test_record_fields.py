"""Record fields as a host script reads them with only Tessary imported:
every field of every record reads (an empty one as None, also for a field
whose type another module binds), and a filled one reads as its type."""
import json
import os
import subprocess
import sys

# A fresh interpreter importing Tessary alone empties and reads the fields
# whose types other modules bind; walks, with dir, getattr and hasattr, every
# field of every record class Tessary exposes that it can make, and of every
# record a field holds; then fills the first fields once their modules are
# imported.
WALK = """\
import inspect, json, sys, Tessary
OTHERS = ("Corrand", "Download", "Halvery")


def read(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__ + ": " + str(e).splitlines()[0]


FIELDS = [("Args", "ser", "Download", "SerialPort"), ("Args", "snd_ass_ser", "Download", "SerialPort"),
          ("Args", "tRgMdSynCtl", "Corrand", "PkgRgMdSynCtl"), ("Args", "tHalvery", "Halvery", "HalveryClass"),
          ("Args", "tXPKPRFrm", "Halvery", "HalveryClass"), ("TrAssoParaClass", "tHalvery", "Halvery", "HalveryClass")]
records = {rec: getattr(Tessary, rec)() for rec, _, _, _ in FIELDS}


def emptied(rec, field):
    if rec == "TrAssoParaClass":
        setattr(records[rec], field, None)  # made with a frame of its own
    return repr(getattr(records[rec], field))


empty = [read(lambda: emptied(rec, field)) for rec, field, _, _ in FIELDS]
alone = [m for m in OTHERS if m in sys.modules]
todo = []
for name, cls in sorted(vars(Tessary).items()):
    if inspect.isclass(cls) and cls.__module__.startswith("Tessary"):
        try:
            todo.append((name, cls()))
        except TypeError:
            pass  # a record made of given values only
failed, walked, types = {}, 0, set()
while todo:
    path, rec = todo.pop()
    kind = type(rec).__module__ + "." + type(rec).__qualname__
    if kind in types:
        continue
    types.add(kind)
    for field in dir(rec):
        if field.startswith("_"):
            continue
        try:
            value = getattr(rec, field)
            if not hasattr(rec, field):
                raise AssertionError("hasattr is False")
        except Exception as e:
            failed[path + "." + field] = type(e).__name__ + ": " + str(e).splitlines()[0]
            continue
        walked += 1
        if type(value).__module__ != "builtins" and not inspect.isclass(value) and not callable(value):
            todo.append((path + "." + field, value))
filled = []
for rec, field, module, kind in FIELDS:
    made = getattr(__import__(module), kind)()
    setattr(records[rec], field, made)
    got = getattr(records[rec], field)
    filled.append([type(got).__module__ + "." + type(got).__name__, got is made])
print(json.dumps({"alone": alone, "failed": failed, "walked": walked, "types": sorted(types),
                  "empty": empty, "filled": filled}))
"""


def test_every_record_field_reads_with_only_tessary_imported():
    p = subprocess.run([sys.executable, "-c", WALK], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, FLASH_LOG_LEVEL="error"))
    assert p.returncode == 0, p.stderr[-2000:]
    got = json.loads(p.stdout.splitlines()[-1])
    # emptied and read with Tessary alone, which imports none of the others
    assert got["empty"] == ["None"] * 6 and got["alone"] == []
    assert got["failed"] == {}
    assert got["walked"] > 500  # the walk reached the records' fields
    # the association record's filled frame reads as its type
    assert {"Tessary.TrAssoParaClass", "Halvery.HalveryClass"} <= set(got["types"])
    assert got["filled"] == [["Download.SerialPort", True]] * 2 + [["Corrand.PkgRgMdSynCtl", True]] + \
        [["Halvery.HalveryClass", True]] * 3
