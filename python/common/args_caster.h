#pragma once
// Every parameter record a bound operation takes as an Args accepts the
// host's own object too: a Tessary.Args is the record itself; any other
// object (an attribute namespace) is read into a record of the call's own,
// by the attributes it has, and what the call changed in that record is set
// back on the object when the call ends (also when it raises).
#include <cstddef>
#include <memory>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "python/common/value.h"

namespace flashpy {

// Registers the conversion with the bound Args type, once, after binding it.
void accept_host_records();

// The member `name` of `record` as a host value: converted as it reaches
// the host (under the GIL) as the record's Tessary.Args property reads it
// (the production lines as a copy of the host's own), the one conversion of
// a member the host is answered with.
flashpy::Value MemberToHost(std::shared_ptr<const args::Args> record, const char* name);

// The host objects the conversion reads on this thread while it lives,
// answered by answer() once the call ended, under the GIL: an exception the
// host's object raises in its own setter ends the answer and is raised. An
// object it did not answer is answered as the call's temporaries go, where
// nothing can be raised.
class HostRecordAnswers {
 public:
  HostRecordAnswers();
  HostRecordAnswers(const HostRecordAnswers&) = delete;
  HostRecordAnswers& operator=(const HostRecordAnswers&) = delete;
  void answer();

 private:
  size_t from_;
};

}  // namespace flashpy
