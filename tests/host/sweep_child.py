"""The calls of the host sweep: every public function of the fourteen modules
and every method of every bound class reachable from them, each called with
None, a namespace, -1 and 2**70 in one parameter slot and a plain value in
the others. Run as a script it makes the calls named on standard input (one
id a line) and writes "done" to the file given as its argument at the end; a
call that kills the process leaves that file empty."""
import inspect
import os
import re
import sys
import types

MODULES = ["Tessary", "Sallow", "Ferrit", "Kerrow", "Image", "Download", "Osmund", "Dravic", "Pellamy",
           "Halvery", "Corrand", "Quillet", "Vantrel", "Torvane"]
VALUES = {"none": lambda: None, "ns": types.SimpleNamespace, "neg": lambda: -1, "big": lambda: 2 ** 70}
NO_PORT = "/nonexist/port"

# Calls left out, with the reason.
SKIP = {
}


def _modules():
    import importlib
    return {name: importlib.import_module(name) for name in MODULES}


def _is_bound_class(obj):
    return isinstance(obj, type) and type(obj).__name__ == "pybind11_type"


def _overloads(fn):
    """The parameter annotations (self excluded) of each overload."""
    doc = getattr(fn, "__doc__", None) or ""
    name = getattr(fn, "__name__", "")
    found = []
    for line in doc.splitlines():
        m = re.match(r"^(?:\d+\. )?" + re.escape(name) + r"\((.*)\) ->", line.strip())
        if not m or m.group(1).strip() == "*args, **kwargs":
            continue
        params = [p for p in _split_params(m.group(1)) if not p.startswith("self")]
        found.append([p.partition(":")[2].partition("=")[0].strip() for p in params])
    if not found:
        try:
            sig = inspect.signature(fn)
            found.append(["object" for p in sig.parameters.values()
                          if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)])
        except (TypeError, ValueError):
            found.append(["object"])
    return found


def _split_params(inner):
    out, depth, cur = [], 0, ""
    for ch in inner:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


class Owners:
    """The objects whose callables are swept: the modules, and one instance
    of each bound class that can be made or reached."""

    def __init__(self):
        self.mods = _modules()
        self.classes = {}
        for mname, mod in self.mods.items():
            for name in dir(mod):
                obj = getattr(mod, name)
                if _is_bound_class(obj) and obj.__module__ == mname:
                    self.classes.setdefault(f"{mname}.{name}", obj)
        self._instances = {}

    def instance(self, key):
        if key not in self._instances:
            self._instances[key] = self._make(key)
        return self._instances[key]

    def _make(self, key):
        cls = self.classes[key]
        made = _FACTORIES.get(key)
        if made:
            return made(self.mods)
        # made with plain values of the types its constructor declares
        for params in _overloads(cls.__init__):
            try:
                return cls(*[_plain(p, self) for p in params if p != key])
            except Exception:
                pass
        for m in self.mods.values():
            for name in dir(m):
                try:
                    v = getattr(m, name)
                except Exception:
                    continue
                if type(v) is cls:
                    return v
        return None


def _line(mods):
    pl = mods["Torvane"].GetProductLine()
    return pl.GetLineById(0)


def _line_part(attr):
    return lambda mods: getattr(_line(mods), attr) if _line(mods) is not None else None


_FACTORIES = {
    "Torvane.ProductLine": lambda mods: mods["Torvane"].GetProductLine(),
    "Torvane.FlashLineOne": _line,
    "Torvane.FlashOperation": _line,
    "Torvane.LineLPCManage": _line_part("tLPCMgr"),
    "Torvane.LineDLDManage": _line_part("tDLDMgr"),
    "Torvane.FlashBl1SecDldCtx": _line_part("tBl1SecDldCtx"),
    "Torvane.FlashSecCtlCtx": _line_part("tSecCtlCtx"),
    "Torvane.CatchedChipInfo": _line_part("tCatchedChipInfo"),
    "Osmund.LPCManage": lambda mods: mods["Osmund"].LPCManage(_line(mods)),
}


def calls():
    """Every call id: owner|name|arity|slot|value."""
    owners = Owners()
    out = []
    for mname, mod in owners.mods.items():
        for name in sorted(dir(mod)):
            if name.startswith("_"):
                continue
            obj = getattr(mod, name)
            if _is_bound_class(obj) or not callable(obj):
                continue
            out += _calls_of(mname, name, obj)
    for key, cls in sorted(owners.classes.items()):
        for name in sorted(vars(cls)):
            if name.startswith("_"):
                continue
            raw = inspect.getattr_static(cls, name)
            if isinstance(raw, property) or not callable(getattr(cls, name, None)):
                continue
            out += _calls_of("@" + key, name, getattr(cls, name))
    return [c for c in out if c.rsplit("|", 2)[0] not in SKIP and c.split("|")[1] not in SKIP]


def _calls_of(owner, name, fn):
    out = []
    for i, params in enumerate(_overloads(fn)):
        for slot in range(len(params)):
            for v in VALUES:
                out.append(f"{owner}|{name}|{i}|{slot}|{v}")
    return out


PLAIN = [("int", lambda o: 0), ("float", lambda o: 0.0), ("bool", lambda o: False), ("str", lambda o: NO_PORT),
         ("bytes", lambda o: b""), ("List", lambda o: []), ("Set", lambda o: set()), ("Dict", lambda o: {})]


def _plain(annotation, owners):
    """The value of a slot not under test: a plain value of its type, a
    record of its class, else a parameter record with no board."""
    for word, make in PLAIN:
        if annotation == word or annotation.startswith(word + "["):
            return make(owners)
    if annotation in owners.classes:
        got = owners.instance(annotation)
        if got is not None:
            return got
    a = owners.mods["Tessary"].Args()
    a.port = NO_PORT
    return a


def run(call, owners):
    owner, name, overload, slot, v = call.split("|")
    if owner.startswith("@"):
        target = owners.instance(owner[1:])
        if target is None:
            return
    else:
        target = owners.mods[owner]
    fn = getattr(target, name)
    params = _overloads(fn)[int(overload)]
    args = [_plain(p, owners) for p in params]
    args[int(slot)] = VALUES[v]()
    try:
        fn(*args)
    except BaseException:
        pass


def main():
    import tempfile
    done = sys.argv[1]
    os.chdir(tempfile.mkdtemp(prefix="sweep."))
    owners = Owners()
    for line in sys.stdin.read().split():
        run(line, owners)
    with open(done, "w") as f:
        f.write("done")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
