#!/usr/bin/python3
"""Fails when a file under modules/ includes a header of a folder its module
does not import or a header from outside modules/ and support/, when a folder
under modules/ has no entry in the import list, when a file of a flash/
subfolder includes a header of a subfolder above its own, when headers
include each other in a cycle, when a class of a flash/ subfolder
implements an interface of a lower one (a hook that lets the lower layer call
the higher), when a file of args/ declares into a
namespace other than `args` (forward declarations of other modules' types
aside), when a file implements into the namespace of another folder's module
(a lower layer's declaration made good above it), when a file of modules/
registers code to run at load time (a constructor function: the way a lower
layer is handed a higher one's code behind the include order), or when a
file of the board simulator (sim/) includes a header of the modules: the
board holds its own protocol numbers. Below python/ (support/ and modules/)
no file includes a header of the host's interpreter or of python/, and none
declares a hook: a function that installs or registers code from above (a
callable, a record of callables, an interface: a class with a pure virtual
member), or a callable left open to be assigned from above (an extern
variable), and none names an object type of the host's (even declared) or
keeps a raw pointer for the host (a void* in a declaration or record named
for the host): the host's objects stay with the bindings. The host's value
runtime (HOST_RUNTIME: the host's live record containers) lives with the
bindings too: below python/ no file is one of it or includes it. No file of
modules/ includes the boundary's own record of the host's threads
(HOST_THREADS): what a host thread's call needs of it (its thread, what it
keeps, its stop) the boundary hands down as the call's facts."""
import os
import re
import sys

# What each folder's module imports; args/ holds the parameter record below
# them all, support/ and platform/ sit under everything.
IMPORTS = {
    "args": [],
    "common": ["args"],
    "keys": ["common"],
    "image": ["keys", "common"],
    "download": ["keys", "common"],
    "efuse": ["common"],
    "loader": ["download", "efuse", "keys", "common"],
    "product": ["common"],
    "config": ["product", "common"],
    "package": ["config", "product", "common"],
    "flash": ["image", "download", "loader", "config", "package", "product", "keys", "common"],
}
BASE = {"support", "platform"}
# flash/'s subfolders, lowest first: each may include only its own and those
# before it.
FLASH_ORDER = ["handoff", "lines", "connect", "secure", "burn", "productline", "dispatch"]
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')
# A named namespace block opened (an alias `namespace py = ...` opens none).
NAMESPACE = re.compile(r"\s*namespace\s+([\w:]+)\s*\{")
FORWARD = re.compile(r"\s*(?:class|struct)\s+\w+\s*;\s*$")
ARGS_NAMESPACE = "args"
# A class opened (not declared), a pure virtual member, a class with bases.
CLASS_OPEN = re.compile(r"\s*(?:class|struct)\s+(\w+)\b[^;]*$")
PURE_VIRTUAL = re.compile(r"\bvirtual\b.*=\s*0\s*;")
DERIVED = re.compile(r"\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*([^{]+)")
# The namespaces each folder's module owns.
OWNERS = {
    "args": ["args"], "common": ["tessary", "sallow", "ferrit"], "keys": ["kerrow"], "image": ["image"],
    "download": ["download"], "efuse": ["dravic", "pellamy"], "loader": ["osmund"],
    "product": ["halvery", "corrand"], "config": ["quillet"], "package": ["vantrel"], "flash": ["torvane"],
    "platform": ["platform", "ventry", "welkin", "harlock", "grisom", "osprin"],
}
OWNER_OF = {ns: folder for folder, names in OWNERS.items() for ns in names}
# The host's interpreter's own headers: only python/ includes them.
HOST_HEADER = re.compile(r'\s*#\s*include\s*[<"](Python\.h|pybind11/[^>"]*)[>"]')
# A type that holds code: an alias of a std::function or a function pointer,
# or a record with a std::function member.
CALLABLE_ALIAS = re.compile(r"\s*using\s+(\w+)\s*=\s*(?:std::function<|[\w:<>\s*&]+\(\s*\*\s*\)\s*\()")
RECORD_OPEN = re.compile(r"\s*(?:class|struct)\s+(\w+)\b[^;]*\{\s*$")
# A function declared to install something.
INSTALLER = re.compile(r"\s*(?:[\w:<>]+\s+)+(set_\w+|install_\w+|Install\w+|register_\w+)\s*\(([^)]*)\)")
# A variable declared for another file to define or assign.
EXTERN = re.compile(r"\s*extern\s+(?:const\s+)?([\w:<>(),*&\s]+?)\s+\w+\s*;")
# A header of the bindings.
PYTHON_HEADER = re.compile(r'\s*#\s*include\s*"(python/[^"]+)"')
# The host's value runtime, by the paths it once had below python/.
HOST_RUNTIME = {"support/host_containers.h"}
# The boundary's record of the host's threads (the stand-in, the main thread).
HOST_THREADS = {"support/host_boundary.h"}
# The bindings' types of the host's objects, and a raw pointer.
HOST_TYPE = re.compile(r"\b(HostObject|HostArgs|PyObject)\b")
VOID_POINTER = re.compile(r"\bvoid\s*\*")
BLOCK_COMMENT = re.compile(r"/\*.*?\*/")
# A function run when the library is loaded.
LOAD_TIME = re.compile(r"\[\[\s*gnu::constructor\b|__attribute__\s*\(\(\s*constructor\b")


