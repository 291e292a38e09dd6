#pragma once
// A word's request made at the boundary from the host's request read in one
// hold, and its reply handed back to that request.
#include <span>
#include <string_view>

#include "flash/dispatch/dispatch.h"
#include "python/common/host_request.h"

namespace flashpy {

// The prologue's default: a request without lineid is given
// WrapCallNoLineId (the host sees it), before the word's request is read.
void default_lineid(HostRequest& host);

// The request by the names of the word's row (under the GIL: a getter's
// exception is kept, raised where the word asks for the name); each member
// of Args converted into its member's value; the host's own object in the
// place of a query's or a wrap call's record read into a record of the
// system for the call; the line number read once (a host object's compared
// only when `compares_line`: the word compares it with the set's lines).
torvane::WordRequest word_request(const HostRequest& host, std::span<const std::string_view> names,
                                  bool compares_line);

// The word's reply set on the host's request (which keeps it for its
// answer), whatever way the word ended.
struct ReplyOnExit {
  const torvane::WordRequest& request;
  HostRequest& host;
  ~ReplyOnExit();
};

}  // namespace flashpy
