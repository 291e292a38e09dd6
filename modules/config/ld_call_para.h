/*
 * Tracks which step of a run the host is in, so a configuration load can be accepted or refused by
 * it. The host sets the step first; TestAndSetP2ILdStat then counts the load against it.
 */
#pragma once
// The host's load-step record of a package-to-image run, as a configuration
// load reads it. The host creates it and passes it by reference.
#include <cstdint>

namespace quillet {

class LdCallParaClass {
 public:
  static constexpr int64_t p2iload_prepare_step = 1;
  static constexpr int64_t p2iload_prsel_gen_step = 2;
  static constexpr int64_t p2iload_pkgregen_step = 3;

  // 0 matches no step, so a load counted before any setter ran falls to the error branch there.
  int64_t p2iload_cur_step = 0;
  int64_t p2iload_prep_log_pend = 0;
  int64_t p2iload_prsel_load_chged = 0;

  // The setters change only the step, not its hit count, so returning to step 2 or 3 allows no
  // second load.
  void SetP2IPrepLdStep() { p2iload_cur_step = p2iload_prepare_step; }
  void SetP2IPrSelGenLdStep() { p2iload_cur_step = p2iload_prsel_gen_step; }
  void SetP2IPkgRgLdStep() { p2iload_cur_step = p2iload_pkgregen_step; }
  int64_t ChkP2IPrepLdStep() const { return p2iload_cur_step == p2iload_prepare_step ? 1 : 0; }
  int64_t ChkP2IPrSelGenLdStep() const { return p2iload_cur_step == p2iload_prsel_gen_step ? 1 : 0; }
  int64_t ChkP2IPkgRgLdStep() const { return p2iload_cur_step == p2iload_pkgregen_step ? 1 : 0; }
  int64_t ChkP2ILdPrepLogPend() const { return p2iload_prep_log_pend; }
  void SetP2ILdPrepLogPend() { p2iload_prep_log_pend = 1; }
  void ClrP2ILdPrepLogPend() { p2iload_prep_log_pend = 0; }
  void SetP2IPrSelLoadChged() { p2iload_prsel_load_chged = 1; }
  void ClrP2IPrSelLoadChged() { p2iload_prsel_load_chged = 0; }
  int64_t ChkP2IPrSelLoadChged() const { return p2iload_prsel_load_chged; }
};

}  // namespace quillet
