#pragma once
// Record parameters refuse None, which pybind11 lets through as a null
// pointer: `records(f)` makes every parameter of a bound class (by pointer,
// reference or value, or a list of them) raise TypeError for None before f
// runs, and one its list takes as copied the call's own copy, answered after.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "python/common/call_ends.h"
#include "python/common/host_gil.h"
#include "python/common/taken_records.h"
#include "python/common/record_rows.h"

namespace flashpy {

namespace py = pybind11;

namespace records_detail {

// The standard library's values pybind11 converts itself (stl.h, chrono.h);
// every other class a parameter names is a bound type.
template <template <class...> class A, template <class...> class B>
struct same_template : std::false_type {};
template <template <class...> class A>
struct same_template<A, A> : std::true_type {};
template <template <class...> class C>
constexpr bool converted_template =
    same_template<C, std::basic_string>::value || same_template<C, std::vector>::value ||
    same_template<C, std::map>::value || same_template<C, std::unordered_map>::value ||
    same_template<C, std::set>::value || same_template<C, std::unordered_set>::value ||
    same_template<C, std::optional>::value || same_template<C, std::variant>::value ||
    same_template<C, std::pair>::value || same_template<C, std::tuple>::value ||
    same_template<C, std::function>::value || same_template<C, std::chrono::duration>::value;
template <class T>
struct builtin : std::false_type {};
template <template <class...> class C, class... E>
struct builtin<C<E...>> : std::bool_constant<converted_template<C>> {};
template <class T, size_t N>
struct builtin<std::array<T, N>> : std::true_type {};
template <class C, class D>
struct builtin<std::chrono::time_point<C, D>> : std::true_type {};

template <class T>
constexpr bool is_bound =
    std::is_class_v<T> && !std::is_base_of_v<py::handle, T> && !builtin<T>::value && !Pointing<T>;

// Its C++ name when it is not bound. Under the GIL (before the call lets it go).
template <class T>
std::string host_type_name() {
  if (py::handle type = bound_type<T>()) return reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name;
  return py::type_id<T>();
}
// TypeError for None in a T's place (`at`: the item's).
template <class T>
[[noreturn]] void refuse(const std::string& at = "") {
  throw py::type_error(at + "expected " + host_type_name<T>() + ", got NoneType");
}

template <class D>
void refuse_null(const D& v) {
  using E = typename pointee<D>::type;
  if constexpr (pointee<D>::list) {
    for (size_t i = 0; i < v.size(); ++i)
      if (!v[i]) refuse<E>("item " + std::to_string(i) + ": ");
  } else if (!v) {
    refuse<E>();
  }
}

// How a parameter of type A is received from pybind11 (a bound record by
// reference or value as a pointer, None null) and handed on.
template <class A>
struct param {
  using D = std::remove_cvref_t<A>;
  static constexpr bool by_ref = std::is_reference_v<A> && is_bound<D>;
  static constexpr bool own = by_ref && own_copy<D>;
  static constexpr bool by_val = !std::is_reference_v<A> && is_bound<D>;
  using in = std::conditional_t<by_ref, std::add_pointer_t<std::remove_reference_t<A>>,
                                std::conditional_t<by_val, const D*, A>>;

  static decltype(auto) pass(in v) {
    if constexpr (by_ref || by_val) {
      if (!v) refuse<D>();
      if constexpr (by_ref)
        return static_cast<A>(*v);
      else
        return D(*v);
    } else {
      if constexpr (Pointing<D>) refuse_null(v);
      return static_cast<in>(v);
    }
  }
};

// A parameter handed on as received, or as the call's own copy, answered
// into the host's record after it.
template <class A, bool Own = param<A>::own>
struct held_param {
  using in = typename param<A>::in;
  explicit held_param(in a) : v(static_cast<in>(a)) {}
  decltype(auto) get() { return param<A>::pass(static_cast<in>(v)); }
  void answer() {}
  in v;
};
template <class A>
struct held_param<A, true> {
  using D = std::remove_cvref_t<A>;
  static constexpr bool answered = !std::is_const_v<std::remove_reference_t<A>>;
  explicit held_param(typename param<A>::in a) : held(a) {
    if (!held) refuse<D>();
    own.emplace(*held);
    CopyInto(*own, *held);
    if constexpr (answered) before.emplace(*own);
  }
  A get() { return static_cast<A>(*own); }
  void answer() {
    if constexpr (answered) AnswerChanged(*held, *before, *own);
  }
  typename param<A>::in held;
  std::optional<D> own;
  std::optional<D> before;  // the copy as taken, what the answer compares with
};

// The parameters' answers on every way out; the host's exception in its
// own setter is the call's.
template <class... H>
struct answer_all {
  std::tuple<H...>& held;
  void answer() {
    std::apply([](auto&... h) { (h.answer(), ...); }, held);
  }
};

// `Release`: f runs without the GIL, between the copies and their answers.
template <bool Release, class F, class R, class L, class... A>
auto wrap(F f, R (L::*)(A...) const) {
  return [f = std::move(f)](typename param<A>::in... a) -> R {
    std::tuple<held_param<A>...> held{held_param<A>(static_cast<typename param<A>::in>(a))...};
    answer_all<held_param<A>...> answers{held};
    auto run = [&]() -> R { return std::apply([&](auto&... h) -> R { return f(h.get()...); }, held); };
    return answered(answers, [&]() -> R {
      if constexpr (Release)
        return without_gil(run);
      else
        return run();
    });
  };
}

}  // namespace records_detail

// Functions, member functions (the object first) and lambdas; `Release`:
// run without the GIL.
template <bool Release = false, class F>
auto records(F f) {
  auto g = detail::as_callable<void>(std::move(f));
  return records_detail::wrap<Release>(std::move(g), &decltype(g)::operator());
}
template <class F>
auto released_records(F f) {
  return records<true>(std::move(f));
}

}  // namespace flashpy
