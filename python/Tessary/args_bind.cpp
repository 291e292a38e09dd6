// Tessary share: the parameter record.
#include <pybind11/stl.h>

#include "args/args.h"
#include "config/args_fields.h"
#include "product/halvery.h"
#include "python/common/bind_members.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"
#include "python/common/host_owned.h"
#include "python/common/member_values.h"
#include "python/common/parts.h"
#include "python/common/py_bytes.h"
#include "python/common/pyhost.h"

namespace py = pybind11;
using namespace flashpy;

namespace {

// A member as the host reads it: a bound record or container the record
// keeps alive, a Live view of plain values, bytes, text as os.fsdecode shows
// file names, or the host's own object (None for none).
template <auto Member>
auto host_getter() {
  using args::Args;
  using T = std::remove_reference_t<decltype(std::declval<Args&>().*Member)>;
  static constexpr T Args::*M = Member;
  if constexpr (std::is_same_v<T, args::Frame>)
    return frame_get(M);
  else if constexpr (std::is_same_v<T, std::optional<support::Bytes>>)
    return [](const Args& a) { return flashpy::opt_pybytes(a.*M); };
  else if constexpr (std::is_same_v<T, std::string>)
    return [](const Args& a) { return text_to_host(a.*M); };
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return [](const Args& a) -> py::object { return (a.*M) ? py::object(text_to_host(*(a.*M))) : py::none(); };
  else if constexpr (is_host_container<T>)
    return member_get(M);
  else if constexpr (std::is_same_v<T, std::shared_ptr<args::BurnAgInfo>>)
    return [](const Args& a) -> py::object { return a.*M ? held_object((a.*M)->host) : py::none(); };
  else if constexpr (is_shared<T>::value)
    return [](const Args& a) { return object_or_none(a.*M); };
  else
    return [](const Args& a) -> const T& { return a.*M; };
}

// A member's property; one the host may set takes the member's one
// conversion as its setter.
template <auto Member>
void bind_member(flashpy::class_<args::Args, std::shared_ptr<args::Args>>& cls, const char* name) {
  const quillet::ArgsField& f = quillet::FindArgsField(name);
  if (f.settable())
    cls.def_property(name, host_getter<Member>(),
                     [&f](args::Args& a, py::handle v) { set_member(f, a, field_value(f, v)); });
  else
    cls.def_property_readonly(name, host_getter<Member>());
}

void bind_members(flashpy::class_<args::Args, std::shared_ptr<args::Args>>& cls) {
#define BIND_CFG_MEMBER(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  bind_member<&args::Args::aname>(cls, #aname);
#define BIND_OWN_MEMBER(type, name, init) bind_member<&args::Args::name>(cls, #name);
  ARGS_EACH_FIELD(BIND_CFG_MEMBER)
  ARGS_EACH_OWN_MEMBER(BIND_OWN_MEMBER)
#undef BIND_CFG_MEMBER
#undef BIND_OWN_MEMBER
}

}  // namespace

// After the records it holds.
FLASHPY_PART(Tessary, 40, args) {
  using args::Args;
  // Like the host's own records, it takes attributes of any name.
  flashpy::class_<Args, std::shared_ptr<Args>> args(m, "Args", py::dynamic_attr());
  args.def(py::init<>());
  bind_members(args);
  def_copies(
      args, [](const Args& a) { return std::make_shared<Args>(a); },
      [](const Args& a, py::handle memo) { return host_owned(a.DeepCopy(), memo); });
}
