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

template <class A>
concept bound_param = is_bound<std::remove_cvref_t<A>> && !call_end::record_param<A>;
template <class A>
concept copied_param = bound_param<A> && std::is_reference_v<A> && own_copy<std::remove_cvref_t<A>>;

}  // namespace records_detail

// A bound record by reference or value comes as a pointer, None refused.
template <class A>
  requires records_detail::bound_param<A> && (!records_detail::copied_param<A>)
struct call_end::held<A, true> {
  using D = std::remove_cvref_t<A>;
  using in = std::conditional_t<std::is_reference_v<A>, std::remove_reference_t<A>*, const D*>;
  explicit held(in p) : p(p) {
    if (!p) records_detail::refuse<D>();
  }
  A get() { return static_cast<A>(*p); }
  void answer() {}
  in p;
};
// One its list takes as copied: the call's own copy, answered into the
// host's record after it.
template <class A>
  requires records_detail::copied_param<A>
struct call_end::held<A, true> {
  using D = std::remove_cvref_t<A>;
  static constexpr bool answered = !std::is_const_v<std::remove_reference_t<A>>;
  using in = std::remove_reference_t<A>*;
  explicit held(in p) : p(p) {
    if (!p) records_detail::refuse<D>();
    own.emplace(*p);
    CopyInto(*own, *p);
    if constexpr (answered) before.emplace(*own);
  }
  A get() { return static_cast<A>(*own); }
  void answer() {
    if constexpr (answered) AnswerChanged(*p, *before, *own);
  }
  in p;
  std::optional<D> own;
  std::optional<D> before;  // the copy as taken, what the answer compares with
};
// A shared record, or a list of them: none null.
template <class A>
  requires Pointing<std::remove_cvref_t<A>> && (!call_end::record_param<A>)
struct call_end::held<A, true> : call_end::held<A, false> {
  explicit held(A a) : call_end::held<A, false>(std::forward<A>(a)) { records_detail::refuse_null(this->v); }
};

// Functions, member functions (the object first) and lambdas; `Release`:
// run without the GIL.
template <bool Release = false, class F>
auto records(F f) {
  auto g = detail::as_callable<void>(std::move(f));
  return call_end::held_callable<true, Release, false>(std::move(g), &decltype(g)::operator());
}
template <class F>
auto released_records(F f) {
  return records<true>(std::move(f));
}

}  // namespace flashpy
