#pragma once
// A word's request made at the boundary from the host's request read in one
// hold, and its reply handed back to that request.
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/args_fields.h"
#include "flash/dispatch/dispatch.h"
#include "python/common/host_request.h"
#include "python/common/member_values.h"

namespace flashpy {

// A member's value converted here, under the GIL: a refusal is kept for the
// word, the host's interruption raised in its code is the call's.
inline quillet::TakenValue converted(const quillet::ArgsField& member, const support::Value& value) {
  quillet::TakenValue taken = taken_value(member, value);
  if (std::exception_ptr raised = taken.refusal()) {
    try {
      std::rethrow_exception(raised);
    } catch (const py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    } catch (...) {
    }
  }
  return taken;
}

// The request by the names of the word's row (under the GIL: a getter's
// exception is kept, raised where the word asks for the name); each member
// of Args converted into its member's value.
inline torvane::WordRequest word_request(const HostRequest& host, std::span<const std::string_view> names) {
  std::vector<torvane::WordRequest::Field> fields;
  fields.reserve(names.size());
  for (std::string_view n : names) {
    torvane::WordRequest::Field f{std::string(n), std::nullopt, nullptr};
    try {
      if (host.has(f.name)) f.value = host.get(f.name);
    } catch (const std::exception&) {
      f.raised = std::current_exception();
    }
    if (f.value)
      if (const quillet::ArgsField* member = quillet::ArgsFieldNamed(n)) f.converted = converted(*member, *f.value);
    fields.push_back(std::move(f));
  }
  return torvane::WordRequest(_PyType_Name(Py_TYPE(host.object().ptr())), std::move(fields));
}

// The word's reply set on the host's request (which keeps it for its
// answer), whatever way the word ended.
struct ReplyOnExit {
  const torvane::WordRequest& request;
  HostRequest& host;
  ~ReplyOnExit() {
    for (const auto& [name, value] : request.reply()) host.set(name, value);
    for (const torvane::MemberReply& members : request.member_answers())
      host.answer_members(std::make_shared<const args::Args>(members.record), members.names);
  }
};

}  // namespace flashpy
