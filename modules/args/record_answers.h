#pragma once
// How a host's record takes a command's answer (under the host's lock): the
// field set, unless the host's side installed its own way (a host subclass's
// setter); installed once, the first install holds.
#include <cstdint>
#include <functional>

#include "args/host_records.h"
#include "args/wrap_call_ctx.h"

namespace args {

struct RecordAnswers {
  std::function<void(WrapCallCtxClass&, const support::Bytes&)> call_rsp;
  std::function<void(QueryAgDldClass&, int64_t)> ag_status;
};
void InstallRecordAnswers(RecordAnswers answers);

}  // namespace args
