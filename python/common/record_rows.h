#pragma once
// The rows answered through the host's own objects, the one record the
// boundary lists, and the records the call's record holds.
#include <type_traits>

#include <pybind11/pybind11.h>

#include "args/args.h"
#include "args/cfg_diff.h"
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
#include "platform/serial_port.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "support/ini.h"
#include "python/common/call_ends.h"
#include "python/common/host_gil.h"
#include "python/common/py_bytes.h"
#include "python/common/own_records.h"
#include "python/common/record_members.h"

namespace flashpy {

// The host's object a row answers through: the record's, where the host
// made it of a class of its own (host_kept), or the one it was read from.
inline HostKept keep_host(pybind11::handle host) {
  return std::make_shared<const HostRef>(pybind11::reinterpret_borrow<pybind11::object>(host));
}

// None where the host made the record as the system's own class: the
// record is answered as itself, with no round through the host.
template <class T>
HostKept host_kept(const T& held) {
  const pybind11::handle host = host_object_of(&held);
  return host && !host.get_type().is(pybind11::type::of<T>()) ? keep_host(host) : nullptr;
}

namespace rows {
template <class V>
pybind11::object to_host(const V& v) {
  if constexpr (std::is_same_v<V, support::Bytes>)
    return to_pybytes(v);
  else
    return pybind11::cast(v);
}
}  // namespace rows

template <class... V>
bool by_host(const HostKept& kept, const support::through& by, const V&... v) {
  namespace py = pybind11;
  if (!kept) return false;
  const py::handle host = static_cast<const HostRef*>(kept.get())->get();
  if constexpr (sizeof...(V) == 1)
    if (!by.method) {
      py::setattr(host, by.name, rows::to_host(v)...);
      return true;
    }
  host.attr(by.name)(rows::to_host(v)...);
  return true;
}

namespace held_detail {
template <class M, class F>
void visit(F& f) {
  if constexpr (Pointing<M>)
    f.template operator()<std::remove_const_t<typename pointee<M>::type>, false>();
  else if constexpr (support::Listed<M>)
    f.template operator()<M, true>();
}
}  // namespace held_detail

// f.template operator()<T, by_value>() for the record type T of each member
// of the call's record that holds one (by pointer, in a list, or as a value).
template <class F>
void EachHeldRecord(F&& f) {
  using namespace args;  // the members' types as the record declares them
#define FLASHPY_HELD_RECORD(type, name, init) held_detail::visit<type>(f);
  ARGS_EACH_OWN_MEMBER(FLASHPY_HELD_RECORD)
#undef FLASHPY_HELD_RECORD
}

}  // namespace flashpy

namespace args {

// A diverse context's answer by the list of its kind (a chip-information
// request's name; the other kinds list none).
inline void AnswerPart(const WrapCallDiverseCtxBase& own, const WrapCallDiverseCtxBase& before,
                       WrapCallDiverseCtxBase& held) {
  auto* o = dynamic_cast<const WrapClDvsChipInfoCtx*>(&own);
  auto* b = dynamic_cast<const WrapClDvsChipInfoCtx*>(&before);
  auto* h = dynamic_cast<WrapClDvsChipInfoCtx*>(&held);
  if (o && b && h) flashpy::AnswerChanged(*h, *b, *o);
}

}  // namespace args

namespace support {

// A document keeps its sections to itself (the host reaches them through its
// methods only), so a call copies and answers it whole.
constexpr auto RecordMembers(const IniDocument*) { return flashpy::Members{TakeAs::copied, flashpy::Whole}; }

}  // namespace support
