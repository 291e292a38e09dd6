#pragma once
#include <initializer_list>

#include <pybind11/pybind11.h>

namespace flashpy {

// Gives `param` of `holder.name` (a module function, or a class's operation
// whose `params` start with "self") the declared type `type` the host reads
// in `__annotations__`: the bound function is replaced by a plain host
// function of the same name, parameters and text forwarding to it. Nothing
// checks the type at call time.
void declare_param_type(pybind11::handle holder, const char* name, std::initializer_list<const char*> params,
                        const char* param, pybind11::handle type);

}  // namespace flashpy
