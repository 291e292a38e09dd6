#pragma once
// The process's life as the host leads it: one exit hook and one fork
// handler for the whole process, whichever module the host imports first.
// Across the host's fork, see support/process_lock.h: the fork waits for
// nothing, and the child makes new what the parent's threads were changing.
#include "support/process_lock.h"

namespace support {

// For a host's end that calls outlived: the process's end then skips the
// destructors of the statics those calls may still use (stdio flushed, the
// exit status kept), unless they have ended by then.
void end_without_destructors_if_calls_run();

// True for the first caller in the process only: it installs the host's
// exit hook and fork handler.
bool claim_host_hooks();

}  // namespace support
