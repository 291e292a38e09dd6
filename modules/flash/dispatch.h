#pragma once
// The command entry of the top module: one host request, routed by its word.
#include "support/host_args.h"
#include "support/value.h"

namespace torvane {

// Runs the word `cmd` on the host's attribute bag. Answers the word's result
// (an integer result code, None for genkey); a word that matches nothing
// answers 0. Exceptions the word does not handle reach the caller.
support::Value DoMain(const support::Value& cmd, support::HostArgs& cmdargs);

}  // namespace torvane
