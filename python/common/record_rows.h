#pragma once
// The member rows of the records a call takes its own copy of: what the
// copy holds and how it is answered into the record it was taken from
// (python/common/record_members.h). Each row list sits in its record's
// namespace, where argument lookup finds it.
#include <tuple>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/rst2dld_info.h"
#include "args/section_records.h"
#include "args/stor_res.h"
#include "args/wrap_call_ctx.h"
#include "common/ferrit.h"
#include "download/ext_query.h"
#include "download/protocol.h"
#include "flash/handoff/image_build.h"
#include "loader/lpc_cells.h"
#include "loader/lpc_frames.h"
#include "loader/lpc_manage.h"
#include "product/corrand.h"
#include "support/ini.h"
#include "python/common/call_ends.h"
#include "python/common/host_gil.h"
#include "python/common/py_bytes.h"
#include "python/common/record_members.h"

namespace flashpy {

// The host's own object of a record of the system, where the host made it
// (none elsewhere).
template <class T>
pybind11::handle HostObjectOf(const T& rec) {
  return host_object_of(&rec);
}

// A row's answer through the host's own object: the record's, where the host
// made it of a class of its own (kept: none elsewhere), or the host's object
// the record was read from (keep). It calls the object's method `name` with the values (always
// for more than one), or sets its attribute `name` to the value; false where
// there is no such object.
struct ByHost {
  const char* name;
  bool method = false;
  static HostKept keep(pybind11::handle host) {
    return std::make_shared<const HostRef>(pybind11::reinterpret_borrow<pybind11::object>(host));
  }
  // None where the host made the record as the system's own class: the
  // record is answered as itself, with no round through the host.
  template <class T>
  HostKept kept(const T& held) const {
    const pybind11::handle host = HostObjectOf(held);
    return host && !host.get_type().is(pybind11::type::of<T>()) ? keep(host) : nullptr;
  }
  template <class... V>
  bool operator()(const HostKept& kept, const V&... v) const {
    namespace py = pybind11;
    if (!kept) return false;
    const py::handle host = static_cast<const HostRef*>(kept.get())->get();
    if constexpr (sizeof...(V) == 1)
      if (!method) {
        py::setattr(host, name, to_host(v)...);
        return true;
      }
    host.attr(name)(to_host(v)...);
    return true;
  }

 private:
  template <class V>
  static pybind11::object to_host(const V& v) {
    if constexpr (std::is_same_v<V, support::Bytes>)
      return to_pybytes(v);
    else
      return pybind11::cast(v);
  }
};

namespace rows {

template <>
struct UseRow<support::through> {
  static constexpr bool call = true;
  template <class P>
  static constexpr auto make(P p, support::through t) {
    return Hosted<P, ByHost>{p, ByHost{t.name, t.method}};
  }
};
template <class Update>
struct UseRow<support::noted<Update>> {
  static constexpr bool call = true;
  template <class P>
  static constexpr auto make(P p, support::noted<Update> n) {
    return Replayed<P, Update, ByHost>{p, n.update, ByHost{n.name, true}};
  }
};
// A part's answer: AnswerPart(own, before, held), found with the part's type.
struct PartAnswer {
  template <class E>
  void operator()(const E& own, const E& before, E& held) const {
    AnswerPart(own, before, held);
  }
};
template <class Copy>
struct UseRow<support::part<Copy>> {
  static constexpr bool call = true;
  template <class P>
  static constexpr auto make(P p, support::part<Copy> c) {
    return Part<P, Copy, PartAnswer>{{p}, c.copy, PartAnswer{}};
  }
};

}  // namespace rows

}  // namespace flashpy

namespace args {

constexpr auto RecordMembers(const Rst2DldInfoClass*) {
  return flashpy::Members{
      flashpy::Accessed(&Rst2DldInfoClass::GetAssSndPortCmdRspStr, &Rst2DldInfoClass::SetAssSndPortCmdRspStr)};
}

constexpr auto RecordMembers(const TFleximg*) {
  using C = TFleximg;
  return flashpy::Members{&C::flexname,
                          &C::filepath,
                          &C::burnaddr,
                          &C::opt_storage_type_str,
                          &C::bindtype,
                          &C::file_optional_or_forced,
                          &C::lost_but_forced_valid,
                          &C::choose_path_by_chipid,
                          &C::flx_choice_item_list,
                          &C::choice_universal_data_size,
                          &C::select_chipid_mode,
                          &C::chocflx_lost_but_frc_valid,
                          &C::flxchoc_allow_getattr_dbg};
}

// The sizes a call finds, handed on in order through the host's own
// UpdImgDldSize (the record's, or the host's object the call was given).
constexpr auto RecordMembers(const DldInfoClass*) {
  using D = DldInfoClass;
  return flashpy::Members{flashpy::Copied(&D::total_dld_size), flashpy::Copied(&D::dld_size_dict),
                          flashpy::Replayed(&D::noted, &D::UpdImgDldSize, flashpy::ByHost{"UpdImgDldSize", true})};
}

// The report, set on the host's burn-agent object the record was read from.
constexpr auto RecordMembers(const BurnAgInfo*) {
  using B = BurnAgInfo;
  return flashpy::Members{flashpy::Copied(&B::reportable),
                          flashpy::Hosted(&B::glbrst_brk, flashpy::ByHost{kBurnAgInfoFields[0]}), &B::host};
}

constexpr auto RecordMembers(const QueryAgDldClass*) {
  return flashpy::Members{flashpy::Hosted(&QueryAgDldClass::AgDownloadStatusVar, flashpy::ByHost{"AgDownloadStatusVar"})};
}

// The chip's name, through the host's SetChipName where the host made the
// context.
constexpr auto RecordMembers(const WrapClDvsChipInfoCtx*) {
  return flashpy::Members{flashpy::Hosted(&WrapClDvsChipInfoCtx::chip_name, flashpy::ByHost{"SetChipName", true})};
}

}  // namespace args

