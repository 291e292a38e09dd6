// A lower layer reaching up: linked with common/ alone, this must not link.
#include "flash/dispatch/dispatch.h"

int upward_probe(support::HostArgs& cmdargs) {
  return torvane::DoMain(support::Value{}, cmdargs).is_none() ? 0 : 1;
}
