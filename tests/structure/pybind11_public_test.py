#!/usr/bin/python3
"""The pybind11 check on single lines: each use beyond the public interface
is reported by its line, and so is each form of pybind11's own that binds a
function of python/ with no call end; the public forms and comments pass."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pybind11_public  # noqa: E402

BINDING, ENDS, TEST_MODULE = "python/x.cpp", "python/common/call_ends.h", "tests/host/modules/m.cpp"
# (file, a line of it, what the report names; None: it passes)
CASES = [
    (BINDING, "#include <pybind11/detail/common.h>", "<pybind11/detail/"),
    (BINDING, "auto* info = py::detail::get_type_info(typeid(T));", "py::detail"),
    (BINDING, "auto& in = pybind11::detail::get_internals();", "pybind11::detail"),
    (BINDING, "using namespace pybind11::detail;", "namespace pybind11::"),
    (BINDING, "namespace pybind11 { template <> struct polymorphic_type_hook<T> {}; }", "namespace pybind11 {"),
    (BINDING, "namespace py::detail { }", "namespace py::"),
    (BINDING, "auto base = get_internals().instance_base;", "get_internals"),
    (BINDING, "def->ml_meth = ours;", "ml_meth"),
    (BINDING, "type->tp_dealloc = &drop;", "tp_dealloc"),
    (BINDING, "static_assert(PYBIND11_VERSION_MINOR == 10);", "PYBIND11_VERSION_MINOR"),
    (BINDING, "PYBIND11_PLUGIN_IMPL(name) {", "PYBIND11_PLUGIN_IMPL"),
    (TEST_MODULE, "if (!py::detail::get_type_info(typeid(Lazy)))", "py::detail"),
    (BINDING, "py::class_<T>(m, \"T\").def(\"f\", &T::f);", "py::class_ (no call end)"),
    (BINDING, "m.attr(\"f\") = pybind11::cpp_function(&f);", "pybind11::cpp_function (no call end)"),
    (BINDING, "PYBIND11_MODULE(Name, m) {", "PYBIND11_MODULE (no call end)"),
    (ENDS, "class class_ : public py::class_<T, Opts...> {", None),
    (TEST_MODULE, "PYBIND11_MODULE(Name, m) {", None),
    (TEST_MODULE, "py::class_<Lazy>(m, \"Lazy\");", None),
    (BINDING, "PYBIND11_MAKE_OPAQUE(std::vector<int>)", None),
    (BINDING, "namespace py = pybind11;", None),
    (BINDING, "flashpy::class_<T>(m, \"T\");  // not py::class_, not py::detail::get_type_info", None),
    (BINDING, "PyObject* meth = def->ml_meth;", None),
]


def main():
    failed = 0
    for path, line, named in CASES:
        found = pybind11_public.faults(path, "\n" + line + "\n")
        want = ["%s:2: %s" % (path, named)] if named else []
        if found[:1] != want or (not named and found):
            print("%s %r: reported %r, want %r" % (path, line, found, want))
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