namespace flashpy {

// A diverse context's answer by the rows of its kind (a chip-information
// request's name; the other kinds take none).
inline void AnswerDiverseCtx(const args::WrapCallDiverseCtxBase& own, const args::WrapCallDiverseCtxBase& before,
                             args::WrapCallDiverseCtxBase& held) {
  using Chip = args::WrapClDvsChipInfoCtx;
  auto* o = dynamic_cast<const Chip*>(&own);
  auto* b = dynamic_cast<const Chip*>(&before);
  auto* h = dynamic_cast<Chip*>(&held);
  if (o && b && h) AnswerChanged(*h, *b, *o);
}

}  // namespace flashpy

namespace args {

// The steps a command records are added to the host's list; the host's own
// context object stays with the host's record; the response goes last,
// through the host's SetCallRspBytes where the host made the record.
constexpr auto RecordMembers(const WrapCallCtxClass*) {
  using W = WrapCallCtxClass;
  return flashpy::Members{&W::CmdStr,
                          &W::CallParaBytes,
                          flashpy::Appended(&W::CallStepInfoRecList),
                          flashpy::Part(&W::tWrapClDvsCtx, &CopyOfDvsCtx, &flashpy::AnswerDiverseCtx),
                          flashpy::HostSide(&W::tWrapClDvsCtxHost),
                          flashpy::Hosted(&W::CallRspBytes, flashpy::ByHost{"SetCallRspBytes", true})};
}

constexpr auto RecordMembers(const LdCallParaClass*) {
  constexpr auto decided = DecidedMembers(static_cast<const LdCallParaClass*>(nullptr));
  return std::apply([](auto... m) { return flashpy::Members{m...}; }, decided);
}

}  // namespace args

namespace corrand {

// Copied by their module's deep copies (the one copy every road takes),
// answered by their rows.
constexpr auto RecordCopy(const PkgRgCfgInfo*) { return &PkgRgCfgInfo::DeepCopy; }
constexpr auto RecordCopy(const PkgRgMdSynCtl*) { return &PkgRgMdSynCtl::DeepCopy; }

constexpr auto RecordMembers(const PkgRgCfgInfo*) {
  using I = PkgRgCfgInfo;
  return flashpy::Members{&I::cfg_dict,     &I::pkg_apnd_resimg_set,         &I::cfg_changed,
                          &I::rg_bwd_or_fwd, flashpy::Nested(&I::product_cfg), flashpy::Nested(&I::fwd_backup_cur_dict)};
}

// The machine's marks, phases and flags, its configuration items and the
// run's ledger.
constexpr auto RecordMembers(const PkgRgMdSynCtl*) {
  using C = PkgRgMdSynCtl;
  return flashpy::Members{&C::cur_gen_cfg_phase,
                          &C::gen_cfg_phase_finish_bitmap,
                          &C::gen_cfg_phase_mask_bitmap,
                          &C::prod_sel_cfg_updated_flag,
                          &C::regen_tgtcopy_updated_flag,
                          &C::regen_cfg_updated_flag,
                          &C::carg_sync_mode,
                          &C::drmd_roll_cond_hit,
                          &C::step_cur,
                          &C::step_prev,
                          &C::step_suc_bitmap,
                          &C::step_fail_bitmap,
                          flashpy::Nested(&C::pkg_rgcfginfo),
                          &C::dump_need_steps_cnt,
                          &C::run_ledger};
}

}  // namespace corrand

namespace support {

constexpr auto RecordMembers(const IniDocument*) { return flashpy::Members{flashpy::Whole}; }

}  // namespace support

namespace torvane {

constexpr auto RecordMembers(const InitLoadDataClass*) {
  using C = InitLoadDataClass;
  return flashpy::Members{&C::imglist,   &C::appended_resimg_list, &C::fleximglist,   &C::pkgflximglist, &C::imgidx_ag,
                          &C::imgidx_bl, &C::imgidx_sys,           &C::imgidx_cp_sys, &C::imgidx_bl_2};
}

}  // namespace torvane
