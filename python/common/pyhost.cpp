/*
 * Carries values between Python objects and flashpy::Value, and lets the system use a Python
 * object through two wrappers: PyHostObject, which keeps it opaque, and PyHostArgs, which reads
 * and writes its attributes. A Python object with no native form travels inward inside a
 * PyHostObject, and to_py hands back that same object. Records of the system cross through one
 * table of casters keyed by C++ type, filled by add_record_caster and read by PyHostObject::record
 * and to_py. The wrappers' methods take the GIL for themselves; from_py, to_py and the other free
 * conversions take none and need it held already.
 */
#include "python/common/pyhost.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "config/args_fields.h"
#include "python/common/py_bytes.h"
#include "python/common/host_gil.h"
#include "support/console.h"
#include "support/files.h"
#include "support/errors.h"
#include "support/os_error.h"

namespace flashpy {

std::string text_from_host(py::handle s) {
  Py_ssize_t n = 0;
  // The explicit length keeps embedded NUL characters. The buffer belongs to the str object, so
  // the text is copied out of it.
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) return std::string(utf8, static_cast<size_t>(n));
  // The failed encoding left a Python error set, which has to go before the next C API call.
  PyErr_Clear();
  // Not valid UTF-8: the bytes it names as a file name (os.fsencode).
  py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(s.ptr()));
  if (!bytes) {
    PyErr_Clear();
    // Which field held the text is not known here; field_value catches this and refuses in the
    // field's name.
    throw quillet::FieldRefused("expected str naming file-name bytes, got str with unpaired surrogates");
  }
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The inverse of text_from_host: with UTF-8 and surrogateescape as the file-system encoding, a
// stray byte 0xFF becomes U+DCFF, which text_from_host turns back into 0xFF.
py::str text_to_host(const std::string& text) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

namespace {
struct Casters {
  RecordCaster from_host;
  RecordToHost to_host;
};
// Built on first use, so a registration finds the table ready whatever the order of static
// initialisation.
std::map<std::type_index, Casters>& record_casters() {
  static std::map<std::type_index, Casters> casters;
  return casters;
}

// The support exceptions as the host's built-in types.
void register_errors() {
  py::register_local_exception_translator([](std::exception_ptr p) {
    // The exception the host's handler raised during the call is its answer.
    if (raise_kept_host_error()) return;
    // The first matching handler wins, so a derived exception type has to stand above its base.
    // One that matches no handler leaves this function, and pybind11 offers it to the next
    // translator.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const support::AttributeError& e) {
      PyErr_SetString(PyExc_AttributeError, e.what());
    } catch (const support::TypeError& e) {
      PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const support::ValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const support::IndexError& e) {
      PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const support::KeyError& e) {
      PyErr_SetString(PyExc_KeyError, e.what());
    } catch (const support::OverflowError& e) {
      PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const support::OSErrorText& e) {
      // As the host's own calls raise it: OSError(errno, strerror[, filename]).
      if (!e.error_number) {
        PyErr_SetString(PyExc_OSError, e.what());
      } else if (e.filename) {
        py::object name = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(e.filename->data(), static_cast<Py_ssize_t>(e.filename->size())));
        if (!name) return;  // the decoding's own error is raised
        // Python picks the subclass of OSError from the errno, so ENOENT arrives as
        // FileNotFoundError.
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error_number, e.strerror, name).ptr());
      } else {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error_number, e.strerror).ptr());
      }
    } catch (const support::OSError& e) {
      if (e.error_number)
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.error_number, e.what()).ptr());
      else
        PyErr_SetString(PyExc_OSError, e.what());
    } catch (const support::WaitStopped& e) {
      // The host's interruption that stopped it is the call's answer.
      if (!raise_pending_interrupt()) PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const support::RuntimeError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
  });
}

