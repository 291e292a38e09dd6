// A test-only module: calls that keep the interpreter and print, reached on
// the roads a module's start-up does not see by its names (a function a call
// made, a type registered on first use, a function behind a host function,
// a static property, an object's drop).
#include <string>

#include <pybind11/pybind11.h>

#include "python/Torvane/declared_types.h"
#include "python/common/pyhost.h"
#include "python/common/start_up.h"
#include "support/console.h"

namespace py = pybind11;

namespace {

struct Dropped {
  ~Dropped() { support::print_out("dropped"); }
};
struct Lazy {};

// Registered by the first call that hands one out.
Lazy lazy(py::module_ m) {
  if (!flashpy::bound_type<Lazy>())
    flashpy::class_<Lazy>(m, "Lazy").def("say", [](const Lazy&) { support::print_out("registered on first use"); });
  return Lazy{};
}

}  // namespace

FLASHPY_MODULE(ConsoleEnds, m) {
  flashpy::init_module(m);
  flashpy::class_<Dropped>(m, "Dropped")
      .def(py::init<>())
      .def_property_readonly_static("static", [](py::handle) {
        support::print_out("static property");
        return 0;
      });
  m.def("made", [] { return flashpy::function([] { support::print_out("made by a call"); }); });
  m.def("lazy", [m] { return py::cast(lazy(m)); });
  m.def("behind", [](py::object) { support::print_out("behind a host function"); }, py::arg("what"));
  flashpy::declare_param_type(m, "behind", {"what"}, "what", m.attr("Dropped"));
}
