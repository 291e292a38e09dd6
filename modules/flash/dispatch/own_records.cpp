#include "flash/dispatch/own_records.h"

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "flash/dispatch/record_answers.h"
#include "product/corrand.h"
#include "support/host_boundary.h"
#include "support/record_members.h"

namespace torvane {

using args::Args;
using support::Value;

namespace {

// Whether two host values are the same: equal plain values, the same object.
bool same_value(const Value& a, const Value& b) {
  return std::visit(
      [](const auto& x, const auto& y) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, std::decay_t<decltype(y)>>)
          return false;
        else if constexpr (requires { x == y; })
          return x == y;
        else
          return false;
      },
      a.storage(), b.storage());
}

// The attributes the line code reads of the host's burn-agent record, and
// the bag the command reads and sets instead; what it set is answered.
constexpr std::array kBurnAgInfoFields{"step0_brompream_glbrst_brk", "mului_burnag"};

class OwnBag : public support::MapHostArgs {
 public:
  void set(const std::string& name, const Value& value) override {
    MapHostArgs::set(name, value);
    written.insert(name);
  }
  std::set<std::string> written;
};

// The step machine: its marks, phases and flags, and the configuration items.
using StepMember = int64_t corrand::PkgRgMdSynCtl::*;
constexpr std::array<StepMember, 13> kStepMembers{
    &corrand::PkgRgMdSynCtl::cur_gen_cfg_phase,        &corrand::PkgRgMdSynCtl::gen_cfg_phase_finish_bitmap,
    &corrand::PkgRgMdSynCtl::gen_cfg_phase_mask_bitmap, &corrand::PkgRgMdSynCtl::prod_sel_cfg_updated_flag,
    &corrand::PkgRgMdSynCtl::regen_tgtcopy_updated_flag, &corrand::PkgRgMdSynCtl::regen_cfg_updated_flag,
    &corrand::PkgRgMdSynCtl::carg_sync_mode,           &corrand::PkgRgMdSynCtl::drmd_roll_cond_hit,
    &corrand::PkgRgMdSynCtl::step_cur,                 &corrand::PkgRgMdSynCtl::step_prev,
    &corrand::PkgRgMdSynCtl::step_suc_bitmap,          &corrand::PkgRgMdSynCtl::step_fail_bitmap,
    &corrand::PkgRgMdSynCtl::dump_need_steps_cnt,
};

template <class T>
std::shared_ptr<T> copy_or_null(const std::shared_ptr<T>& p) {
  return p ? std::make_shared<T>(*p) : nullptr;
}

// A part the command may replace: the host's own object gets the copy's
// contents while the command kept the copy, else the command's new object.
template <class T>
void answer_part(const std::shared_ptr<T>& own, const std::shared_ptr<T>& copied, std::shared_ptr<T>& held) {
  if (own == copied && own && held)
    *held = *own;
  else
    held = own;
}

struct SynCopy {
  std::shared_ptr<corrand::PkgRgMdSynCtl> own;
  std::shared_ptr<corrand::ProductCfg> product_cfg = {};
  std::shared_ptr<corrand::BackupMap> backup = {};
};

SynCopy copy_of(const corrand::PkgRgMdSynCtl& held) {
  SynCopy c{std::make_shared<corrand::PkgRgMdSynCtl>()};
  for (StepMember m : kStepMembers) (*c.own).*m = held.*m;
  c.own->run_ledger = held.run_ledger;
  corrand::PkgRgCfgInfo& info = *c.own->pkg_rgcfginfo;
  info = *held.pkg_rgcfginfo;
  info.product_cfg = c.product_cfg = copy_or_null(info.product_cfg);
  info.fwd_backup_cur_dict = c.backup = copy_or_null(info.fwd_backup_cur_dict);
  return c;
}

void answer_syn(const SynCopy& c, corrand::PkgRgMdSynCtl& held) {
  for (StepMember m : kStepMembers) held.*m = (*c.own).*m;
  held.run_ledger = c.own->run_ledger;
  const corrand::PkgRgCfgInfo& o = *c.own->pkg_rgcfginfo;
  corrand::PkgRgCfgInfo& h = *held.pkg_rgcfginfo;
  h.cfg_dict = o.cfg_dict;
  h.pkg_apnd_resimg_set = o.pkg_apnd_resimg_set;
  h.cfg_changed = o.cfg_changed;
  h.rg_bwd_or_fwd = o.rg_bwd_or_fwd;
  answer_part(o.product_cfg, c.product_cfg, h.product_cfg);
  answer_part(o.fwd_backup_cur_dict, c.backup, h.fwd_backup_cur_dict);
}

bool carries_host_records(const Args& a) {
  return a.tQueryAgDld || a.tRst2DldInfo || a.tLdCallPara || a.tdldinfo || a.tWrapCallCtx || a.tRgMdSynCtl ||
         a.tBurnAgInfo || a.tTransPara;
}

}  // namespace

template <class T>
void OwnRecords::swapped(std::shared_ptr<T> Args::*field, const std::shared_ptr<T>& held,
                         const std::shared_ptr<T>& own) {
  restores_.push_back([field, held, own](Args& a) {
    if (a.*field == own) a.*field = held;
  });
}

