#pragma once
// Record parameters refuse None. pybind11 lets None through as a null
// shared_ptr (and as a null pointer behind a reference); `records(f)` wraps
// a function, lambda or member function so that every parameter of a bound
// class (by shared_ptr, reference, pointer or value, or a list of them)
// raises the host's TypeError for None before `f` runs.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace flashpy {

namespace py = pybind11;

namespace records_detail {

// A class that pybind11 loads as a bound type (not a builtin conversion).
template <class T>
constexpr bool is_bound =
    std::is_class_v<T> && !std::is_base_of_v<py::handle, T> &&
    std::is_base_of_v<py::detail::type_caster_generic, py::detail::make_caster<T>>;

template <class T>
struct shared {
  static constexpr bool value = false;
};
template <class T>
struct shared<std::shared_ptr<T>> {
  static constexpr bool value = true;
  using element = T;
};
template <class T>
struct list_of_shared {
  static constexpr bool value = false;
};
template <class T>
struct list_of_shared<std::vector<std::shared_ptr<T>>> {
  static constexpr bool value = true;
  using element = T;
};

// TypeError naming the record type that None stands in for.
[[noreturn]] void refuse(const std::type_info& type);
[[noreturn]] void refuse_item(size_t item, const std::type_info& type);

// How a parameter of type A is received from pybind11 and handed on.
template <class A>
struct param {
  using D = std::remove_cvref_t<A>;
  static constexpr bool by_ref = std::is_reference_v<A> && is_bound<D> && !shared<D>::value;
  static constexpr bool by_val = !std::is_reference_v<A> && is_bound<D> && !shared<D>::value;
  // A bound record by reference or value arrives as a pointer (None is null).
  using in = std::conditional_t<by_ref, std::add_pointer_t<std::remove_reference_t<A>>,
                                std::conditional_t<by_val, const D*, A>>;

  static decltype(auto) pass(in v) {
    if constexpr (by_ref || by_val) {
      if (!v) refuse(typeid(D));
      if constexpr (by_ref)
        return static_cast<A>(*v);
      else
        return D(*v);
    } else if constexpr (shared<D>::value) {
      if (!v) refuse(typeid(typename shared<D>::element));
      return static_cast<in>(v);
    } else if constexpr (list_of_shared<D>::value) {
      for (size_t i = 0; i < v.size(); ++i)
        if (!v[i]) refuse_item(i, typeid(typename list_of_shared<D>::element));
      return static_cast<in>(v);
    } else {
      return static_cast<in>(v);
    }
  }
};

template <class R, class... A, class F>
auto wrap(F f) {
  return [f = std::move(f)](typename param<A>::in... a) -> R {
    return f(param<A>::pass(static_cast<typename param<A>::in>(a))...);
  };
}

template <class F>
struct signature : signature<decltype(&F::operator())> {};
template <class R, class... A>
struct signature<R (*)(A...)> {
  using ret = R;
  template <class F>
  static auto make(F f) {
    return wrap<R, A...>(std::move(f));
  }
};
template <class C, class R, class... A>
struct signature<R (C::*)(A...) const> : signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct signature<R (C::*)(A...)> : signature<R (*)(A...)> {};

}  // namespace records_detail

// A host object standing for a record of type T: None refused.
template <class T>
void refuse_none(py::handle obj) {
  if (obj.is_none()) records_detail::refuse(typeid(T));
}

// Free functions and lambdas.
template <class F>
auto records(F f) {
  if constexpr (std::is_pointer_v<F>)
    return records_detail::signature<F>::make(f);
  else
    return records_detail::signature<F>::make(std::move(f));
}
// Member functions: the object first, as pybind11 binds them.
template <class C, class R, class... A>
auto records(R (C::*f)(A...)) {
  return records([f](C& self, A... a) -> R { return (self.*f)(std::forward<A>(a)...); });
}
template <class C, class R, class... A>
auto records(R (C::*f)(A...) const) {
  return records([f](const C& self, A... a) -> R { return (self.*f)(std::forward<A>(a)...); });
}

}  // namespace flashpy