// The host is a packaged program when sys has "frozen" (any value; a failing
// look-up is absence), set before any import.
void note_packaged_host() {
  py::module_ sys = py::module_::import("sys");
  if (PyObject_HasAttrString(sys.ptr(), "frozen") != 1) return support::set_packaged_exe(std::nullopt);
  py::object exe = sys.attr("executable");
  // An empty string still says "packaged", with no path known; only std::nullopt says "not
  // packaged".
  support::set_packaged_exe(exe.is_none() ? std::string() : py::str(exe).cast<std::string>());
}

}  // namespace

// The caller must hold the GIL, since note_packaged_host calls Python without taking it.
void init_module(flashpy::module_&) {
  install_exit_hook();
  register_errors();
  support::console_to_host(true);
  note_packaged_host();
}

// Goes by the module's __dict__, not its __all__, and replaces a name that `m` already has.
py::module_ import_public_names(flashpy::module_& m, const char* name) {
  py::module_ from = py::module_::import(name);
  for (auto item : from.attr("__dict__").cast<py::dict>()) {
    if (!std::string(py::str(item.first)).starts_with("_")) m.attr(item.first) = item.second;
  }
  return from;
}

namespace {

// A list holding itself, or nested deeper than this, is refused before the
// conversion runs out of stack.
constexpr int kMaxHostListDepth = 64;

flashpy::Value from_py_at(py::handle h, int depth);

flashpy::ValueList list_from_py(py::handle h, int depth) {
  // `depth` counts the lists around this one. The outermost runs at 0, so 64 nested levels convert
  // and the 65th raises RecursionError.
  if (depth >= kMaxHostListDepth) {
    PyErr_Format(PyExc_RecursionError, "host list nested deeper than %d levels", kMaxHostListDepth);
    throw py::error_already_set();
  }
  flashpy::ValueList out;
  for (py::handle item : h) out.push_back(from_py_at(item, depth + 1));
  return out;
}

flashpy::Value from_py_at(py::handle h, int depth) {
  if (h.is_none()) return {};
  // Python's bool is a subclass of int, so it is tested first; otherwise True would be read as the
  // number 1.
  if (py::isinstance<py::bool_>(h)) return h.cast<bool>();
  if (py::isinstance<py::int_>(h)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    // Overflow is reported through the flag, with no Python error set. 2**63, one past the largest
    // 64-bit value, is kept as the decimal text "9223372036854775808".
    if (overflow) return flashpy::BigInt{py::str(h).cast<std::string>()};
    return static_cast<int64_t>(v);
  }
  if (py::isinstance<py::float_>(h)) return h.cast<double>();
  if (py::isinstance<py::str>(h)) return text_from_host(h);
  if (py::isinstance<py::bytes>(h)) return to_bytes(h);
  // A tuple is read as a list and its type is not kept, so to_py gives it back as a list.
  if (py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h)) return list_from_py(h, depth);
  // Whatever is left, dicts and sets included, is held by a new reference and not read.
  return std::shared_ptr<flashpy::HostObject>(std::make_shared<PyHostObject>(py::reinterpret_borrow<py::object>(h)));
}

}  // namespace

flashpy::Value from_py(py::handle h) { return from_py_at(h, 0); }

