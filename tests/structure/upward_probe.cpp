// A lower layer reaching up: linked with common/ alone, this must not link.
#include "flash/dispatch/dispatch.h"

int upward_probe(torvane::WordRequest& request) {
  return torvane::DoMain(support::Value{}, request).is_none() ? 0 : 1;
}
