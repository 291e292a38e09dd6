// Pellamy: the fuse map model.
#include <pybind11/stl.h>

#include "efuse/pellamy.h"
#include "platform/welkin.h"
#include "python/common/bind_members.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/host_json.h"
#include "python/common/host_lists.h"
#include "python/common/log_binding.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"
#include "python/common/read_only.h"

namespace py = pybind11;
using namespace pellamy;

namespace {

using flashpy::json_of;

// An ordered map as a host dict, in its order.
template <class Map>
py::dict dict_of(const Map& m) {
  // The dict is built afresh on each call, and the host's dict keeps insertion order, which is
  // what carries the map's order over. Adding or removing a key in the result leaves the C++ map
  // as it was.
  py::dict out;
  for (const auto& [k, v] : m.items()) out[py::cast(k)] = py::cast(v);
  return out;
}

// The host's value as the name/value routes take it.
FuseArg fuse_arg(py::handle h) {
  // The tests run from none to text to integer, and whatever is left falls through to OtherType.
  // The host's 5 arrives as the integer 5, while "5" stays text; nothing is parsed here, so
  // reading a number out of text is left to the method that receives it.
  const flashpy::Value v = flashpy::from_py(h);
  if (v.is_none()) return std::monostate{};
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return v.as_int();
  // An unsupported type is not raised as an error here. It travels on with its type name, so the
  // fuse method itself answers for it.
  return OtherType{v.type_name()};
}

// A method taking a name and the host's value: as its JSON, or as a fuse value.
auto with_json(int64_t (ChipFuseMod::*f)(const std::string&, support::JsonView)) {
  // The result of json_of is a temporary that lives until this return expression ends, so its view
  // holds for the whole call through f. A loader that kept the view after returning would be left
  // with a dangling one.
  return [f](ChipFuseMod& c, const std::string& name, py::handle body) { return (c.*f)(name, json_of(body).view()); };
}
// The member pointer is captured by value, because the lambda outlives this function inside the
// binding. The name must convert to text, while the value is taken as a bare handle so that any
// host type reaches fuse_arg instead of failing in pybind11's argument check.
auto with_fuse_arg(int64_t (ChipFuseMod::*f)(const std::string&, const FuseArg&)) {
  return [f](ChipFuseMod& c, const std::string& name, py::handle v) { return (c.*f)(name, fuse_arg(v)); };
}

// An empty optional becomes None, an integer a host int, and what remains is taken as Bytes.
// std::get throws on any other alternative, so a type added to FuseValue needs its own branch
// before the last line.
py::object value_of(const std::optional<FuseValue>& v) {
  if (!v) return py::none();
  if (auto* i = std::get_if<int64_t>(&*v)) return py::int_(*i);
  return flashpy::to_pybytes(std::get<Bytes>(*v));
}

}  // namespace

