#pragma once
// The command entry of the top module: one host request, routed by its word.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_args.h"
#include "support/value.h"

namespace torvane {

// The port filters loadpara hands back as `filter_para`: the filter bits and
// the explicitly listed ports (the host sees a pair).
struct FilterPara {
  int64_t flags = 0;
  std::vector<std::string> explicit_list;
};

// Runs the word `cmd` on the host's attribute bag. Answers the word's result
// (an integer result code, None for genkey); a word that matches no row
// (or is no text) answers ParameterError with an error line naming it.
// Exceptions the word does not handle reach the caller.
support::Value DoMain(const support::Value& cmd, support::HostArgs& cmdargs);

// The prologue's default: a request without lineid is given
// WrapCallNoLineId (the host sees it), before the word runs.
void DefaultLineId(support::HostArgs& cmdargs);

// An answer the host's object refused once the word ended: the request as
// the word read it, the field whose answer it was, the host's exception.
struct RefusedReply {
  support::HostArgs& cmdargs;
  std::string_view name;
  const std::exception& error;
};

// What the word `cmd` answers for that refusal (logged as the word's own
// clause logs it), or none: the refusal reaches the host.
std::optional<int64_t> RefusedAnswer(const support::Value& cmd, const RefusedReply& refused);

// The names a request of the word `cmd` is read by (lineid and the word's
// request fields), so that the entry reads them in one hold; a word in no
// row reads lineid alone.
std::span<const std::string_view> WordRequestNames(std::string_view cmd);

}  // namespace torvane
