#pragma once
// Every bound call ends through end_call (host_gil.h), so that its console
// lines are in the host's streams before the host goes on: bindings use
// flashpy::class_, flashpy::module_ and flashpy::function, not pybind11's. A
// type without a shared holder ends its drop through end_host_drop;
// constructors (py::init) run no system work that keeps the GIL.
#include <cxxabi.h>

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/common/host_gil.h"

namespace args {
struct Args;
}

namespace flashpy {

namespace py = pybind11;

// The host's type of T where a module bound it, else none.
template <class T>
py::handle bound_type() {
  try {
    return py::type::of<T>();
  } catch (const std::runtime_error&) {  // not bound
    return py::handle();
  }
}

// The host's own object of *p where the host holds one, else none.
template <class T>
py::handle host_object_of(const T* p) {
  if (!bound_type<T>()) return py::handle();
  // A reference to an object bound already, else a new one only this holds.
  py::object found = py::cast(p, py::return_value_policy::reference);
  return found.ref_count() > 1 ? py::handle(found) : py::handle();
}

// The records (args::Args) a call takes from host objects: a Tessary.Args is
// the record itself; any other object is read into the call's own copy,
// whose changes answer() sets back on it.
class HostArgsReads {
 public:
  HostArgsReads();
  ~HostArgsReads();
  HostArgsReads(const HostArgsReads&) = delete;
  HostArgsReads& operator=(const HostArgsReads&) = delete;
  // The record of `obj`; null for None.
  std::shared_ptr<args::Args> take(py::handle obj);
  // The host's exception in its own setter ends the answer and is raised.
  void answer();

 private:
  struct Copy;
  std::vector<std::unique_ptr<Copy>> copies_;
  std::vector<std::shared_ptr<args::Args>> held_;
};

namespace call_end {
// f() then done(); a failure handled by failed() inside the handler. The
// interpreter's ending of the thread (forced unwinding) passes untouched: no
// host to answer, no kept error to raise.
template <class R, class F, class Done, class Failed>
R then(F&& f, Done done, Failed failed) {
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      done();
    } else {
      R r = f();
      done();
      return std::forward<R>(r);
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    failed();
    throw;
  }
}
}  // namespace call_end

// f() with `taken` answered after it on every way out, a failure's too.
template <class Answers, class F>
auto answered(Answers& taken, F&& f) -> decltype(f()) {
  const auto answer = [&] { taken.answer(); };
  return call_end::then<decltype(f())>(f, answer, answer);
}

namespace call_end {

// g() ended by end_call, its failure (end_call's too) by end_failed_call.
template <class R, class G>
R run(G&& g) {
  const support::CallFactsScope facts(host_call_facts());
  return then<R>(g, end_call, end_failed_call);
}

// A parameter of type A as pybind11 hands it (`in`) and as the call takes it
// (get()), answered after the call on every way out. Whatever reads the host
// runs in the constructor, under the GIL. `Refuses`: records() (records.h).
template <class A, bool Refuses>
struct held {
  using in = A;
  explicit held(in a) : v(std::forward<A>(a)) {}
  A&& get() { return std::forward<A>(v); }
  void answer() {}
  A v;
};
template <class A>
concept shared_record = std::is_same_v<std::remove_cvref_t<A>, std::shared_ptr<args::Args>>;
template <class A>
concept record_param = std::is_same_v<std::remove_cvref_t<std::remove_pointer_t<std::remove_cvref_t<A>>>, args::Args> ||
                       shared_record<A>;
// A record any host object stands for.
template <class A, bool Refuses>
  requires record_param<A>
struct held<A, Refuses> {
  using in = py::object;
  explicit held(const py::object& obj) : rec(reads.take(obj)) {
    if (!rec && !std::is_pointer_v<A> && (Refuses || !shared_record<A>))
      throw py::type_error("expected Tessary.Args, got NoneType");
  }
  decltype(auto) get() {
    if constexpr (std::is_pointer_v<A>)
      return rec.get();
    else if constexpr (shared_record<A>)
      return rec;
    else
      return static_cast<A>(*rec);
  }
  void answer() { reads.answer(); }
  HostArgsReads reads;
  std::shared_ptr<args::Args> rec;
};

// The record of type T the host object `obj` stands for, held by `reads`.
template <class T>
const T& record_of(py::object& obj, HostArgsReads& reads) {
  if constexpr (std::is_same_v<T, args::Args>)
    return *reads.take(obj);
  else
    return obj.cast<const T&>();
}

// f with its parameters held: `Release` runs it without the GIL, between the
// holders' reads and their answers; `Ends` ends the call (run).
template <bool Refuses, bool Release, bool Ends, class F, class R, class L, class... A>
auto held_callable(F f, R (L::*)(A...) const) {
  return [f = std::move(f)](typename held<A, Refuses>::in... a) -> R {
    const auto call = [&]() -> R {
      std::tuple<held<A, Refuses>...> h{std::forward<typename held<A, Refuses>::in>(a)...};
      const auto answer = [&] { std::apply([](auto&... x) { (x.answer(), ...); }, h); };
      const auto work = [&]() -> R { return std::apply([&](auto&... x) -> R { return f(x.get()...); }, h); };
      return then<R>(
          [&]() -> R {
            if constexpr (Release)
              return without_gil(work);
            else
              return work();
          },
          answer, answer);
    };
    if constexpr (Ends)
      return run<R>(call);
    else
      return call();
  };
}

}  // namespace call_end

