// A lower layer reaching up: linked with common/ alone, this must not link.
#include "flash/dispatch/dispatch.h"

int upward_probe(torvane::WordRequest& request) {
  return torvane::DoMain(torvane::CommandWord{}, request) ? 1 : 0;
}
