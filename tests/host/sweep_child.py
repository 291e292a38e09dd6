"""The calls of the host sweep: every public function of the fourteen modules
and every method of every bound class reachable from them, each called with
None, a namespace, -1 and 2**70 in one parameter slot and a plain value in
the others; and every writable attribute of those objects set to each of
these values, followed by every method of the object with plain values and
copy.copy and copy.deepcopy of it. Run as a script it makes the calls named on standard input (one
id a line) and writes "done" to the file given as its argument at the end; a
call that kills the process leaves that file empty."""
import copy
import inspect
import os
import re
import sys
import types

MODULES = ["Tessary", "Sallow", "Ferrit", "Kerrow", "Image", "Download", "Osmund", "Dravic", "Pellamy",
           "Halvery", "Corrand", "Quillet", "Vantrel", "Torvane"]
VALUES = {"none": lambda: None, "ns": types.SimpleNamespace, "neg": lambda: -1, "big": lambda: 2 ** 70}
LINE_CLASSES = ("Torvane.FlashOperation", "Torvane.FlashLineOne")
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
        _line(self.mods)

    def key_of(self, annotation):
        """The class an annotation names: "Mod.Name", or "ns::Name" of a
        class bound later than the function that takes it."""
        if annotation in self.classes:
            return annotation
        if "::" in annotation:
            name = annotation.rpartition("::")[2]
            found = [k for k in self.classes if k.rpartition(".")[2] == name]
            return found[0] if len(found) == 1 else None
        return None

    def instance(self, key):
        if key not in self._instances:
            self._instances[key] = self._make(key)
        return self._instances[key]

    def _make(self, key):
        cls = self.classes[key]
        made = _FACTORIES.get(key)
        if made:
            return made(self.mods)
        # made with plain values of the types its constructor declares, a
        # parent object being a line the host makes itself
        for params in _overloads(cls.__init__):
            try:
                return cls(*[_plain(p, self, parent=True) for p in params if p != key])
            except Exception:
                pass
        return self._reached(cls)

    def _reached(self, cls):
        """An instance among the values of the modules and of a line."""
        line = _line(self.mods)
        roots = list(self.mods.values()) + [line] + [getattr(line, a) for a in LINE_PARTS]
        for root in roots:
            if type(root) is cls:
                return root
            for name in dir(root):
                try:
                    v = getattr(root, name)
                except Exception:
                    continue
                if type(v) is cls:
                    return v
        return None

    def unbuilt(self):
        """The classes with methods to sweep that no instance was found for."""
        return [key for key, cls in sorted(self.classes.items()) if _methods(cls) and self.instance(key) is None]


_MADE = {}


def _line(mods):
    """Line 0, asked for once before any call (a swept call may hold the
    product line's locks)."""
    if "line" not in _MADE:
        _MADE["pl"] = mods["Torvane"].GetProductLine()
        _MADE["line"] = _MADE["pl"].GetLineById(0)
    return _MADE["line"]


LINE_PARTS = ("tLPCMgr", "tDLDMgr", "tBl1SecDldCtx", "tSecCtlCtx", "tCatchedChipInfo", "tLineControl", "tBootDetMgr")


def _keys(mods):
    """The module's key pair, made from a fresh key file."""
    k = mods["Kerrow"]
    k.GenKeyUnion("sweep.key")
    k.ECCInitUnion("sweep.key")
    return k.privkey


_FACTORIES = {
    "Torvane.ProductLine": lambda mods: _line(mods) and _MADE["pl"],
    "Torvane.FlashLineOne": _line,
    "Torvane.FlashOperation": _line,
    "Download.SerialPort": lambda mods: mods["Download"].SerialPort(),  # not opened
    "Kerrow.Private_key": _keys,
    "Kerrow.Public_key": lambda mods: _keys(mods).public_key,
    "Kerrow.Point": lambda mods: _keys(mods).public_key.point,
    "Kerrow.Signature": lambda mods: _keys(mods).sign(1, 1),
}


def _methods(cls):
    """The names of the methods of a bound class the sweep calls."""
    out = []
    for name in sorted(vars(cls)):
        if name.startswith("_"):
            continue
        raw = inspect.getattr_static(cls, name)
        if isinstance(raw, property) or not callable(getattr(cls, name, None)):
            continue
        out.append(name)
    return out


def _attributes(cls):
    """The names of the attributes of a bound class the host may assign."""
    out = []
    for name in sorted(dir(cls)):
        if name.startswith("_"):
            continue
        raw = inspect.getattr_static(cls, name)
        if isinstance(raw, property) and raw.fset is not None:
            out.append(name)
    return out