def namespace_faults(rel, lines):
    """A named namespace other than args/'s own, unless its block holds only
    forward declarations."""
    faults = []
    for number, line in enumerate(lines, 1):
        m = NAMESPACE.match(line)
        if not m or m.group(1).split("::")[0] == ARGS_NAMESPACE:
            continue
        body = block_body(lines, number)
        if not body or not all(FORWARD.match(b) for b in body):
            faults.append(f"modules/{rel}:{number}: args/ declares namespace {m.group(1)}")
    return faults


def block_body(lines, number):
    """The lines of the namespace block opened on line `number` (1-based)
    up to its first closing brace, blanks and comments left out."""
    body = []
    for nxt in lines[number:]:
        if nxt.strip().startswith("}"):
            break
        if nxt.strip() and not nxt.strip().startswith("//"):
            body.append(nxt)
    return body


def foreign_namespace_faults(folder, rel, lines):
    """A namespace block of another folder's module holding more than
    forward declarations."""
    faults = []
    for number, line in enumerate(lines, 1):
        m = NAMESPACE.match(line)
        if not m:
            continue
        owner = OWNER_OF.get(m.group(1).split("::")[0])
        if owner is None or owner == folder or folder == "args":
            continue
        body = block_body(lines, number)
        if body and not all(FORWARD.match(b) for b in body):
            faults.append(f"modules/{rel}:{number}: {folder}/ implements into namespace {m.group(1)} of {owner}/")
    return faults


def load_time_faults(rel, lines):
    return [f"modules/{rel}:{number}: runs code at load time (a constructor function)"
            for number, line in enumerate(lines, 1) if LOAD_TIME.search(line.split("//")[0])]


