#include "config/ld_call_para.h"

#include "config/state.h"
#include "support/pytext.h"

namespace quillet {
namespace {

// One more load in a step: 1 on its first, else the error flag and line.
bool count_hit(int64_t& hitcnt, int64_t& hiterr, const char* err) {
  if (++hitcnt == 1) return true;
  hiterr = 1;
  channel()->logError(err);
  return false;
}

}  // namespace

int64_t LdCallParaClass::ChkParaAssValid() const {
  return cur_assigned_para == internal_empty_ass_para || cur_assigned_para == pkg2img_calling_ass_para ? 1 : 0;
}

int64_t LdCallParaClass::TestAndSetP2ILdStat() {
  if (cur_assigned_para == internal_empty_ass_para) return 1;
  channel()->log(" TestAndSetP2ILdStat Entry");
  switch (p2iload_cur_step) {
    case p2iload_prepare_step:
      // A repeated prepare load is recorded but accepted.
      count_hit(p2iload_prepstep_hitcnt, p2iload_prepstep_hiterr, " TestAndSetP2ILdStat prepare_step err");
      return 1;
    case p2iload_prsel_gen_step:
      return count_hit(p2iload_prselgen_hitcnt, p2iload_prselgen_hiterr, " TestAndSetP2ILdStat prsel_gen_step err");
    case p2iload_pkgregen_step:
      return count_hit(p2iload_pkgregen_hitcnt, p2iload_pkgregen_hiterr, " TestAndSetP2ILdStat pkgregen_step err");
    default:
      channel()->logError(support::py::fmt(" TestAndSetP2ILdStat p2iload_cur_step %d err", p2iload_cur_step));
      return 0;
  }
}

}  // namespace quillet