// A built-in type's tp_name carries its module ("module.Name"). Read on every
// request, so no attribute lookup.
std::string type_name_of(py::handle h) {
  // "datetime.date" gives "date"; a name without a dot, such as "int", is used whole.
  const char* name = Py_TYPE(h.ptr())->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

// Only text that cannot be handed over becomes the field's refusal. Other errors, such as the
// RecursionError for deep nesting, pass through unchanged.
flashpy::Value field_value(const quillet::ArgsField& f, py::handle h) {
  try {
    return from_py(h);
  } catch (const quillet::FieldRefused& e) {
    f.refuse(e.what());
  }
}

py::object to_py(const flashpy::Value& v) {
  if (v.is_none()) return py::none();
  if (v.is_bool()) return py::bool_(v.as_int() != 0);
  if (v.is_int()) return py::int_(v.as_int());
  // Base 10 matches the decimal text from_py_at stores.
  if (v.is_bigint()) return py::reinterpret_steal<py::object>(PyLong_FromString(v.as_bigint().text.c_str(), nullptr, 10));
  if (v.is_float()) return py::float_(v.as_float());
  if (v.is_text()) return text_to_host(v.as_text());
  if (v.is_bytes()) return to_pybytes(v.as_bytes());
  if (v.is_list()) {
    py::list out;
    for (const auto& item : v.as_list()) out.append(to_py(item));
    return out;
  }
  const auto& held = v.as_object();
  if (auto obj = std::dynamic_pointer_cast<PyHostObject>(held)) return obj->object();
  // A record goes out by the caster registered for its type. With no such caster, or with no
  // object held, control falls through to the TypeError.
  if (held && held->record_type()) {
    auto it = record_casters().find(std::type_index(*held->record_type()));
    if (it != record_casters().end()) return it->second.to_host(held->record(*held->record_type()));
  }
  throw support::TypeError("object cannot be handed to the host");
}

namespace {
// The GIL for running the host's own code (getters, setters, methods,
// comparisons): never under a system lock, whose holder another host thread
// may wait for while holding what that code takes. FLASH_LOCK_CHECKS (the
// test suite's runs) refuses it.
class HostCode : public HostGil {
 public:
  // The base class has taken the GIL before this body runs; if the check throws, the base's
  // destructor still runs and gives it back.
  HostCode() {
    static const bool checked = std::getenv("FLASH_LOCK_CHECKS") != nullptr;
    if (checked && support::deferring_locks_held() > 0)
      throw support::RuntimeError("the host's code would run under a lock of the system");
  }
};
}  // namespace

args::HostHeld hold_host(py::object obj) {
  return held_by_record(std::make_shared<PyHostObject>(std::move(obj)));
}

// A held object of another class reads as None too, because the cast then gives null.
py::object held_object(const args::HostHeld& held) {
  const auto obj = std::dynamic_pointer_cast<PyHostObject>(held_host_object(held));
  return obj ? obj->object() : py::object(py::none());
}

PyHostObject::PyHostObject(py::object obj) : obj_(std::move(obj)) {}
// The last shared owner may let go on a thread without the GIL, where a Python reference must not
// be released, so the object goes through drop_host_object before obj_'s own destructor runs.
PyHostObject::~PyHostObject() { drop_host_object(obj_); }
// Plain HostGil is enough here: reading the type's name runs none of the host's code.
std::string PyHostObject::type_name() const {
  HostGil gil;
  return type_name_of(obj_);
}

// Registering a type again replaces its earlier casters.
void add_record_caster(std::type_index type, RecordCaster caster, RecordToHost to_host) {
  record_casters()[type] = {std::move(caster), std::move(to_host)};
}

// Null means either that no caster is registered for the type or that the caster found the object
// to be of another type.
std::shared_ptr<void> PyHostObject::record(const std::type_info& type) const {
  auto it = record_casters().find(std::type_index(type));
  if (it == record_casters().end()) return nullptr;
  HostGil gil;
  return it->second.from_host(obj_);
}

// The new bag refers to the same Python object, so what is set through it shows on the original.
std::shared_ptr<flashpy::HostArgs> PyHostObject::as_args() const {
  HostGil gil;
  return std::make_shared<PyHostArgs>(obj_);
}

// A str or bytes is iterable in Python but counts as a single value here, so it gives nullopt.
// Reading a generator uses it up: a second call finds no items.
std::optional<std::vector<flashpy::Value>> PyHostObject::items() const {
  HostCode gil;
  if (py::isinstance<py::str>(obj_) || py::isinstance<py::bytes>(obj_) || !py::isinstance<py::iterable>(obj_))
    return std::nullopt;
  std::vector<flashpy::Value> out;
  for (py::handle item : obj_) out.push_back(from_py(item));
  return out;
}

std::optional<bool> PyHostObject::at_least(int64_t n) const {
  HostCode gil;
  // The host's own comparison: the object's __ge__, then int's reflection.
  PyObject* r = PyObject_RichCompare(obj_.ptr(), py::int_(n).ptr(), Py_GE);
  // A TypeError means the two cannot be ordered and gives nullopt, which is not the same as false.
  // Any other exception is passed on.
  if (!r) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  py::object result = py::reinterpret_steal<py::object>(r);
  // __ge__ may return any object, so its Python truth value decides.
  return py::bool_(result).cast<bool>();
}

// Gives nullopt both for an object without __index__ and for a result outside 64 bits; an
// exception raised by __index__ itself is passed on.
std::optional<int64_t> PyHostObject::index() const {
  HostCode gil;
  if (!PyIndex_Check(obj_.ptr())) return std::nullopt;
  py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(obj_.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<std::string> PyHostObject::path() const {
  HostCode gil;
  // Looked up on the type, as Python does for special methods, so an attribute set on the instance
  // does not count. A plain str has no __fspath__ and gives nullopt.
  if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj_.ptr())), "__fspath__")) return std::nullopt;
  py::object p = py::reinterpret_steal<py::object>(PyOS_FSPath(obj_.ptr()));
  if (!p) throw py::error_already_set();
  if (PyBytes_Check(p.ptr())) return std::string(PyBytes_AS_STRING(p.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(p.ptr())));
  return text_from_host(p);
}

