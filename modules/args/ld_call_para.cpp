#include "args/ld_call_para.h"

#include "platform/ventry.h"
#include "support/pytext.h"

namespace args {

namespace {

// The top module's channel: the record belongs to its hand-off.
std::shared_ptr<ventry::Channel> top_channel() { return ventry::LogMgr().ModLog("VerodUze"); }

// Counts a load of one step; a repeat is flagged and, unless accepted, refused.
int64_t count_step(int64_t& hitcnt, int64_t& hiterr, const char* err_text, bool accept_repeat) {
  ++hitcnt;
  if (hitcnt == 1) return 1;
  hiterr = 1;
  top_channel()->logError(err_text);
  return accept_repeat ? 1 : 0;
}

}  // namespace

int64_t LdCallParaClass::TestAndSetP2ILdStat() {
  if (cur_assigned_para == internal_empty_ass_para) return 1;
  top_channel()->log(" TestAndSetP2ILdStat Entry");
  switch (p2iload_cur_step) {
    case p2iload_prepare_step:
      return count_step(p2iload_prepstep_hitcnt, p2iload_prepstep_hiterr, " TestAndSetP2ILdStat prepare_step err", true);
    case p2iload_prsel_gen_step:
      return count_step(p2iload_prselgen_hitcnt, p2iload_prselgen_hiterr, " TestAndSetP2ILdStat prsel_gen_step err",
                        false);
    case p2iload_pkgregen_step:
      return count_step(p2iload_pkgregen_hitcnt, p2iload_pkgregen_hiterr, " TestAndSetP2ILdStat pkgregen_step err",
                        false);
    default:
      top_channel()->logError(support::py::fmt(" TestAndSetP2ILdStat p2iload_cur_step %d err", p2iload_cur_step));
      return 0;
  }
}

}  // namespace args