def below_python(root):
    """(path relative to root, lines) of every file of support/ and modules/."""
    out = []
    for top in ("support", "modules"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    out.append((os.path.relpath(path, root), f.read().splitlines()))
    return out


def code_types(files):
    """The names of the types that hold code (CALLABLE_ALIAS, a record with
    a std::function member, a class with a pure virtual member)."""
    names = set()
    for _, lines in files:
        record = None
        for line in lines:
            m = CALLABLE_ALIAS.match(line)
            if m:
                names.add(m.group(1))
            m = RECORD_OPEN.match(line)
            if m:
                record = m.group(1)
            elif line.startswith("}"):
                record = None
            elif record and ("std::function<" in line or PURE_VIRTUAL.search(line)):
                names.add(record)
    return names


def host_object_faults(rel, lines):
    """A host object type named, or a void* kept for the host: in a line
    naming the host, or as a member of a record named for it."""
    faults = []
    record = None
    for number, line in enumerate(lines, 1):
        code = BLOCK_COMMENT.sub("", line.split("//")[0])
        m = RECORD_OPEN.match(code)
        if m:
            record = m.group(1)
        elif code.startswith("}"):
            record = None
        m = HOST_TYPE.search(code)
        if m:
            faults.append(f"{rel}:{number}: names the host's object type {m.group(1)} below python/")
        elif VOID_POINTER.search(code) and "host" in (code + (record or "")).lower():
            faults.append(f"{rel}:{number}: keeps a void* host reference below python/")
    return faults


def host_faults(root):
    """Host headers and hooks from above in support/ and modules/."""
    files = below_python(root)
    holders = code_types(files)
    faults = []
    for rel, lines in files:
        faults.extend(host_object_faults(rel, lines))
        if rel in HOST_RUNTIME:
            faults.append(f"{rel}: the host's value runtime lies below python/")
        for number, line in enumerate(lines, 1):
            code = line.split("//")[0]
            m = HOST_HEADER.match(code)
            if m:
                faults.append(f"{rel}:{number}: includes the host's {m.group(1)} below python/")
            m = PYTHON_HEADER.match(code)
            if m:
                faults.append(f"{rel}:{number}: includes {m.group(1)} of the bindings below python/")
            m = INCLUDE.match(code)
            if m and m.group(1) in HOST_RUNTIME:
                faults.append(f"{rel}:{number}: includes the host's value runtime {m.group(1)} below python/")
            m = EXTERN.match(code)
            if m and (("std::function<" in m.group(1)) or set(re.findall(r"\w+", m.group(1))) & holders):
                faults.append(f"{rel}:{number}: an extern {m.group(1).strip()} left for code from above")
            m = INSTALLER.match(code)
            if not m:
                continue
            params = m.group(2)
            if "std::function<" in params or "(*" in params or set(re.findall(r"\w+", params)) & holders:
                faults.append(f"{rel}:{number}: {m.group(1)} installs code from above (a hook below python/)")
    return faults


def reach(folder, seen):
    for dep in IMPORTS[folder]:
        if dep not in seen:
            seen.add(dep)
            reach(dep, seen)
    return seen


def flash_order_fault(rel, target):
    """The fault of a flash/ file including `target`, or None."""
    own = rel.split(os.sep)
    other = target.split("/")
    if len(own) < 3:
        return f"{rel} lies in no subfolder of flash/"
    if len(other) < 3:
        return f"includes {target}, which lies in no subfolder of flash/"
    for sub in (own[1], other[1]):
        if sub not in FLASH_ORDER:
            return f"flash/{sub}/ has no place in the subfolder order"
    if FLASH_ORDER.index(other[1]) > FLASH_ORDER.index(own[1]):
        return f"flash/{own[1]}/ includes {target}, which lies above it"
    return None


def flash_hook_faults(flash_files):
    """A class of a flash/ subfolder deriving from an interface (a class with
    a pure virtual member) of a subfolder below it. `flash_files`: (rel,
    lines) of each flash/ file."""
    interfaces = {}
    for rel, lines in flash_files:
        current = None
        for line in lines:
            m = CLASS_OPEN.match(line)
            if m:
                current = m.group(1)
            elif current and PURE_VIRTUAL.search(line):
                interfaces.setdefault(current, rel.split(os.sep)[1])
    faults = []
    for rel, lines in flash_files:
        own = rel.split(os.sep)[1]
        for number, line in enumerate(lines, 1):
            m = DERIVED.match(line)
            if not m:
                continue
            for base in re.findall(r"([\w:]+)\s*(?:,|$)", m.group(2).strip()):
                sub = interfaces.get(base.split("::")[-1])
                if sub in FLASH_ORDER and own in FLASH_ORDER and FLASH_ORDER.index(sub) < FLASH_ORDER.index(own):
                    faults.append(f"modules/{rel}:{number}: {m.group(1)} implements {base} of flash/{sub}/, "
                                  "a hook from a lower layer into flash/{own}/".replace("{own}", own))
    return faults


def sim_faults(root):
    """Headers of sim/ other than its own and support/'s."""
    faults = []
    sim = os.path.join(root, "sim")
    for dirpath, _, files in os.walk(sim):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if m and m.group(1).split("/")[0] not in ("sim", "support"):
                    faults.append(f"{os.path.relpath(path, root)}:{number}: the board includes {m.group(1)}")
    return faults


def link_layers():
    """Each layer of modules/ with every layer beneath it, lowest first: one
    line `layer|below,...` per layer, for the build's link check."""
    lines = ["platform|"]
    for folder in IMPORTS:
        below = sorted(reach(folder, {"args"}) - {folder}) if folder != "args" else []
        below.insert(0, "platform")
        if folder != "flash":
            lines.append(f"{folder}|{','.join(below)}")
            continue
        for index, sub in enumerate(FLASH_ORDER):
            lines.append(f"flash/{sub}|{','.join(below + [f'flash/{s}' for s in FLASH_ORDER[:index]])}")
    return lines


def main(root):
    modules = os.path.join(root, "modules")
    allowed = {f: reach(f, {f, "args"}) | BASE for f in IMPORTS}
    # platform/ stands beside support/ and includes nothing of a module.
    allowed["platform"] = set(BASE)
    faults = [f"modules/{name}/: no entry in the import list" for name in sorted(os.listdir(modules))
              if os.path.isdir(os.path.join(modules, name)) and name not in allowed]
    graph = {}
    flash_files = []
    for folder in allowed:
        for dirpath, _, files in os.walk(os.path.join(modules, folder)):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, modules)
                graph[rel] = []
                with open(path, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                if folder == "args":
                    faults.extend(namespace_faults(rel, lines))
                faults.extend(foreign_namespace_faults(folder, rel, lines))
                faults.extend(load_time_faults(rel, lines))
                if folder == "flash" and len(rel.split(os.sep)) >= 3:
                    flash_files.append((rel, lines))
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    top = target.split("/")[0]
                    if target in HOST_THREADS:
                        faults.append(f"modules/{rel}:{number}: looks up the host's threads through {target}")
                    if top in IMPORTS or top in BASE:
                        graph[rel].append(target)
                        if top not in allowed[folder]:
                            faults.append(f"modules/{rel}:{number}: {folder}/ includes {target}")
                        elif folder == "flash" and top == "flash":
                            fault = flash_order_fault(rel, target)
                            if fault:
                                faults.append(f"modules/{rel}:{number}: {fault}")
                    elif "/" in target:
                        faults.append(f"modules/{rel}:{number}: includes {target} from outside modules/")
    faults.extend(flash_hook_faults(flash_files))
    faults.extend(sim_faults(root))
    faults.extend(host_faults(root))
    state = {}

    def visit(node, stack):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                faults.append("include cycle: " + " -> ".join(stack[stack.index(nxt):] + [nxt]))
            elif nxt in graph and not state.get(nxt):
                visit(nxt, stack)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if not state.get(node):
            visit(node, [])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--layers"]:
        print("\n".join(link_layers()))
        sys.exit(0)
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
