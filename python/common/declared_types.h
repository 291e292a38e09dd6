#pragma once
// A bound function with a declared type for one parameter, as the host reads
// it (`__annotations__`): the bound function is replaced by a plain host
// function of the same name, parameters and text that calls it. Nothing
// checks the type at call time.
#include <initializer_list>

#include <pybind11/pybind11.h>

namespace flashpy {

// Declares `param` of `holder.name` (a module function, or an operation of a
// class: `params` then starts with "self") as of type `type`.
void declare_param_type(pybind11::handle holder, const char* name, std::initializer_list<const char*> params,
                        const char* param, pybind11::handle type);

}  // namespace flashpy
