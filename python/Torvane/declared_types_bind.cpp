// The declared types of record parameters, once every share is bound.
#include "python/Torvane/declared_types.h"
#include "python/common/parts.h"

namespace py = pybind11;

// Each attribute fetched here must already exist, or the import raises; the handoff, line and burn
// parts have to run before this one.
FLASHPY_PART(Torvane, 99, declared_types) {
  const py::object load_data = m.attr("InitLoadDataClass");
  for (const char* name : {"InitLdAPSpecImgInfo", "InitLdCPSpecImgInfo", "InitLdFlhSpecImgInfo", "InitLdMUIAsynCompare",
                           "InitLdMuluiAsynCmp", "InitLdOnceImgProc", "InitLdOnceImgInfo"})
    flashpy::declare_param_type(m, name, {"args", "tInitLoadData"}, "tInitLoadData", load_data);
  flashpy::declare_param_type(m, "GetGlobalImgDldInfo", {"args", "tdldinfo"}, "tdldinfo", m.attr("DldInfoClass"));
  // An operation of a class lists "self" too, since the forwarder becomes a plain function in the
  // class and receives the object as its first argument.
  flashpy::declare_param_type(m.attr("FlashLineOne"), "GetDldInfo", {"self", "args", "tdldinfo"}, "tdldinfo",
                              m.attr("DldInfoClass"));
  // The type is declared only: the function itself accepts any object that has the two list
  // getters.
  flashpy::declare_param_type(m, "ChkComCustFiltered", {"hwid", "filter_flags", "tFilterInfoClass"},
                              "tFilterInfoClass", m.attr("ComFilterInfoClass"));
  flashpy::declare_param_type(m.attr("FlashOperation"), "DoQueryAgDld", {"self", "args", "tQueryAgDld"},
                              "tQueryAgDld", m.attr("QueryAgDldClass"));
}
