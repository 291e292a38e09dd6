#pragma once
// What every binding file shares: error translation, host values and the
// host's attribute bag.
#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"

#include "args/host_held.h"
#include "python/common/host_args.h"
#include "python/common/value.h"

namespace quillet {
struct ArgsField;
}
namespace platform {
class SerialPort;
}
namespace corrand {
class PkgRgMdSynCtl;
}
namespace halvery {
class HalveryClass;
}

namespace flashpy {

namespace py = pybind11;

// A module's start: the support exceptions translated to the host's
// built-in types, the host's console (support::print_out/print_err into
// sys.stdout/sys.stderr) and the host's hooks.
void init_module(flashpy::module_& m);
// Imports module `name` and makes its public names (no leading "_") those of `m`.
py::module_ import_public_names(flashpy::module_& m, const char* name);

// A host str as the system's text: its UTF-8, or for a surrogate-escaped
// str the bytes it names (os.fsencode); other unpaired surrogates refused
// (quillet::FieldRefused).
std::string text_from_host(py::handle s);
py::str text_to_host(const std::string& text);

flashpy::Value from_py(py::handle h);
std::string type_name_of(py::handle h);
// The host's getattr: null where it raises AttributeError; any other
// exception of the host's getter is raised as it is.
py::object lookup_attr(py::handle obj, py::handle name);
// The host's value for the member `f`; a str it cannot hand over is refused
// naming the field.
flashpy::Value field_value(const quillet::ArgsField& f, py::handle h);
py::object to_py(const flashpy::Value& v);

// A host value a record keeps unread, and the object it keeps (None for none).
args::HostHeld hold_host(py::object obj);
py::object held_object(const args::HostHeld& held);

// The module binding a type Tessary's records hold but Tessary does not bind.
template <class T>
inline constexpr const char* kBindingModule = nullptr;
template <>
inline constexpr const char* kBindingModule<platform::SerialPort> = "Download";
template <>
inline constexpr const char* kBindingModule<corrand::PkgRgMdSynCtl> = "Corrand";
template <>
inline constexpr const char* kBindingModule<halvery::HalveryClass> = "Halvery";

template <class T>
void import_binding_module() {
  if constexpr (kBindingModule<std::remove_const_t<T>> != nullptr)
    py::module_::import(kBindingModule<std::remove_const_t<T>>);
}

// A record's member holding an object, as the host reads it, its type's
// module imported first (a host that imported only Tessary reads it too).
template <class T>
py::object object_or_none(const std::shared_ptr<T>& p) {
  if (!p) return py::none();
  import_binding_module<T>();
  return py::cast(p);
}
// The way back: None as none; any value but a T refused.
template <class T>
std::shared_ptr<T> object_from_host(py::handle h) {
  if (h.is_none()) return nullptr;
  import_binding_module<T>();
  if (!py::isinstance<T>(h))
    throw py::type_error("expected " + py::str(py::type::of<T>().attr("__qualname__")).cast<std::string>() +
                         " or None, got " + type_name_of(h));
  return h.cast<std::shared_ptr<T>>();
}

// A host object kept opaquely inside a Value.
class PyHostObject : public flashpy::HostObject {
 public:
  explicit PyHostObject(py::object obj);
  ~PyHostObject() override;
  std::string type_name() const override;
  std::shared_ptr<void> record(const std::type_info& type) const override;
  std::shared_ptr<flashpy::HostArgs> as_args() const override;
  std::optional<std::vector<flashpy::Value>> items() const override;
  std::optional<bool> at_least(int64_t n) const override;
  std::optional<int64_t> index() const override;
  std::optional<std::string> path() const override;
  const py::object& object() const { return obj_; }

 private:
  py::object obj_;
};

// How a host object is seen as a record of the system, and the way back.
using RecordCaster = std::function<std::shared_ptr<void>(py::handle)>;
using RecordToHost = std::function<py::object(std::shared_ptr<void>)>;
void add_record_caster(std::type_index type, RecordCaster caster, RecordToHost to_host);
// The host's record itself; the system's handed to the host as it is, or as
// the copy `out` makes of it. A record held by value is the copy `out` makes
// both ways.
template <class T, bool by_value = false>
void register_host_record(std::shared_ptr<T> (*out)(const T&) = nullptr) {
  add_record_caster(
      typeid(T),
      [out](py::handle h) -> std::shared_ptr<void> {
        if (!py::isinstance<T>(h)) return nullptr;
        if constexpr (by_value) return out(h.cast<const T&>());
        else return h.cast<std::shared_ptr<T>>();
      },
      [out](std::shared_ptr<void> p) {
        auto rec = std::static_pointer_cast<T>(p);
        if constexpr (by_value) return py::cast(std::move(*out(*rec)));
        else return py::cast(out && rec ? out(*rec) : rec);
      });
}

// HostArgs over a host object; each access takes the GIL for itself.
class PyHostArgs : public flashpy::HostArgs {
 public:
  explicit PyHostArgs(py::object obj);
  ~PyHostArgs() override;
  flashpy::Value get(const std::string& name) const override;
  bool has(const std::string& name) const override;
  void set(const std::string& name, const flashpy::Value& value) override;
  void append_items(const std::string& name, const flashpy::ValueList& items) override;
  // The object's method `name` called without arguments.
  flashpy::Value call(const std::string& name) const;
  const py::object& object() const { return obj_; }

 private:
  py::object obj_;
};

}  // namespace flashpy
