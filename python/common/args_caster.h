#pragma once
// Every parameter record a bound operation takes as an Args accepts the
// host's own object too: a Tessary.Args is the record itself; any other
// object (an attribute namespace) is read into a record of the call's own,
// by the attributes it has, and what the call changed in that record is set
// back on the object when the call ends (also when it raises).
#include <pybind11/pybind11.h>

namespace flashpy {

// Registers the conversion with the bound Args type, once, after binding it.
void accept_host_records();

}  // namespace flashpy