OwnRecords::OwnRecords(Args& a) {
  if (!carries_host_records(a)) return;
  support::under_host([&] {
    if (auto held = a.tQueryAgDld) {
      own(a.tQueryAgDld);
      swapped(&Args::tQueryAgDld, held, a.tQueryAgDld);
    }
    if (auto held = a.tRst2DldInfo) {
      auto own = std::make_shared<args::Rst2DldInfoClass>();
      Value before = held->GetAssSndPortCmdRspStr();
      own->SetAssSndPortCmdRspStr(before);
      a.tRst2DldInfo = own;
      swapped(&Args::tRst2DldInfo, held, own);
      answers_.push_back([held, own, before] {
        Value now = own->GetAssSndPortCmdRspStr();
        if (!same_value(now, before)) held->SetAssSndPortCmdRspStr(std::move(now));
      });
    }
    if (auto held = a.tLdCallPara) {
      auto own = std::make_shared<args::LdCallParaClass>(*held);
      a.tLdCallPara = own;
      swapped(&Args::tLdCallPara, held, own);
      answers_.push_back([held, own, before = *held] { support::AnswerChanged(*held, before, *own); });
    }
    if (auto held = a.tdldinfo) {
      auto own = std::make_shared<args::DldInfoClass>(*held);
      a.tdldinfo = own;
      swapped(&Args::tdldinfo, held, own);
      answers_.push_back([held, own, before = *held] {
        if (own->total_dld_size != before.total_dld_size || own->dld_size_dict != before.dld_size_dict) *held = *own;
      });
    }
    if (auto held = a.tWrapCallCtx) {
      auto own = std::make_shared<args::WrapCallCtxClass>(*held);
      own->CallStepInfoRecList = std::make_shared<args::StepInfoList>();
      // The host's own context object stays with the host's record.
      own->tWrapClDvsCtxHost.reset();
      std::shared_ptr<args::WrapCallDiverseCtxBase> dvs_before, dvs_held = held->tWrapClDvsCtx;
      if (dvs_held) {
        own->tWrapClDvsCtx = args::CopyOfDvsCtx(*dvs_held);
        dvs_before = args::CopyOfDvsCtx(*own->tWrapClDvsCtx);
      }
      a.tWrapCallCtx = own;
      swapped(&Args::tWrapCallCtx, held, own);
      answers_.push_back([held, own, dvs_before, dvs_held, dvs = own->tWrapClDvsCtx, rsp_before = held->CallRspBytes] {
        if (own->CallRspBytes != rsp_before) AnswerCallRsp(*held, own->CallRspBytes);
        for (const std::string& step : *own->CallStepInfoRecList) held->CallStepInfoRecList->push_back(step);
        if (dvs) args::AnswerDvsCtx(*dvs, *dvs_before, *dvs_held);
      });
    }
    if (auto held = a.tRgMdSynCtl) {
      SynCopy c = copy_of(*held);
      a.tRgMdSynCtl = c.own;
      swapped(&Args::tRgMdSynCtl, held, c.own);
      answers_.push_back([held, c] { answer_syn(c, *held); });
    }
    if (auto held = a.tBurnAgInfo) {
      auto own = std::make_shared<OwnBag>();
      for (const char* name : kBurnAgInfoFields)
        if (held->has(name)) own->MapHostArgs::set(name, held->get(name));
      a.tBurnAgInfo = own;
      swapped<support::HostArgs>(&Args::tBurnAgInfo, held, own);
      answers_.push_back([held, own] {
        for (const std::string& name : own->written) held->set(name, own->get(name));
      });
    }
    // Read only: the command's own copy.
    if (auto held = a.tTransPara) {
      a.tTransPara = std::make_shared<args::TransParaClass>(*held);
      swapped(&Args::tTransPara, held, a.tTransPara);
    }
  });
}

namespace {
std::atomic<const RecordAnswers*> installed_answers{nullptr};
}  // namespace

void InstallRecordAnswers(RecordAnswers answers) {
  // Kept for the process: a command may read it at any time.
  const RecordAnswers* none = nullptr;
  auto* own = new RecordAnswers(std::move(answers));
  if (!installed_answers.compare_exchange_strong(none, own)) delete own;
}

void AnswerCallRsp(args::WrapCallCtxClass& held, const support::Bytes& rsp) {
  const RecordAnswers* a = installed_answers.load();
  if (a && a->call_rsp)
    a->call_rsp(held, rsp);
  else
    held.CallRspBytes = rsp;
}

void AnswerAgStatus(args::QueryAgDldClass& held, int64_t status) {
  const RecordAnswers* a = installed_answers.load();
  if (a && a->ag_status)
    a->ag_status(held, status);
  else
    held.AgDownloadStatusVar = status;
}

OwnRecords::OwnRecords(std::shared_ptr<args::QueryAgDldClass>& rec) {
  if (rec) support::under_host([&] { own(rec); });
}

// Under the host's lock.
void OwnRecords::own(std::shared_ptr<args::QueryAgDldClass>& rec) {
  auto held = rec;
  if (!held) return;
  auto copy = std::make_shared<args::QueryAgDldClass>(*held);
  rec = copy;
  answers_.push_back([held, copy, before = *held] {
    if (copy->AgDownloadStatusVar != before.AgDownloadStatusVar) AnswerAgStatus(*held, copy->AgDownloadStatusVar);
  });
}

void OwnRecords::restore(Args& a) {
  for (const auto& f : restores_) f(a);
  restores_.clear();
}

void OwnRecords::answer() {
  std::vector<std::function<void()>> answers = std::move(answers_);
  answers_.clear();
  if (answers.empty()) return;
  support::under_host([&] {
    for (const auto& f : answers) f();
  });
}

}  // namespace torvane