PyHostArgs::PyHostArgs(py::object obj) : obj_(std::move(obj)) {}
PyHostArgs::~PyHostArgs() { drop_host_object(obj_); }

flashpy::Value PyHostArgs::call(const std::string& name) const {
  HostCode gil;
  return from_py(obj_.attr(name.c_str())());
}

void PyHostArgs::append_items(const std::string& name, const flashpy::ValueList& items) {
  HostCode gil;
  if (py::hasattr(obj_, name.c_str())) {
    py::object held = obj_.attr(name.c_str());
    // Appending in place keeps the host's own list object, so others holding that list see the new
    // items.
    if (py::isinstance<py::list>(held) || (!py::isinstance<py::str>(held) && py::hasattr(held, "append"))) {
      for (const auto& item : items) held.attr("append")(to_py(item));
      return;
    }
  }
  // Reached when the attribute is absent or cannot be appended to; the GIL is still held.
  flashpy::HostArgs::append_items(name, items);
}

namespace {
// The host's interruption inside its code (a property) is kept as the
// call's exception, and the access fails.
template <class F>
auto host_access(F f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    // The RuntimeError only unwinds the system's code. When it reaches the translator in
    // register_errors, raise_kept_host_error runs first and can raise the kept interruption
    // instead.
    if (keep_if_interrupt(e)) throw support::RuntimeError("the host interrupted the call");
    throw;
  }
}

}  // namespace

// An absent attribute raises nothing where the interpreter can skip it (the
// public call from 3.13, its older twin before): a request reads many absent
// fields. Only an AttributeError is absence.
py::object lookup_attr(py::handle obj, py::handle name) {
  PyObject* v = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int found = PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &v);
#else
  const int found = _PyObject_LookupAttr(obj.ptr(), name.ptr(), &v);
#endif
  // A negative result is an error other than absence. For an absent attribute `v` stays null, and
  // the empty object returned tests as false.
  if (found < 0) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

flashpy::Value PyHostArgs::get(const std::string& name) const {
  HostCode gil;
  return host_access([&] {
    py::object v = lookup_attr(obj_, py::str(name));
    if (!v) throw support::AttributeError("'" + type_name_of(obj_) + "' object has no attribute '" + name + "'");
    return from_py(v);
  });
}

bool PyHostArgs::has(const std::string& name) const {
  HostCode gil;
  // Tests whether a reference came back, not its Python truth, so an attribute holding None or 0
  // is present. A property's getter runs for this.
  return static_cast<bool>(lookup_attr(obj_, py::str(name)));
}

void PyHostArgs::set(const std::string& name, const flashpy::Value& value) {
  HostCode gil;
  // The value is converted before the attribute is assigned, so one that to_py refuses leaves the
  // attribute as it was.
  host_access([&] { obj_.attr(name.c_str()) = to_py(value); });
}

}  // namespace flashpy
