#pragma once
// A host value (dict, list, text, number) as the JSON it stands for, and back.
#include <string>

#include <pybind11/pybind11.h>

#include "support/json.h"

namespace flashpy {

inline support::Json json_of(pybind11::handle v) {
  return support::Json::parse(pybind11::module_::import("json").attr("dumps")(v).cast<std::string>());
}

inline pybind11::object json_to_host(const support::Json& j) {
  return pybind11::module_::import("json").attr("loads")(j.print(false));
}

}  // namespace flashpy