FLASHPY_MODULE(Pellamy, m) {
  flashpy::init_module(m);
  // Imported for its effect alone, before anything else is bound; an exception here ends the setup
  // of this module too.
  py::module_::import("Tessary");
  // Runs ahead of the assignments below, so an attribute set later under the same name replaces
  // the published value.
  for (const auto& [name, value] : welkin::PublicNames()) m.attr(name.c_str()) = value;
  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), ModName);
  m.attr("CONST_FIELD_TP_NORM_STR") = CONST_FIELD_TP_NORM_STR;
  m.attr("CONST_FIELD_TP_REPEAT_STR") = CONST_FIELD_TP_REPEAT_STR;
  m.def("GetPyExeScriptDir", &GetPyExeScriptDir);
  m.def("GetDefaultChipSetsDir", &GetDefaultChipSetsDir);
  // pos_only makes the host pass the argument by position; a call that names it as a keyword is
  // refused.
  m.def("ChkConvClusterBaseKey", &ChkConvClusterBaseKey, py::arg("cluster_name"), py::pos_only());
  m.def("GetKeyNormOrRptTp", &GetKeyNormOrRptTp, py::arg("key_name_str"), py::pos_only());
  m.def("ChkConvRptTpKey", &ChkConvRptTpKey, py::arg("key_name_str"), py::pos_only());

  // The shared_ptr holder lets the host and C++ owners keep one field object alive together, so a
  // field handed to the host does not depend on who releases it first.
  flashpy::record<FuseField, std::shared_ptr<FuseField>>(m, "FuseField")
      .def("SetFiledFuseName", &FuseField::SetFiledFuseName, py::arg("field_efuse_name"))
      .def("SetFieldTpNorm", &FuseField::SetFieldTpNorm)
      .def("SetFieldTpRepeat", &FuseField::SetFieldTpRepeat)
      .def("SetClusterOwnerNm", &FuseField::SetClusterOwnerNm, py::arg("cluster_owner_name"))
      .def("GetClusterOwnerNm", &FuseField::GetClusterOwnerNm)
      .def("GetFieldType", &FuseField::GetFieldType)
      .def("ChkFieldTpFuseNmMatch", &FuseField::ChkFieldTpFuseNmMatch, py::arg("casted_efuse_name"))
      .def("ChkConvertValArg",
           [](const FuseField& f, std::optional<std::string> v) {
             // The host gets a pair of result code and value. Its argument may be None, which
             // reaches the method as an empty optional, and a missing value comes back as None
             // through value_of, so the pair has two elements in either case.
             auto [code, value] = f.ChkConvertValArg(v);
             return py::make_tuple(code, value_of(value));
           },
           py::arg("efuse_val_str"))
      .def("GetValMatchBoolType", &FuseField::GetValMatchBoolType)
      .def("GetValMatchBytesType", &FuseField::GetValMatchBytesType)
      .def("GetAbsBitPos", &FuseField::GetAbsBitPos)
      .def("GetBitsLen", &FuseField::GetBitsLen);

  // GetClusterFieldList is bound to the data member cluster_field_list, not to a method, unlike
  // its neighbours.
  flashpy::record<ClusterItem, std::shared_ptr<ClusterItem>>(m, "ClusterItem")
      .def("SetClusterName", &ClusterItem::SetClusterName, py::arg("name"))
      .def("GetClusterFieldTp", &ClusterItem::GetClusterFieldTp)
      .def("SetClusterFieldTpRepeat", &ClusterItem::SetClusterFieldTpRepeat)
      .def("SetClusterFieldCnt", &ClusterItem::SetClusterFieldCnt, py::arg("cluster_field_cnt"))
      .def("SetClusterFieldList", &ClusterItem::SetClusterFieldList, py::arg("cluster_field_list"))
      .def("GetClusterFieldList", flashpy::member_get(&ClusterItem::cluster_field_list));

  // burning_dict and GetBurningDict both copy the map when asked: the property wraps its copy as
  // read-only, the method returns a plain dict. Neither shows bits added after it was fetched, so
  // a host that wants the current state must ask again.
  flashpy::record<FuseTgtBurningInfo, std::shared_ptr<FuseTgtBurningInfo>>(m, "FuseTgtBurningInfo")
      .def_property_readonly("burning_dict", [](const FuseTgtBurningInfo& t) { return flashpy::read_only_dict(dict_of(t.burning_dict)); })
      .def("AddBurnBit",
           [](FuseTgtBurningInfo& t, int64_t pos, py::handle v) {
             // A value of the wrong type becomes an empty optional and the method is still called,
             // so its own result code reports the problem: a call with 12 and "1" arrives as
             // position 12 with no bit.
             const flashpy::Value bit = flashpy::from_py(v);  // a host integer, not a bool
             return t.AddBurnBit(pos, bit.is_int() ? std::optional<int64_t>(bit.as_int()) : std::nullopt);
           },
           py::arg("bit_abs_pos"), py::arg("bit_val"))
      .def("AddBurnBytes",
           [](FuseTgtBurningInfo& t, int64_t pos, int64_t len, py::handle v) {
             // The length and the bytes are passed on as given; the binding does not compare them,
             // so any such check belongs to AddBurnBytes.
             const flashpy::Value b = flashpy::from_py(v);  // a bytearray is none
             return t.AddBurnBytes(pos, len, b.is_bytes() ? std::optional<Bytes>(b.as_bytes()) : std::nullopt);
           },
           py::arg("bit_abs_pos"), py::arg("bit_len"), py::arg("bytes_val"))
      .def("GetBitNeedBurn", &FuseTgtBurningInfo::GetBitNeedBurn, py::arg("bit_abs_pos"))
      .def("GetBurningDict", [](const FuseTgtBurningInfo& t) { return dict_of(t.GetBurningDict()); });

  // The three definition properties build a new plain dict on each read. Writing a key into one is
  // accepted by the dict and has no effect on the model, which changes through the methods bound
  // below.
  flashpy::def_members(flashpy::class_<ChipFuseMod, std::shared_ptr<ChipFuseMod>>(m, "ChipFuseMod"))
      .def(py::init<std::string>(), py::arg("chip_name"))
      .def_property_readonly("norm_efuse_def_dict", [](const ChipFuseMod& c) { return dict_of(c.norm_efuse_def_dict); })
      .def_property_readonly("repeat_efuse_def_dict", [](const ChipFuseMod& c) { return dict_of(c.repeat_efuse_def_dict); })
      .def_property_readonly("cluster_efuse_def_dict", [](const ChipFuseMod& c) { return dict_of(c.cluster_efuse_def_dict); })
      .def("TstDisJointPubKSet",
           [](const ChipFuseMod& c, const py::iterable& set) {
             // Any host iterable will do, a generator included, and it is walked once. Order and
             // duplicates are kept in the vector, and an element that does not convert to a 64-bit
             // integer raises before the test runs.
             std::vector<int64_t> v;
             for (py::handle h : set) v.push_back(h.cast<int64_t>());
             return c.TstDisJointPubKSet(v);
           },
           py::arg("test_set"))
      .def("GetSecDldEnNeedBurn", &ChipFuseMod::GetSecDldEnNeedBurn)
      .def("LoadClusterItem", with_json(&ChipFuseMod::LoadClusterItem), py::arg("cur_cluster_name"),
           py::arg("cur_cluster_item_dict"))
      .def("LoadFieldItemCmn",
           [](const ChipFuseMod& c, const std::string& name, py::handle body) {
             // The loader hands its field back through the third parameter. It starts null, so a
             // call that sets no field gives the host its code paired with None.
             FieldPtr rec;
             int64_t code = c.LoadFieldItemCmn(name, json_of(body).view(), rec);
             return py::make_tuple(code, rec ? py::cast(rec) : py::none());
           },
           py::arg("cur_efuse_item_kname"), py::arg("cur_field_item_dict"))
      .def("LoadRptTpFieldItem", with_json(&ChipFuseMod::LoadRptTpFieldItem), py::arg("cur_efuse_item_kname"),
           py::arg("cur_field_item_dict"))
      .def("LoadNormTpFieldItem", with_json(&ChipFuseMod::LoadNormTpFieldItem), py::arg("cur_efuse_item_kname"),
           py::arg("cur_field_item_dict"))
      .def("LoadFieldItem", with_json(&ChipFuseMod::LoadFieldItem), py::arg("cur_efuse_item_kname"),
           py::arg("cur_field_item_dict"))
      .def("BindClusterRptField", &ChipFuseMod::BindClusterRptField)
      .def("LoadFuseEqpmt", flashpy::released(&ChipFuseMod::LoadFuseEqpmt))
      .def("show_burn_dict", &ChipFuseMod::show_burn_dict)
      .def("PutFieldNV2BurnTgt",
           [](ChipFuseMod& c, const FuseField& f, const std::string& name, py::handle v) {
             // Written out by hand because with_fuse_arg fits methods that take just a name and a
             // value, and this one has a field in front. The field is a reference, so pybind11
             // refuses None for it.
             return c.PutFieldNV2BurnTgt(f, name, fuse_arg(v));
           },
           py::arg("field_item"), py::arg("casted_efuse_name"), py::arg("efuse_val_str"))
      .def("GetBurnTgtDict", [](const ChipFuseMod& c) { return dict_of(c.GetBurnTgtDict()); })
      .def("PutNormNVPair", with_fuse_arg(&ChipFuseMod::PutNormNVPair), py::arg("efuse_name"), py::arg("efuse_val_str"))
      .def("PutRptNVPair", with_fuse_arg(&ChipFuseMod::PutRptNVPair), py::arg("efuse_name_rpt"),
           py::arg("efuse_val_str"))
      .def("PutClusterRptTpNVPair", with_fuse_arg(&ChipFuseMod::PutClusterRptTpNVPair),
           py::arg("efuse_cluster_def_name"), py::arg("efuse_val_str"))
      .def("PutClusterNVPair", with_fuse_arg(&ChipFuseMod::PutClusterNVPair), py::arg("efuse_cluster_def_name"),
           py::arg("efuse_val_str"))
      .def("PutOneFuseNVPair", with_fuse_arg(&ChipFuseMod::PutOneFuseNVPair), py::arg("efuse_name"),
           py::arg("efuse_val_str"));
}
