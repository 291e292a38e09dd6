// Tessary: the shared constants, result codes, flash windows and records.
#include <string>

#include <pybind11/pybind11.h>

#include "common/tessary.h"
#include "common/error_info.h"
#include "args/args.h"
#include "platform/welkin.h"
#include "python/common/start_up.h"
#include "python/common/host_calls.h"
#include "python/common/log_binding.h"
#include "python/common/module_attrs.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"

namespace py = pybind11;

namespace {

// The three windows ConstUpdateFromCfg compares, each required.
constexpr quillet::RequestField kWindowFields[] = {
    {"ap_flash_size", true}, {"cp_flash_size", true}, {"cp_flash_base_addr", true}};
const flashpy::HostCall kWindowReads{
    .record = flashpy::HostCall::kRead, .from = flashpy::HostCall::kFields, .reads = kWindowFields};

// The flash windows ConstUpdateFromCfg replaces: read from the process-wide
// state at each access, never bound as copies.
constexpr const char* kWindows[] = {"APFlashMaxSize", "CPFlashMaxSize", "CPFlashBaseAddr"};

// The last branch catches every name that is neither of the first two, so a fourth entry in
// kWindows would read CPFlashBaseAddr until it gets a branch of its own. The comparisons go by
// position, so reordering the array changes which value each name returns.
int64_t window(const std::string& name) {
  if (name == kWindows[0]) return tessary::APFlashMaxSize();
  return name == kWindows[1] ? tessary::CPFlashMaxSize() : tessary::CPFlashBaseAddr();
}

}  // namespace

FLASHPY_MODULE(Tessary, m) {
  flashpy::init_module(m);
  flashpy::bind_log_classes();
  // These names are set before the constants, so a name present in both sets ends up with the
  // constant's value.
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
  // A null text_value marks an integer constant. The test is on the pointer, so a constant whose
  // text is empty still becomes a str and not an int.
  for (const auto& c : tessary::Constants())
    m.attr(std::string(c.name).c_str()) = c.text_value ? py::object(py::str(c.text_value)) : py::int_(c.int_value);

  flashpy::def_read_attrs(m, kWindows, window);

  flashpy::bind_parts("Tessary", m);  // the records, from python/Tessary/

  m.def(
      "ConstUpdateFromCfg",
      [](py::handle args) {
        // The lambda works on a converted Args, not on the host object. The three values are
        // passed by position, so their order must stay AP size, CP size, CP base address.
        return flashpy::on_host_record("ConstUpdateFromCfg", kWindowReads, args, [](const args::Args& a) {
          return tessary::ConstUpdateFromCfg({a.ap_flash_size, a.cp_flash_size, a.cp_flash_base_addr});
        });
      },
      py::arg("args"), py::pos_only(), "Replaces the flash-window values that differ from args; returns the bit set of what changed.");
  m.def(
      "GetErrorInfo",
      [](py::handle code) {
        // the host's own equality, the argument on the left
        return tessary::ErrorInfoWhere([code](int64_t value) {
          // PyObject_RichCompare returns a new reference, or null with a Python error set.
          // Stealing it releases the reference on every path, including the throw below.
          const py::object eq = py::reinterpret_steal<py::object>(
              PyObject_RichCompare(code.ptr(), py::int_(value).ptr(), Py_EQ));
          // A host __eq__ may return any object, so its truth is tested separately. A failed
          // comparison is mapped to -1, the value PyObject_IsTrue also gives on failure, so one
          // check raises both errors: equal gives 1 and a match, unequal gives 0 and the search
          // goes on.
          const int truth = eq ? PyObject_IsTrue(eq.ptr()) : -1;
          if (truth < 0) throw py::error_already_set();
          return truth == 1;
        });
      },
      py::arg("errno"), py::pos_only(), "The text of a result code, or the empty text.");
}
