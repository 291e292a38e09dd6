/*
 * Writes a command's answer into a host record through the installed function, or straight into
 * the field when that function is absent.
 */
#include "args/record_answers.h"

#include <atomic>
#include <utility>

namespace args {

namespace {
std::atomic<const RecordAnswers*> installed_answers{nullptr};
}  // namespace

void InstallRecordAnswers(RecordAnswers answers) {
  // Kept for the process: a command may read it at any time.
  const RecordAnswers* none = nullptr;
  auto* own = new RecordAnswers(std::move(answers));
  // Only the swap from null succeeds, so a later set is deleted here and a pointer already loaded
  // stays valid.
  if (!installed_answers.compare_exchange_strong(none, own)) delete own;
}

void AnswerCallRsp(WrapCallCtxClass& held, const support::Bytes& rsp) {
  const RecordAnswers* a = installed_answers.load();
  if (a && a->call_rsp)
    a->call_rsp(held, rsp);
  else
    held.CallRspBytes = rsp;
}

void AnswerAgStatus(QueryAgDldClass& held, int64_t status) {
  const RecordAnswers* a = installed_answers.load();
  if (a && a->ag_status)
    a->ag_status(held, status);
  else
    held.AgDownloadStatusVar = status;
}

}  // namespace args