def calls():
    """Every call id: owner|name|arity|slot|value; an assignment =owner|attribute|set|-|value."""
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
        for name in _methods(cls):
            out += _calls_of("@" + key, name, getattr(cls, name))
        for name in _attributes(cls):
            out += [f"={key}|{name}|set|-|{v}" for v in VALUES]
    # the line operations once more after a load, last: a host object then
    # becomes a command's copy of the loaded parameters, without an open port
    for key in LINE_CLASSES:
        cls = owners.classes[key]
        for name in _methods(cls):
            out += _calls_of("+@" + key, name, getattr(cls, name), LOADED_VALUES)
    return [c for c in out if c.rsplit("|", 2)[0] not in SKIP and c.split("|")[1] not in SKIP]


def _calls_of(owner, name, fn, values=VALUES):
    out = []
    for i, params in enumerate(_overloads(fn)):
        for slot in range(len(params)):
            for v in values:
                out.append(f"{owner}|{name}|{i}|{slot}|{v}")
    return out


PLAIN = [("int", lambda o: 0), ("handle", lambda o: 1), ("float", lambda o: 0.0), ("bool", lambda o: False), ("str", lambda o: NO_PORT),
         ("bytes", lambda o: b""), ("List", lambda o: []), ("Set", lambda o: set()), ("Dict", lambda o: {})]


def _plain(annotation, owners, parent=False):
    """The value of a slot not under test: a plain value of its type, a
    record of its class (by its module's name or its C++ name), for a
    constructor's parent a namespace line, else a parameter record with no
    board."""
    for word, make in PLAIN:
        if annotation == word or annotation.startswith(word + "["):
            return make(owners)
    key = owners.key_of(annotation)
    if key:
        got = owners.instance(key)
        if got is not None:
            return got
    if parent and annotation == "object":
        return types.SimpleNamespace(ModName="Thread0")
    a = owners.mods["Tessary"].Args()
    a.port = NO_PORT
    return a


def _call_plain(fn, owners):
    """fn with a plain value in every slot, an empty dict for a host object;
    what it raises is ignored."""
    try:
        got = fn(*[{} if p == "handle" else _plain(p, owners) for p in _overloads(fn)[0]])
        if getattr(fn, "__name__", "") == "acquire" and got is True:
            fn.__self__.release()
    except BaseException:
        pass


def assign(key, name, v, owners):
    """Sets the attribute, copies the object and calls each of its methods
    (setting it again before each: a method may reset it), then puts the
    attribute back so that later calls see the object as it was."""
    target = owners.instance(key)
    if target is None:
        return
    try:
        old = getattr(target, name)
    except BaseException:
        return

    def put(value):
        try:
            setattr(target, name, value)
        except BaseException:
            pass

    try:
        put(VALUES[v]())
        for make in (copy.copy, copy.deepcopy):
            try:
                make(target)
            except BaseException:
                pass
        for method in _methods(type(target)):
            put(VALUES[v]())
            _call_plain(getattr(target, method), owners)
    finally:
        put(old)


def _load():
    """A loaded configuration (one line, no board), once per child."""
    if "loaded" not in _MADE:
        import do_main_helpers
        tool = do_main_helpers.Tool(os.getcwd(), lines=1)
        mods = _modules()
        mods["Torvane"].SetTopCfgFile(tool.cfgfile)
        _MADE["loaded"] = mods["Torvane"].do_main("loadpara", types.SimpleNamespace())


def _fresh_args():
    import Tessary
    return Tessary.Args()


# After a load, a fresh record without any port too.
LOADED_VALUES = dict(VALUES, args=_fresh_args)


def run(call, owners):
    owner, name, overload, slot, v = call.split("|")
    if owner.startswith("+"):
        _load()
        owner = owner[1:]
    if owner.startswith("="):
        return assign(owner[1:], name, v, owners)
    if owner.startswith("@"):
        target = owners.instance(owner[1:])
        if target is None:
            return
    else:
        target = owners.mods[owner]
    fn = getattr(target, name)
    params = _overloads(fn)[int(overload)]
    args = [_plain(p, owners) for p in params]
    args[int(slot)] = LOADED_VALUES[v]()
    try:
        got = fn(*args)
        # a lock the call took is given back, or every later call would wait
        if name == "acquire" and got is True:
            target.release()
    except BaseException:
        pass


def main():
    import shutil
    import tempfile
    done = sys.argv[1]
    # a child that dies leaves the folder to the test's own temporary folder
    folder = tempfile.mkdtemp(prefix="sweep.")
    os.chdir(folder)
    owners = Owners()
    for line in sys.stdin.read().split():
        run(line, owners)
    with open(done, "w") as f:
        f.write("done")
    sys.stdout.flush()
    shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
