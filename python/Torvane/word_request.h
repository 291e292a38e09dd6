#pragma once
// A word's request made at the boundary from the host's request read in one
// hold, and its reply handed back to that request.
#include <span>
#include <string_view>

#include "flash/dispatch/dispatch.h"
#include "python/common/host_request.h"

namespace flashpy {

// The prologue's default: a request without lineid is given
// WrapCallNoLineId (the host sees it).
void default_lineid(HostRequest& host);

// The request by the names of the word's row, under the GIL: a getter's
// exception kept for where the word asks for the name; each member of Args
// converted; the host's own query or wrap call object read into a record of
// the system; the line number read once (a host object's compared with the
// set's lines only when `compares_line`).
torvane::WordRequest word_request(const HostRequest& host, std::span<const std::string_view> names,
                                  bool compares_line);

// The word's reply set on the host's request (kept for its answer), however
// the word ended.
struct ReplyOnExit {
  const torvane::WordRequest& request;
  HostRequest& host;
  ~ReplyOnExit();
};

}  // namespace flashpy
