#pragma once
// The load-call record: who runs a configuration load and in which step of a
// package-to-image run, the loads counted per step and the flags the loader
// carries between steps. The host creates it and passes it by reference.
#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>

#include "support/member_list.h"

namespace args {

class LdCallParaClass;
struct LdCallDecisions;

// A command's own copy of the record: the decisions of the host's record it
// was taken from, its turn and the record as it took it. Set by the
// boundary, never copied with the record, equal to every other: no value.
struct LdCallLink {
  std::shared_ptr<LdCallDecisions> to;
  uint64_t turn = 0;
  std::shared_ptr<const LdCallParaClass> taken;
  LdCallLink() = default;
  LdCallLink(const LdCallLink&) {}
  LdCallLink& operator=(const LdCallLink&) {
    *this = LdCallLink(0);
    return *this;
  }
  LdCallLink& operator=(LdCallLink&&) = default;
  friend bool operator==(const LdCallLink&, const LdCallLink&) { return true; }

 private:
  explicit LdCallLink(int) {}
};

class LdCallParaClass {
 public:
  // Caller kinds.
  static constexpr int64_t invalid_para = 0;
  static constexpr int64_t internal_empty_ass_para = 1;
  static constexpr int64_t pkg2img_calling_ass_para = 2;
  static constexpr int64_t update_real_chipinfo_ass_para = 3;
  // Steps.
  static constexpr int64_t p2iload_invalid_step = 0;
  static constexpr int64_t p2iload_prepare_step = 1;
  static constexpr int64_t p2iload_prsel_gen_step = 2;
  static constexpr int64_t p2iload_pkgregen_step = 3;

  int64_t cur_assigned_para = invalid_para;
  int64_t p2iload_cur_step = p2iload_invalid_step;
  int64_t p2iload_prepstep_hitcnt = 0;
  int64_t p2iload_prselgen_hitcnt = 0;
  int64_t p2iload_pkgregen_hitcnt = 0;
  int64_t p2iload_prepstep_hiterr = 0;
  int64_t p2iload_prselgen_hiterr = 0;
  int64_t p2iload_pkgregen_hiterr = 0;
  int64_t p2iload_prsel_load_chged = 0;
  int64_t p2iload_prep_log_pend = 0;
  LdCallLink link;

  void __reset__() { *this = LdCallParaClass(); }
  friend bool operator==(const LdCallParaClass&, const LdCallParaClass&) = default;
  int64_t ChkParaAssValid() const {
    return cur_assigned_para == internal_empty_ass_para || cur_assigned_para == pkg2img_calling_ass_para ? 1 : 0;
  }
  // Counts this load in the current step; 0 refuses it.
  int64_t TestAndSetP2ILdStat();
  void SetP2ICallAssPara() { cur_assigned_para = pkg2img_calling_ass_para; }
  void SetInterEmptyAssPara() { cur_assigned_para = internal_empty_ass_para; }

  void SetP2IPrepLdStep() { p2iload_cur_step = p2iload_prepare_step; }
  void SetP2IPrSelGenLdStep() { p2iload_cur_step = p2iload_prsel_gen_step; }
  void SetP2IPkgRgLdStep() { p2iload_cur_step = p2iload_pkgregen_step; }
  int64_t ChkP2IPrepLdStep() const { return p2iload_cur_step == p2iload_prepare_step ? 1 : 0; }
  int64_t ChkP2IPrSelGenLdStep() const { return p2iload_cur_step == p2iload_prsel_gen_step ? 1 : 0; }
  int64_t ChkP2IPkgRgLdStep() const { return p2iload_cur_step == p2iload_pkgregen_step ? 1 : 0; }

  int64_t ChkP2ILdPrepLogPend() const { return p2iload_prep_log_pend; }
  void SetP2ILdPrepLogPend() { p2iload_prep_log_pend = 1; }
  void ClrP2ILdPrepLogPend() { p2iload_prep_log_pend = 0; }
  int64_t ChkP2IPrSelLoadChged() const { return p2iload_prsel_load_chged; }
  void SetP2IPrSelLoadChged() { p2iload_prsel_load_chged = 1; }
  void ClrP2IPrSelLoadChged() { p2iload_prsel_load_chged = 0; }

  // The decisions of the words sharing this host record (made on first use).
  const std::shared_ptr<LdCallDecisions>& Decisions();
  // A command's copy, under the lock that serialises the words: Join starts
  // it from what the last word holding that lock left of the same host
  // record, when the host has not changed the record since that word took
  // it (that word's answer may not have reached the host yet); Leave notes
  // what this one leaves. AnswerDue: false once a later word started from
  // this one (its answer carries this one's).
  void Join();
  void Leave();
  bool AnswerDue() const;
};

// What the words sharing one host record decided, under the words' lock;
// `superseded`: the turn of the last word a later one started from.
struct LdCallDecisions {
  uint64_t last = 0;
  std::shared_ptr<const LdCallParaClass> taken, left;
  std::atomic<uint64_t> superseded{0};
};

// The members the words decide (what a word's copy holds and answers) and
// the link the boundary sets on a word's copy.
constexpr auto RecordMembers(const LdCallParaClass*) {
  using L = LdCallParaClass;
  return support::Members{support::TakeAs::copied,
                          RECORD_MEMBER(L, cur_assigned_para),
                          RECORD_MEMBER(L, p2iload_cur_step),
                          RECORD_MEMBER(L, p2iload_prepstep_hitcnt),
                          RECORD_MEMBER(L, p2iload_prselgen_hitcnt),
                          RECORD_MEMBER(L, p2iload_pkgregen_hitcnt),
                          RECORD_MEMBER(L, p2iload_prepstep_hiterr),
                          RECORD_MEMBER(L, p2iload_prselgen_hiterr),
                          RECORD_MEMBER(L, p2iload_pkgregen_hiterr),
                          RECORD_MEMBER(L, p2iload_prsel_load_chged),
                          RECORD_MEMBER(L, p2iload_prep_log_pend),
                          RECORD_MEMBER(L, link, support::host_side, support::unbound)};
}
static_assert(support::ListsEveryMember<LdCallParaClass>());

}  // namespace args
