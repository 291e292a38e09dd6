// Torvane share: the parameter hand-off, the image-list model and the
// installed set's image list slots and lookups.
#include <pybind11/stl.h>

#include "flash/handoff/param_handoff.h"
#include "flash/handoff/published_lists.h"
#include "flash/handoff/image_build.h"
#include "flash/dispatch/tools.h"
#include "flash/productline/product_line.h"
#include "flash/productline/product_loads.h"
#include "flash/dispatch/host_reads.h"
#include "python/Torvane/word_request.h"
#include "python/common/host_owned.h"
#include "python/common/bind_members.h"
#include "python/common/host_calls.h"
#include "python/common/host_lists.h"
#include "python/common/parts.h"
#include "python/common/pyhost.h"
#include "python/common/host_gil.h"
#include "python/common/host_request.h"
#include "support/errors.h"

namespace py = pybind11;
using namespace torvane;
using args::Args;

namespace {

// A type that is no text equals no entry (bytes included).
ImageInfoPtr by_host_type(ImageInfoPtr (*lookup)(const std::string&), py::handle key) {
  const flashpy::Value imgtype = flashpy::from_py(key);
  // The kind is tested before the text is taken, so a key of another kind ends in a null answer
  // and not in an error.
  return imgtype.is_text() ? lookup(imgtype.as_text()) : nullptr;
}

// An index of any size is compared with the length (a huge negative one is
// out of range), one that is no integer is refused.
ImageInfoPtr by_host_idx(ImageInfoPtr (*lookup)(int64_t), py::handle key) {
  const flashpy::Value idx = flashpy::from_py(key);
  // A host bool passes as an integer, as it does when indexing a Python list.
  if (idx.is_int() || idx.is_bool()) return lookup(idx.as_int());
  // An integer too wide for int64_t cannot be handed to the lookup, so its sign alone decides:
  // -2**70 raises IndexError, while 2**70 gives null.
  if (idx.is_bigint()) {
    if (idx.as_bigint().negative()) throw support::IndexError("list index out of range");
    return nullptr;  // not below any list's length
  }
  // An object may still stand for an index. When index() yields no number, control falls through
  // to the refusal below.
  if (idx.is_object() && idx.as_object())
    if (std::optional<int64_t> i = idx.as_object()->index()) return lookup(*i);
  // Same wording as Python's own list, so host code sees the error it would get from indexing a
  // real list.
  throw support::TypeError("list indices must be integers or slices, not " + idx.type_name());
}

// Three shapes of binding occur here: an operation bound directly with its read mode, a lambda
// that puts the one ProductLine in front of the record, and a lambda that first wraps the second
// host object in a HostRequest. The mode given to def_host_call or on_host_record has to fit what
// the operation does with the record.
void bind_handoff(flashpy::module_& m) {
  m.def("SetTopCfgFile", flashpy::released(&torvane::SetTopCfgFile), py::arg("cfgfile"));
  using flashpy::kWholeRecord, flashpy::kWholeRead;
  flashpy::def_host_call(m, "IsLoadedParaChange", kWholeRead, &IsLoadedParaChange, py::arg("args"));
  // The loads into the product line, over its lines' state.
  flashpy::def_host_call(
      m, "ChkConfParaChgForbid", kWholeRead,
      [](const Args& a) { return ChkConfParaChgForbid(*ProductLine::Instance(), a); }, py::arg("args"));
  // A Tessary.Args fills itself; any other object is read and answered as
  // loadpara reads and answers it.
  flashpy::def_host_call(
      m, "LoadParaToArgs_MuluiAsynLoad", flashpy::kHostLoad,
      [](const std::shared_ptr<Args>& a) { return LoadParaToArgsHeld(*ProductLine::Instance(), a, LoadWay::Async); },
      py::arg("args"));
  // Differs from the asynchronous load above only in leaving the way at LoadParaToArgsHeld's
  // default. Both take the record as a shared_ptr, because that is what the load is handed.
  flashpy::def_host_call(
      m, "LoadParaToArgs", flashpy::kHostLoad,
      [](const std::shared_ptr<Args>& a) { return LoadParaToArgsHeld(*ProductLine::Instance(), a); }, py::arg("args"));
  m.def("PreLoadConstPara", [](py::object cmd) {
    // what the service sets on the request the host sees once it ended
    const quillet::RefusingFor refusals("PreLoadConstPara");
    // Not const, unlike the requests that are only read further down: the answer is written back
    // through it.
    flashpy::HostRequest host(cmd);
    return flashpy::answered_judged(host, [&] {
      // The order inside matters. The request's fields are read first, so a field that raises
      // stops the call before the service runs; the service then fills `reply`, and only a service
      // that returned gets as far as answering the request.
      return flashpy::without_gil([&] {
        (void)flashpy::ArgsFromHost(host, HostRecordFields("PreLoadConstPara").reads);
        // Collects the values and the names of the members that were set, so both can be handed
        // over together.
        MemberReply reply;
        const int64_t ret = torvane::PreLoadConstPara(reply);
        // The record is moved out here, so `reply.record` must not be used afterwards.
        host.answer_members(std::move(reply.record), reply.names);
        return ret;
      });
    });
  }, py::arg("args"));
  // The inner lambda has returned, and the GIL is held again, before host_owned wraps the copy for
  // the host.
  m.def("GetCopyFromPLArgs", [] { return flashpy::host_owned(flashpy::without_gil([] { return GetCopyFromPLArgs(); })); });
  // A record filled from (or read into) the host's request.
  using FromCmd = void (*)(Args&, const flashpy::HostArgs&);
  // The three ways to fill a record are lambdas without captures, so each converts to the plain
  // FromCmd pointer and fits the table below. Adding a capture to one would break that conversion.
  const FromCmd ld_call = [](Args& a, const flashpy::HostArgs& h) {
    GetCopyFromLdCallArgs(a, flashpy::ld_call_para(h));
  };
  // Shares its walk with the next one; only the field list differs, so a field is added to the
  // list and not here.
  const FromCmd cmd_fields = [](Args& a, const flashpy::HostArgs& h) { flashpy::take_fields(a, h, CmdArgsFields()); };
  const FromCmd term_fields = [](Args& a, const flashpy::HostArgs& h) {
    flashpy::take_fields(a, h, TermModeFields());
  };
  // One binding body serves all three rows. The name is used twice, as the host's function name
  // and as the operation name given to on_host_record. Both values are captured by copy because
  // the loop variables are gone when the host calls.
  for (auto [name, copy] : {std::pair<const char*, FromCmd>{"GetCopyFromLdCallArgs", ld_call},
                            {"GetCopyFromCmdArgs", cmd_fields},
                            {"GetCopyFrTermMdCmdArgs", term_fields}})
    m.def(name,
          [name = name, copy = copy](py::object args, py::object cmd) {
            // Wrapped before the record is opened, and const because data flows only from the
            // request into `args`.
            const flashpy::HostRequest host(cmd);
            flashpy::on_host_record(name, kWholeRecord, args, [&](Args& a) { copy(a, host); });
          },
          py::arg("args"), py::arg("cmdargs"));
  // The name picks the field list through FieldsOf, so it has to stay the same in both places.
  flashpy::def_host_call(m, "ChkTermMdSupFrCmdArg", flashpy::FieldsOf("ChkTermMdSupFrCmdArg"), &ChkTermMdSupFrCmdArg,
                         py::arg("args"), py::arg("TermMdNum"));
  m.def("GetCopyToLoadParaCmdArgs",
        [](py::object args, py::object cmd) {
          // The opposite direction to the copies above: `args` is only read and the request
          // receives the values, hence the writable HostRequest inside answered_judged.
          flashpy::HostRequest host(cmd);
          flashpy::answered_judged(host, [&] {
            flashpy::on_host_record("GetCopyToLoadParaCmdArgs", kWholeRead, args,
                                    [&](const Args& a) { flashpy::answer_trans_para(a, host); });
          });
        },
        py::arg("args"), py::arg("cmdargs"));
  m.def("CheckOptStorCpFlashSup", &flashpy::check_opt_stor_cp_flash_sup, py::arg("args"));
  m.def("GetOptStorSup",
        [](py::object args, py::object cmd) {
          // cmdargs read as the chkoptstor word reads its request
          const std::span<const std::string_view> names = WordRequestNames("chkoptstor");
          const flashpy::HostRequest host(cmd, names);
          // The last argument is the line number comparison, which do_main decides from the word;
          // here it is fixed to off.
          const WordRequest request = flashpy::word_request(host, names, false);
          // Of all the names read for the word, only opt_stor_str is passed on to the check.
          return flashpy::on_host_record("GetOptStorSup", flashpy::FieldsOf("GetOptStorSup"), args,
                                         [&](Args& a) { return GetOptStorSup(a, request.text_if("opt_stor_str")); });
        },
        py::arg("args"), py::arg("cmdargs"));
}

void bind_image_lists(flashpy::module_& m) {
  m.attr("imgidx_ag") = imgidx_ag;
  m.attr("imgidx_bl") = imgidx_bl;
  m.attr("imgidx_sys") = imgidx_sys;
  m.attr("imgidx_cp_sys") = imgidx_cp_sys;
  m.attr("imgidx_bl_2") = imgidx_bl_2;
  // The rows share one pointer type, which lets a single lambda body serve them; a lookup with
  // another signature needs its own binding.
  for (auto [name, lookup] : {std::pair{"GetImgInfoByIdx", &GetImgInfoByIdx},
                              {"GetFlexImgInfoByIdx", &GetFlexImgInfoByIdx},
                              {"GetPkgflxImgInfoByIdx", &GetPkgflxImgInfoByIdx}})
    m.def(name, [lookup = lookup](py::handle i) { return by_host_idx(lookup, i); }, py::arg("idx"));
  for (auto [name, lookup] : {std::pair{"GetImgInfoByType", &GetImgInfoByType},
                              {"GetApndResImgInfoByType", &GetApndResImgInfoByType},
                              {"GetFlexImgInfoByType", &GetFlexImgInfoByType},
                              {"GetPkgflxImgInfoByType", &GetPkgflxImgInfoByType},
                              {"GetGLImgInfoByType", &GetGLImgInfoByType}})
    m.def(name, [lookup = lookup](py::handle t) { return by_host_type(lookup, t); }, py::arg("imgtype"));
  // Registered ahead of InitLoadDataClass, whose image lists are of this type.
  flashpy::bind_container<flashpy::Live<StagedImageList>>(m, "ImageInfoList");
  // A copy shares the descriptors, as a copy of a host list does; a deep copy has its own.
  flashpy::record<InitLoadDataClass, std::shared_ptr<InitLoadDataClass>>(
      m, "InitLoadDataClass", [](const InitLoadDataClass& d) { return d; },
      [](const InitLoadDataClass& d, py::handle) {
        // Begins as the sharing copy, then gives each non-null descriptor a copy of its own; empty
        // slots stay empty. The four lists are named by hand, so a further descriptor list in the
        // record must be added here, or a deep copy would go on sharing its entries.
        InitLoadDataClass c = d;
        for (StagedImageList* list : {&c.imglist, &c.appended_resimg_list, &c.fleximglist, &c.pkgflximglist})
          for (ImageInfoPtr& img : *list)
            if (img) img = img->DeepCopy();
        return c;
      })
      .def("CmpImgIdx", &InitLoadDataClass::CmpImgIdx);
  // The image-list steps on the host's record and its own list record.
  using flashpy::kWholeRecord, flashpy::kWholeRead;
  // Kept in one place so that the steps agree on their keyword names; the declared_types part
  // repeats these two names for its forwarders.
  const auto a = py::arg("args"), list_data = py::arg("tInitLoadData");
  // In the lambdas above, kWholeRecord goes with a writable Args& and kWholeRead with a const one.
  // A step that starts to write the record needs its mode changed with it.
  flashpy::def_host_call(m, "InitLdAPSpecImgInfo", kWholeRecord, &InitLdAPSpecImgInfo, a, list_data);
  flashpy::def_host_call(m, "InitLdCPSpecImgInfo", kWholeRecord, &InitLdCPSpecImgInfo, a, list_data);
  flashpy::def_host_call(m, "InitLdFlhSpecImgInfo", kWholeRecord, &InitLdFlhSpecImgInfo, a, list_data);
  flashpy::def_host_call(m, "InitPkgInfoForImg", kWholeRead, &InitPkgInfoForImg, a);
  flashpy::def_host_call(m, "InitLdMUIAsynCompare", kWholeRead, &InitLdMUIAsynCompare, a, list_data);
  flashpy::def_host_call(m, "InitLdMuluiAsynCmp", kWholeRead, &InitLdMuluiAsynCmp, a, list_data);
  flashpy::def_host_call(m, "InitLdOnceImgProc", kWholeRecord, &InitLdOnceImgProc, a, list_data);
  flashpy::def_host_call(m, "InitLdOnceImgInfo", kWholeRecord, &InitLdOnceImgInfo, a, list_data);
  flashpy::def_host_call(
      m, "InitLoadImgInfo", {},
      [](const std::shared_ptr<Args>& x) { return InitLoadImgInfo(*ProductLine::Instance(), x); }, a);
  // Neither of these two takes a parameter record, so a plain def is enough.
  m.def("GetIdxByImgInfo", &GetIdxByImgInfo, py::arg("imginfo"));
  m.def("GetFlexIdxByImgInfo", &GetFlexIdxByImgInfo, py::arg("imginfo"));
  m.def("GetGlobalImgDldInfo",
        [](py::object args, py::object tdldinfo) {
          // The walk writes sizes into `own`, never straight into the host's object; on_sizes
          // stands between the two.
          return flashpy::on_sizes(tdldinfo, "tdldinfo", [&](args::DldInfoClass& own) {
            // a field the object lacks raises once the walk needs it
            struct Info {
              // Two overloads for the two forms in which on_host_record may hand over the record:
              // a real Args, or a host object read by name. The reference stays valid only while
              // the surrounding on_sizes callback runs.
              args::DldInfoClass& own;
              int64_t operator()(const Args& a) const { return GetGlobalImgDldInfo(a, own); }
              int64_t operator()(flashpy::HostArgs& h) const {
                return GetGlobalImgDldInfo(flashpy::dld_info_fields(h), own);
              }
            };
            return flashpy::on_host_record("GetGlobalImgDldInfo", {}, args, Info{own});
          });
        },
        py::arg("args"), py::arg("tdldinfo"));
}

// The function is a template argument, so one line per tool is enough and the name serves both the
// binding and its field list.
template <auto F>
void tool(flashpy::module_& m, const char* name) {
  flashpy::def_host_call(m, name, flashpy::FieldsOf(name), F, py::arg("args"));
}

void bind_tools(flashpy::module_& m) {
  // The text must be the key under which FieldsOf knows the tool, not just a label for the host.
  tool<&genkey>(m, "genkey");
  tool<&genkeycsrc>(m, "genkeycsrc");
  tool<&genimghd>(m, "genimghd");
  tool<&efusegen>(m, "efusegen");
  tool<&cfgtoxml>(m, "cfgtoxml");
}

}  // namespace

// Defines InitLoadDataClass and the image-list functions that the declared_types part later
// fetches by name and wraps.
FLASHPY_PART(Torvane, 10, handoff) {
  bind_handoff(m);
  bind_image_lists(m);
  bind_tools(m);
}