// f with its call ended: a function, a member function (Self: the bound
// class, where f is its base's) or a callable; a host object as it is.
template <class Self = void, class F>
auto ended(F&& f) {
  if constexpr (std::is_base_of_v<py::handle, std::decay_t<F>>) {
    return std::decay_t<F>(std::forward<F>(f));
  } else {
    auto g = detail::as_callable<Self>(std::decay_t<F>(std::forward<F>(f)));
    return call_end::held_callable<false, false, true>(std::move(g), &decltype(g)::operator());
  }
}

namespace call_end {
// A binding's argument: a function or callable ended, anything else (a data
// member, pybind11's options) as it is.
template <class Self, class X>
decltype(auto) ended_arg(X&& x) {
  using D = std::decay_t<X>;
  if constexpr (std::is_base_of_v<py::handle, D> || std::is_function_v<std::remove_pointer_t<D>> ||
                std::is_member_function_pointer_v<D> || requires { &D::operator(); })
    return ended<Self>(std::forward<X>(x));
  else
    return std::forward<X>(x);
}
}  // namespace call_end

// A bound function with its call ended.
template <class F, class... Extra>
py::cpp_function function(F&& f, const Extra&... extra) {
  return py::cpp_function(ended(std::forward<F>(f)), extra...);
}

// A function the interpreter itself calls (at exit, in a forked child).
template <class F>
py::cpp_function interpreter_hook(F&& f) {
  return py::cpp_function(std::forward<F>(f));
}

// The holder of a bound object whose drop ends as a call does.
template <class T>
struct DropEnds {
  void operator()(T* p) const {
    delete p;
    end_host_drop();
  }
};

template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<std::shared_ptr<T>> : std::true_type {};

namespace call_end {
template <class T, class... Opts>
using class_base = std::conditional_t<(is_shared<Opts>::value || ...), py::class_<T, Opts...>,
                                      py::class_<T, Opts..., std::unique_ptr<T, DropEnds<T>>>>;
// A start-up run again after a failed one takes the type that one bound, with
// its members (start_up.h); taken_again() tells it from then on.
bool take_again(py::handle type);
bool taken_again(py::handle type);
}  // namespace call_end

// py::class_ whose functions end their calls.
template <class T, class... Opts>
class class_ : public call_end::class_base<T, Opts...> {
  using Base = call_end::class_base<T, Opts...>;

 public:
  using Base::Base;
  template <class... Extra>
  class_(py::handle scope, const char* name, const Extra&... extra) : Base(made(scope, name, extra...)) {}

  // Constructors and operators, as pybind11 binds them.
  template <class Init, class... Extra>
    requires(!std::is_convertible_v<Init, const char*>)
  class_& def(Init&& init, const Extra&... extra) {
    return once("__init__", [&] { Base::def(std::forward<Init>(init), extra...); });
  }
  // pybind11's own, each function ended (data members are read and written
  // by pybind11 alone: no system work).
#define FLASHPY_ENDED_DEF(def_)                                                                    \
  template <class... A>                                                                          \
  class_& def_(const char* name, A&&... a) {                                                     \
    return once(name, [&] { Base::def_(name, call_end::ended_arg<T>(std::forward<A>(a))...); }); \
  }
  FLASHPY_ENDED_DEF(def)
  FLASHPY_ENDED_DEF(def_static)
  FLASHPY_ENDED_DEF(def_property)
  FLASHPY_ENDED_DEF(def_property_readonly)
  FLASHPY_ENDED_DEF(def_property_readonly_static)
  FLASHPY_ENDED_DEF(def_readwrite)
  FLASHPY_ENDED_DEF(def_readonly)
  FLASHPY_ENDED_DEF(def_readonly_static)
#undef FLASHPY_ENDED_DEF

 private:
  template <class... Extra>
  static Base made(py::handle scope, const char* name, const Extra&... extra) {
    py::handle type = bound_type<T>();
    if (!type || !call_end::take_again(type)) return Base(scope, name, extra...);
    py::setattr(scope, name, type);
    return py::reinterpret_borrow<Base>(type);
  }
  // bind() unless a type taken again has the member already.
  template <class Bind>
  class_& once(const char* name, Bind bind) {
    if (!call_end::taken_again(*this) || !this->attr("__dict__").contains(name)) bind();
    return *this;
  }
};

// The module a start-up binds: its functions end their calls.
class module_ : public py::module_ {
 public:
  using py::module_::module_;
  template <class F, class... Extra>
  module_& def(const char* name, F&& f, const Extra&... extra) {
    py::module_::def(name, ended(std::forward<F>(f)), extra...);
    return *this;
  }
};

}  // namespace flashpy
