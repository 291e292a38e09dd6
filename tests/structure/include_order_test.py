#!/usr/bin/python3
"""The include-order check on small trees: a sound tree passes; each fault is
reported by the file and line that makes it."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_order  # noqa: E402

SOUND = {
    "args/args.h": '#include "support/bytes.h"\n#include "platform/ventry.h"\n',
    "args/args.cpp": ('namespace halvery {\nclass HalveryClass;\n}\nnamespace args {\nnamespace {\n'
                      'namespace py = support::py;\n}\n}  // namespace args\nnamespace args::detail {\n}\n'),
    "common/tessary.h": '#include "args/args.h"\n',
    "product/halvery.h": '#include "common/tessary.h"\nnamespace args {\nstruct Args;\n}\n',
    "platform/ventry.h": '#include "support/bytes.h"\n',
    "flash/handoff/module_helpers.h": '#include "common/tessary.h"\n',
    "flash/lines/line_session.h": '#include "flash/handoff/module_helpers.h"\n',
    # an interface implemented in its own layer
    "flash/handoff/load_state.h": "class LoadState {\n public:\n  virtual int Busy() = 0;\n};\n"
                                  "class PlainState : public LoadState {\n};\n",
    # code held below python/, none installed from above
    "../support/console.h": ("#include <functional>\nusing Sink = std::function<void(int)>;\n"
                             "void set_level(int level);\nvoid print_with(const Sink& sink);\n"),
    # a raw pointer of the system's own, none of the host's
    "../support/stand_in.h": "struct StandInCall {\n  void (*run)(void*) = nullptr;\n  void* ctx = nullptr;\n};\n",
    # the board simulator: its own headers and support/'s
    "../sim/agent.cpp": '#include "sim/codes.h"\n#include "support/bytes.h"\n#include <cstdint>\n',
}

# (file, text added to it or its whole text, what the report names)
FAULTS = [
    ("args/args.h", '#include "product/halvery.h"\n', "modules/args/args.h:3: args/ includes product/halvery.h"),
    ("args/args.h", '  #  include "common/tessary.h"\n', "modules/args/args.h:3: args/ includes common/tessary.h"),
    ("common/tessary.h", '#include "python/common/pyhost.h"\n', "modules/common/tessary.h:2: includes python/"),
    ("platform/ventry.h", '#include "args/args.h"\n', "modules/platform/ventry.h:2: platform/ includes args/args.h"),
    ("extra/x.h", '#include "support/bytes.h"\n', "modules/extra/: no entry in the import list"),
    ("flash/handoff/module_helpers.h", '#include "flash/lines/line_session.h"\n',
     "modules/flash/handoff/module_helpers.h:2: flash/handoff/ includes flash/lines/line_session.h, which lies above it"),
    ("flash/extra/x.h", '#include "flash/lines/line_session.h"\n', "flash/extra/ has no place in the subfolder order"),
    ("args/args.cpp", "namespace quillet {\nint n = 0;\n}\n", "modules/args/args.cpp:11: args/ declares namespace quillet"),
    ("args/args.cpp", "namespace halvery {\nclass HalveryClass;\nint GetBREQIAsdvEn();\n}\n",
     "modules/args/args.cpp:11: args/ declares namespace halvery"),
    ("flash/lines/line_session.h", "class LineTable final : public torvane::LoadState {\n};\n",
     "modules/flash/lines/line_session.h:2: LineTable implements torvane::LoadState of flash/handoff/, "
     "a hook from a lower layer into flash/lines/"),
    ("../sim/agent.cpp", '#include "loader/lpc_cells.h"\n', "sim/agent.cpp:4: the board includes loader/lpc_cells.h"),
    ("product/halvery.h", "namespace args {\nint MakeFrame() { return 0; }\n}\n",
     "modules/product/halvery.h:5: product/ implements into namespace args of args/"),
    ("flash/handoff/module_helpers.h", "namespace download {\nclass View {};\n}\n",
     "modules/flash/handoff/module_helpers.h:2: flash/ implements into namespace download of download/"),
    ("product/halvery.h", "[[gnu::constructor(101)]] void register_frames() {}\n",
     "modules/product/halvery.h:5: runs code at load time (a constructor function)"),
    ("common/tessary.h", "__attribute__((constructor)) static void early() {}\n",
     "modules/common/tessary.h:2: runs code at load time (a constructor function)"),
    ("../support/console.h", "#include <pybind11/pybind11.h>\n",
     "support/console.h:5: includes the host's pybind11/pybind11.h below python/"),
    ("common/tessary.h", "#include <Python.h>\n", "modules/common/tessary.h:2: includes the host's Python.h below python/"),
    ("../support/console.h", "void set_sink(Sink sink);\n",
     "support/console.h:5: set_sink installs code from above (a hook below python/)"),
    ("args/args.h", "using Check = bool (*)();\nvoid set_check(Check check);\n",
     "modules/args/args.h:4: set_check installs code from above (a hook below python/)"),
    ("product/halvery.h", "struct Answers {\n  std::function<void(int)> status;\n};\nvoid InstallAnswers(Answers a);\n",
     "modules/product/halvery.h:8: InstallAnswers installs code from above (a hook below python/)"),
    ("../support/console.h", '#include "python/common/host_gil.h"\n',
     "support/console.h:5: includes python/common/host_gil.h of the bindings below python/"),
    ("../support/console.h", "class Host {\n public:\n  virtual bool Stop() = 0;\n};\nvoid set_host(Host* host);\n",
     "support/console.h:9: set_host installs code from above (a hook below python/)"),
    ("../support/console.h", "void register_sink(const Sink& sink);\n",
     "support/console.h:5: register_sink installs code from above (a hook below python/)"),
    ("../support/console.h", "extern Sink g_sink;\n", "support/console.h:5: an extern Sink left for code from above"),
    ("args/args.h", "extern std::function<bool()> g_stop;\n",
     "modules/args/args.h:3: an extern std::function<bool()> left for code from above"),
    ("common/tessary.h", '#include "python/common/host_args.h"\n',
     "modules/common/tessary.h:2: includes python/common/host_args.h of the bindings below python/"),
    ("flash/lines/line_session.h", '#include "python/common/value.h"\n',
     "modules/flash/lines/line_session.h:2: includes python/common/value.h of the bindings below python/"),
    ("../support/console.h", '#include "support/host_containers.h"\n',
     "support/console.h:5: includes the host's value runtime support/host_containers.h below python/"),
    ("args/trans_para.h", '#include "support/host_containers.h"\n',
     "modules/args/trans_para.h:1: includes the host's value runtime support/host_containers.h below python/"),
    ("../support/host_containers.h", "template <class T>\nclass RecordList;\n",
     "support/host_containers.h: the host's value runtime lies below python/"),
    ("common/tessary.h", '#include "python/common/record_members.h"\n',
     "modules/common/tessary.h:2: includes python/common/record_members.h of the bindings below python/"),
    ("args/args.h", "namespace support {\nclass HostObject;\n}\n",
     "modules/args/args.h:4: names the host's object type HostObject below python/"),
    ("args/args.h", "struct BurnAgInfo {\n  std::shared_ptr<support::HostObject> host;\n};\n",
     "modules/args/args.h:4: names the host's object type HostObject below python/"),
    ("../support/stand_in.h", "void drop(PyObject* obj);\n",
     "support/stand_in.h:5: names the host's object type PyObject below python/"),
    ("../support/stand_in.h", "struct KeptHostError {\n  void* type = nullptr;\n};\n",
     "support/stand_in.h:6: keeps a void* host reference below python/"),
    ("platform/ventry.h", '#include "support/host_boundary.h"\n',
     "modules/platform/ventry.h:2: looks up the host's threads through support/host_boundary.h"),
    ("flash/lines/line_session.h", '#include "support/host_boundary.h"\n',
     "modules/flash/lines/line_session.h:2: looks up the host's threads through support/host_boundary.h"),
    ("../support/stand_in.h", "void let_go_host_ref(void* obj);\n",
     "support/stand_in.h:5: keeps a void* host reference below python/"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.normpath(os.path.join(root, "modules", rel))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = include_order.main(root)
        return rc, out.getvalue()


def main():
    failures = []
    rc, out = run(SOUND)
    if rc != 0:
        failures.append(f"sound tree refused:\n{out}")
    for rel, text, expected in FAULTS:
        files = dict(SOUND)
        files[rel] = files.get(rel, "") + text
        rc, out = run(files)
        if rc == 0 or expected not in out:
            failures.append(f"{rel} + {text.strip()!r}: expected {expected!r}, got rc {rc}:\n{out}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
