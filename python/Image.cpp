// Image: the image header records and the image descriptor ImageInfo.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "image/choice_flx.h"
#include "image/image_head.h"
#include "image/image_info.h"
#include "image/image_util.h"
#include "image/image_versions.h"
#include "python/common/start_up.h"
#include "python/common/py_bytes.h"
#include "python/common/bind_members.h"
#include "python/common/host_lists.h"
#include "python/common/log_binding.h"
#include "python/common/module_attrs.h"
#include "python/common/pyhost.h"
#include "python/common/host_calls.h"
#include "python/common/host_gil.h"
#include "python/common/dld_images.h"

// Keeps pybind11/stl.h from converting the list into a new Python list at every crossing, which
// would make an append by the host land in a throwaway copy. It has to stand at global scope and
// ahead of the first binding that uses the type; bind_choice then registers the list as a class.
PYBIND11_MAKE_OPAQUE(image::FlxChoiceItemList)

namespace py = pybind11;
using support::Bytes;

namespace {

using namespace image;
using Args = args::Args;

// Adds the byte conversions to a record's class and returns the class, so that further def calls
// can be chained on the result. Cls is a handle to the Python type, so passing it by value still
// changes the one registered class.
template <class Cls>
Cls codec(Cls cls) {
  using C = typename Cls::type;
  cls.def("to_bytes", [](const C& c) { return flashpy::to_pybytes(c.to_bytes()); });
  // Checked at compile time: a record type without a from_bytes taking Bytes simply gets no such
  // method from here, where an unconditional def would not compile.
  if constexpr (requires(C c, Bytes b) { c.from_bytes(b); })
    cls.def("from_bytes", [](C& c, const py::bytes& data) { c.from_bytes(flashpy::to_bytes(data)); }, py::arg("data"));
  return cls;
}

void bind_records(flashpy::module_& m) {
  codec(flashpy::record<CtlInfo>(m, "CtlInfo"));
  codec(flashpy::record<ReservedArea>(m, "ReservedArea")).def("lenth", &ReservedArea::lenth);
  codec(flashpy::record<VersionInfo>(m, "VersionInfo")).def("lenth", &VersionInfo::lenth);

  using R0 = ImageHeadReserve0;
  codec(flashpy::record<R0>(m, "ImageHeadReserve0"))
      .def_property_readonly("byte0", &R0::byte0)
      .def_property_readonly("reserved0", &R0::reserved0)
      .def("set_pullup_qspi", &R0::set_pullup_qspi, py::arg("val"))
      .def("update_dribble_cfg", &R0::update_dribble_cfg, py::arg("dribble_dld_en"), py::arg("dribble_dld_valid"))
      .def("set_is_sha224", &R0::set_is_sha224, py::arg("is224"))
      .def("get_is_sha224", &R0::get_is_sha224);

  codec(flashpy::record<BRDldUpgCtrl, std::shared_ptr<BRDldUpgCtrl>>(m, "BRDldUpgCtrl"))
      .def("SetWait100msCnt", &BRDldUpgCtrl::SetWait100msCnt, py::arg("ConnWait100msCnt"),
           py::arg("HostCtrlWait100MsCnt"))
      .def("clear", &BRDldUpgCtrl::clear);

  codec(flashpy::record<AgDldUpgCtrl, std::shared_ptr<AgDldUpgCtrl>>(m, "AgDldUpgCtrl"))
      .def_readonly_static("CPFlashNoSpaceVal", &AgDldUpgCtrl::CPFlashNoSpaceVal)
      .def_property_readonly("ChkSum", &AgDldUpgCtrl::ChkSum)
      .def("SetAPFlhSize", &AgDldUpgCtrl::SetAPFlhSize, py::arg("APFlashSizeBytes"))
      .def("SetCPFlhSize", &AgDldUpgCtrl::SetCPFlhSize, py::arg("CPFlashSizeBytes"))
      .def("clear", &AgDldUpgCtrl::clear);

  using B = ImagebodyInfo;
  // Byte fields cross the boundary by copy in both directions: the setters turn Python bytes into
  // native Bytes, and the getters build a new bytes object each time.
  codec(flashpy::record<B>(m, "ImagebodyInfo"))
      .def("lenth", &B::lenth)
      .def("SetHashValue", [](B& b, const py::bytes& v) { b.SetHashValue(flashpy::to_bytes(v)); }, py::arg("hashv"))
      .def("SetSign", [](B& b, const py::bytes& v) { b.SetSign(flashpy::to_bytes(v)); }, py::arg("sign"))
      .def("GetEcdsaSign", [](const B& b) { return flashpy::to_pybytes(b.GetEcdsaSign()); })
      .def("SetPubkey", [](B& b, const py::bytes& v) { b.SetPubkey(flashpy::to_bytes(v)); }, py::arg("pubkey"))
      .def("GetPubkey", [](const B& b) { return flashpy::to_pybytes(b.GetPubkey()); })
      .def_static(
          "PubKeyBytesOverWrite",
          [](const py::bytes& k, int64_t flag) { return flashpy::to_pybytes(B::PubKeyBytesOverWrite(flashpy::to_bytes(k), flag)); },
          py::arg("pubkey_bytes"), py::arg("curve256_or_224"))
      .def("SetIdentifier", &B::SetIdentifier, py::arg("id"))
      .def("GetIdentifier", &B::GetIdentifier)
      .def("SetBurnAddr", &B::SetBurnAddr, py::arg("addr"))
      .def("GetBurnAddr", &B::GetBurnAddr)
      .def("SetBRDldUpgCtrl", &B::SetBRDldUpgCtrl, py::arg("tBRDldUpgCtrl"), py::arg("SetFlag"))
      .def("SetAgDldUpgCtrl", &B::SetAgDldUpgCtrl, py::arg("tAgDldUpgCtrl"), py::arg("SetFlag"))
      .def("SetAgUpgCtrl", [](B&, py::object, py::object) {}, py::arg("tAgUpgCtrl"), py::arg("SetFlag"));

  using H = ImageHead;
  // Held by shared_ptr because the imghd setter of ImageInfo takes the header that way, so Python
  // and C++ can own the same header object.
  codec(flashpy::record<H, std::shared_ptr<H>>(m, "ImageHead"))
      .def("lenth", &H::lenth)
      .def("GetEcdsaSign", [](const H& h) { return flashpy::to_pybytes(h.GetEcdsaSign()); })
      .def("SetNornamlBl2RamHdFlgToRsv1", &H::SetNornamlBl2RamHdFlgToRsv1)
      .def("GetSecBl2BnHdAdFrRsv1", &H::GetSecBl2BnHdAdFrRsv1)
      .def_static("ChkSecBl2BnHdAdValidFrRsv1", &H::ChkSecBl2BnHdAdValidFrRsv1, py::arg("burn_headaddr"))
      .def("SetBaud", &H::SetBaud, py::arg("agbaud"))
      .def("GetBaud", &H::GetBaud)
      .def("UpdateGpp", &H::UpdateGpp)
      .def_static(
          "ShaBytesOverWrite", [](const py::bytes& b, int64_t is224) { return flashpy::to_pybytes(H::ShaBytesOverWrite(flashpy::to_bytes(b), is224)); },
          py::arg("sha_bytes"), py::arg("is224"))
      .def("UpdateRsv0DribbleCfg", &H::UpdateRsv0DribbleCfg, py::arg("dld_dribble_en"))
      .def("UpdateHashIH", &H::UpdateHashIH, py::arg("hashtype"), py::arg("is224"))
      .def("UpdSignAgHashIHStubTest", &H::UpdSignAgHashIHStubTest, py::arg("hashtype"), py::arg("is224"));
}

// The descriptor that stands for `self` now, the host's changes of the
// parts it was handed taken first (under the interpreter's hold).
ImagePtr current(const ImagePtr& self) {
  // Must run before CurrentVersion and with the GIL held: a lookup made first could return a
  // descriptor that lacks the host's latest changes.
  flashpy::take_host_parts();
  // self may be an older version, so callers work on the returned pointer; it also keeps that
  // version alive while they use it.
  return image::CurrentVersion(self);
}

void bind_choice(flashpy::module_& m) {
  flashpy::bind_container<FlxChoiceItemList>(m, "FlxChoiceItemList");
  using C = ChoiceFlxFileInfo;
  auto choice = flashpy::record<C, std::shared_ptr<C>>(m, "ChoiceFlxFileInfo");
  choice.def("SyncInfoFrFlexFile", &C::SyncInfoFrFlexFile, py::arg("flexfile"));

  m.def(
      "DbgGetAttrForFlxChocImg",
      [](py::object self, const std::string& item) -> py::object {
        // Casting to a reference also refuses None, which the cast to ImagePtr on the next line
        // would accept as a null pointer.
        self.cast<const ImageInfo&>();  // a TypeError for anything else
        const ImagePtr info = current(self.cast<ImagePtr>());
        DbgGetAttrForFlxChocImg(*info, item);
        // Answered directly because self.attr would go through the imghd property, whose getter
        // calls imghd() for the debug hook once more.
        if (item == "imghd") return py::cast(image::HostHead(info));  // the host's copy
        return self.attr(item.c_str());
      },
      py::arg("self"), py::arg("item"));
}

// A descriptor as the host sees it: its latest version. A write of what a
// command reads from it goes through EditVersion, so a descriptor a
// published set holds is never changed under a command.
template <class R, class... A>
auto on_current(R (ImageInfo::*f)(A...) const) {
  // Parameters and result are decayed to values. The result has to be, since the pointer from
  // current() is a temporary: a reference into the descriptor could dangle once the statement ends
  // if a newer version has replaced this one. The GIL stays held throughout, so this suits short
  // reads.
  return [f](const ImagePtr& self, std::decay_t<A>... a) -> std::decay_t<R> {
    return (current(self).get()->*f)(a...);
  };
}

template <class... A>
auto on_current(void (ImageInfo::*f)(A...)) {
  // This overload, for void methods that are not const, writes into the current version in place
  // and makes no new one. Below it serves the download's progress and state; a setter of something
  // a command reads belongs in edits() instead.
  return [f](const ImagePtr& self, std::decay_t<A>... a) { (current(self).get()->*f)(a...); };
}

// Runs call on the descriptor that EditVersion supplies and passes its result back. It neither
// takes the host's parts nor releases the GIL; edits() does both around it.
template <class R, class F>
R on_next_version(const ImagePtr& self, const F& call) {
  if constexpr (std::is_void_v<R>) {
    image::EditVersion(self, call);
  } else {
    // The callback given to EditVersion returns nothing, so the result leaves through a captured
    // local. R must be default-constructible for this, and an exception from call skips the
    // return.
    R r{};
    image::EditVersion(self, [&](ImageInfo& d) { r = call(d); });
    return r;
  }
}

// A method changing what a command reads: on the next version, without the
// interpreter (an edit waits for the one before it).
template <class R, class... A>
auto edits(R (ImageInfo::*f)(A...)) {
  return [f](const ImagePtr& self, A... a) -> R {
    // Needs the GIL, so it stays outside the without_gil block below, and comes first so that the
    // edit starts from the host's latest changes.
    flashpy::take_host_parts();
    // Waiting for an earlier edit with the GIL held could deadlock if that edit needed the
    // interpreter to finish. The arguments may be captured by reference because the whole edit
    // completes before this returns. The method called must not touch Python objects here.
    return flashpy::without_gil([&] { return on_next_version<R>(self, [&](ImageInfo& d) { return (d.*f)(a...); }); });
  };
}

// The same for a method taking the host's record (the host passes one even
// where the method reads none of it): read whole first.
template <class R, class... Q>
auto edits_with_record(const char* name, R (ImageInfo::*f)(Q...)) {
  // The host's parameter list is the record followed by A..., the types StepParams leaves over
  // from Q.... A pack cannot be declared from a tuple type directly, so the lambda deduces it from
  // a type_identity argument and is called at once: InitInfo gives one extra type for imgtype,
  // LoadImage an empty pack.
  return [&]<class... A>(std::type_identity<std::tuple<A...>>) {
    return flashpy::host_call(name, flashpy::kWholeRead, [f](const ImagePtr& self, const Args& a, A... x) -> R {
      // The method's own parameters need not be the record followed by A..., so the call goes
      // through call_step and not straight to the member pointer. All the work happens inside one
      // EditVersion.
      return on_next_version<R>(self, [&](ImageInfo& d) { return flashpy::call_step(d, f, a, x...); });
    });
  }(flashpy::StepParams<Q...>{});
}
template <class Rec, class R, class... A>
auto reads_with_record(const char* name, R (ImageInfo::*f)(const Rec&, A...) const) {
  // For const methods that take the record themselves, so no call_step is needed and no version is
  // made. The pointer from CurrentVersion lasts until the call ends, which keeps the descriptor
  // alive even if another thread puts a newer version in its place.
  return flashpy::host_call(name, flashpy::kWholeRead, [f](const ImagePtr& self, const Args& a, A... x) -> R {
    return (image::CurrentVersion(self).get()->*f)(a, x...);
  });
}

// A check of the host's record with bytes of the host's (a key, joined data).
template <class... Q>
auto with_bytes(const char* name, int64_t (ImageInfo::*f)(Q...) const) {
  return [name, f](const ImagePtr& self, py::object args, int64_t is224, const py::bytes& b) {
    // Copied out of the Python object before the record is read, so the check works on native
    // memory; the lambda below refers to the copy, which lasts until on_host_record has returned.
    const Bytes data = flashpy::to_bytes(b);
    return flashpy::on_host_record(name, flashpy::kWholeRead, args, [&](const Args& a) {
      return flashpy::call_step(*image::CurrentVersion(self), f, a, is224, data);
    });
  };
}

template <class R>
auto bytes_of(R (ImageInfo::*f)() const) {
  return [f](const ImagePtr& self) { return flashpy::to_pybytes((current(self).get()->*f)()); };
}

template <class Cls, class T>
void version_field(Cls& c, const char* name, T ImageInfo::*member) {
  // Binds one data member. Reading returns a copy taken from the current version; writing puts the
  // value into a new version, so a command already working from a published descriptor keeps the
  // old value.
  c.def_property(
      name, [member](const ImagePtr& self) -> T { return current(self).get()->*member; },
      [member](const ImagePtr& self, T v) {
        flashpy::take_host_parts();
        // v is moved into the descriptor, so the callback can deliver the value only once; a
        // second run would store a moved-from one.
        flashpy::without_gil([&] { image::EditVersion(self, [&](ImageInfo& d) { d.*member = std::move(v); }); });
      });
}

// The wrapper chosen for a method settles its effect on versions. Const reads use on_current, or
// reads_with_record and with_bytes when they need the host's record; changes to what a command
// reads use edits or edits_with_record; download progress is written in place through the void
// on_current. A new method has to be put in the right group, because a member pointer bound
// directly acts on self even when that is an outdated version.
void bind_image_info(flashpy::module_& m) {
  using I = ImageInfo;
  auto c = flashpy::def_copies(flashpy::class_<I, std::shared_ptr<I>>(m, "ImageInfo"));
  c.attr("dldidle") = I::dldidle;
  c.attr("dldstart") = I::dldstart;
  c.attr("dldsuccess") = I::dldsuccess;
  c.attr("dldfail") = I::dldfail;
  c.attr("dldskip") = I::dldskip;
  flashpy::def_members(c, [](auto& cls, const char* name, auto member) { version_field(cls, name, member); });
  // The header record and the choice list: the host's copies (HostHead).
  c.def_property(
      "imghd",
      [](const ImagePtr& self) {
        current(self)->imghd();  // the debug hook's read
        return image::HostHead(self);
      },
      [](const ImagePtr& self, std::shared_ptr<ImageHead> hd) {
        flashpy::take_host_parts();
        // The header belongs to Python and other threads may change it, so it is read while the
        // GIL is held. SetHostHead then gets only the result of that reading and can run without
        // the GIL.
        auto read = image::ReadHostHead(std::move(hd));
        return flashpy::without_gil([&] { image::SetHostHead(self, std::move(read)); });
      });
  c.def_property(
      "flx_choice_item_list",
      [](const ImagePtr& self) {
        // The result is unused: the call takes in the host's pending changes before HostChoices
        // looks the list up.
        current(self);
        return image::HostChoices(self);
      },
      flashpy::records([](const ImagePtr& self, std::shared_ptr<FlxChoiceItemList> list) {
        flashpy::take_host_parts();
        auto read = image::ReadHostChoices(std::move(list));
        return flashpy::without_gil([&] { image::SetHostChoices(self, std::move(read)); });
      }));
  c.def_property("bodypath", on_current(&I::bodypath), edits(&I::set_bodypath));
  c.def_property("headpath", on_current(&I::headpath), edits(&I::set_headpath));
  // The property and the SetLoadImgFlag and GetLoadImgFlag methods bound below run the same
  // functions, so both ways of writing make a new version.
  c.def_property("loadimgflag", on_current(&I::GetLoadImgFlag), edits(&I::SetLoadImgFlag));
  c.def_property("genimghdflag", on_current(&I::GetGenImgHdFlag), edits(&I::SetGenImgHdFlag));
  // The download's own state, changed where it is.
  c.def_property("totalsize", on_current(&I::totalsize), on_current(&I::set_totalsize));
  c.def_property("processize", on_current(&I::processize), on_current(&I::set_processize));
  c.def_property("size", on_current(&I::size), on_current(&I::set_size));
  c.def_property("dldstate", on_current(&I::dldstate), on_current(&I::SetDLDState));
  c.def_property("dlderrval", on_current(&I::dlderrval), on_current(&I::set_dlderrval));
  c.def(py::init<>())
      .def_property_readonly("data",
                             [](const ImagePtr& self) -> py::object {
                               auto d = current(self)->data();
                               // AttributeError, and not None, makes hasattr(info, 'data') false
                               // until there is data, as with a Python attribute never assigned.
                               if (!d) throw py::attribute_error("'ImageInfo' object has no attribute 'data'");
                               return flashpy::to_pybytes(d->to_bytes());
                             })
      // descriptor
      .def("InitInfo", edits_with_record("InitInfo", &I::InitInfo), py::arg("args"), py::arg("imgtype"))
      .def("UpdateID", edits(&I::UpdateID), py::arg("imgtype"))
      .def("SetAliasApndResImgType", edits(&I::SetAliasApndResImgType), py::arg("imgtype"))
      .def("SetOptStorTypeStr", edits(&I::SetOptStorTypeStr), py::arg("tOptStorTypeStr"))
      .def("GetOptStorTypeStr", on_current(&I::GetOptStorTypeStr))
      .def("IsOptStorTypeForCP", on_current(&I::IsOptStorTypeForCP))
      .def("IsOptStorTypeForAP", on_current(&I::IsOptStorTypeForAP))
      .def("SetBindType", edits(&I::SetBindType), py::arg("bindtype"))
      .def("SetBurnAddr", edits(&I::SetBurnAddr), py::arg("addr"))
      .def("SetBl2HdAddrChkFlag", edits(&I::SetBl2HdAddrChkFlag), py::arg("flag"))
      .def("ChkImgTypeAg", on_current(&I::ChkImgTypeAg))
      .def("GetImgHdCfgSrc", on_current(&I::GetImgHdCfgSrc))
      .def("GetAgImgBodyHash", bytes_of(&I::GetAgImgBodyHash))
      .def("GetImgBodyHash", bytes_of(&I::GetImgBodyHash))
      .def("GetEcdsaSign", bytes_of(&I::GetEcdsaSign))
      .def("GetPubkExtHd", bytes_of(&I::GetPubkExtHd))
      .def("ChkAgHdForSecVerifyCond", on_current(&I::ChkAgHdForSecVerifyCond))
      .def("GetImgBodyDldDribLen", on_current(&I::GetImgBodyDldDribLen))
      .def("SetDLDState", on_current(&I::SetDLDState), py::arg("stat"))
      .def("SetDLDStart", on_current(&I::SetDLDStart))
      .def("SetDLDSuccess", on_current(&I::SetDLDSuccess))
      .def("SetDLDFail", on_current(&I::SetDLDFail), py::arg("err"))
      .def("SetDLDIdle", on_current(&I::SetDLDIdle))
      .def("SetDLDSkip", on_current(&I::SetDLDSkip))
      .def("ResetDLD", on_current(&I::ResetDLD))
      .def_static("getint32", [](const py::bytes& data) { return getint32(flashpy::to_bytes(data)); }, py::arg("data"))
      .def_static(
          "ShaBytesOverWrite", [](const py::bytes& b, int64_t is224) { return flashpy::to_pybytes(I::ShaBytesOverWrite(flashpy::to_bytes(b), is224)); },
          py::arg("sha_bytes"), py::arg("is224"))
      .def("LoadImghd", edits(&I::LoadImghd))
      // chip-id choice state
      .def("ClrFlxAllChoiceInfo", edits(&I::ClrFlxAllChoiceInfo))
      .def("ClrFlxChoiceInfoStat", edits(&I::ClrFlxChoiceInfoStat))
      .def("SetFlxChoiceInfoStatOn", edits(&I::SetFlxChoiceInfoStatOn))
      .def("ChkFlxChocInfoOnNoRaise", on_current(&I::ChkFlxChocInfoOnNoRaise))
      .def("ChkFlxChoiceInfoOn", on_current(&I::ChkFlxChoiceInfoOn))
      .def("ClrFlxChoiceBindCid", edits(&I::ClrFlxChoiceBindCid))
      .def("SetFlxChoiceBindCid", edits(&I::SetFlxChoiceBindCid), py::arg("bind_chipid"))
      .def("ChkFlxChoiceBindCidSuc", on_current(&I::ChkFlxChoiceBindCidSuc))
      .def("ChkRaiseFlxChocOnNoBind", on_current(&I::ChkRaiseFlxChocOnNoBind))
      .def("ChkDbgFlxChocOnNoBind", on_current(&I::ChkDbgFlxChocOnNoBind))
      .def("ClrDbgGetAttrForFlxChocCfg", edits(&I::ClrDbgGetAttrForFlxChocCfg))
      .def("ChkDbgGetAttrForFlxChocCfg", on_current(&I::ChkDbgGetAttrForFlxChocCfg))
      .def("GetFlxChocUniDataSz", on_current(&I::GetFlxChocUniDataSz))
      // loading and sizes
      .def("SetLoadImgFlag", edits(&I::SetLoadImgFlag), py::arg("loadimgflag"))
      .def("GetLoadImgFlag", on_current(&I::GetLoadImgFlag))
      .def("SetGenImgHdFlag", edits(&I::SetGenImgHdFlag), py::arg("genimghdflag"))
      .def("GetGenImgHdFlag", on_current(&I::GetGenImgHdFlag))
      .def("GetTotalSize",
           [](const ImagePtr& self) {
             // The version is fixed while the GIL is held, and now keeps it alive while other
             // Python threads run and may publish a newer one; the size belongs to that one
             // version.
             const ImagePtr now = current(self);
             return flashpy::without_gil([&] { return now->GetTotalSize(); });
           })
      .def("LoadImage", edits_with_record("LoadImage", &I::LoadImage), py::arg("args"))
      .def("LoadImageFile", edits_with_record("LoadImageFile", &I::LoadImageFile), py::arg("args"))
      .def("ReCfgBodyPath", edits(&I::ReCfgBodyPath), py::arg("bodypath"))
      // header files and key presence
      .def("GenHeadBin",
           [](const ImagePtr& self, const ImageHead& hd) {
             const ImageHead head = hd;  // the host's record, read under the interpreter
             // The wrapper from edits() is made and called in place, so GenHeadBin runs without
             // the GIL on the local head, and a host thread assigning to hd meanwhile does not
             // disturb it.
             return edits(&I::GenHeadBin)(self, head);
           },
           py::arg("imghd"))
      .def("GenHeadBinSkip", &I::GenHeadBinSkip, py::arg("imghd"))
      .def("IsBlKeyExist", reads_with_record("IsBlKeyExist", &I::IsBlKeyExist), py::arg("args"))
      .def("IsSysKeyExist", reads_with_record("IsSysKeyExist", &I::IsSysKeyExist), py::arg("args"))
      // header generation
      .def("GenImgHdBuf", edits_with_record("GenImgHdBuf", &I::GenImgHdBuf), py::arg("args"))
      .def("GenImgHdBufFRSign", edits_with_record("GenImgHdBufFRSign", &I::GenImgHdBufFRSign), py::arg("args"))
      .def("GenAgImghd", edits_with_record("GenAgImghd", &I::GenAgImghd), py::arg("args"))
      .def("GenAgImgHdBuf", edits_with_record("GenAgImgHdBuf", &I::GenAgImgHdBuf), py::arg("args"))
      .def("GenExtAgHdFileStub", edits_with_record("GenExtAgHdFileStub", &I::GenExtAgHdFileStub), py::arg("args"))
      .def("GenImghd", edits_with_record("GenImghd", &I::GenImghd), py::arg("args"))
      .def("GenImghdForce", edits_with_record("GenImghdForce", &I::GenImghdForce), py::arg("args"))
      // verification
      .def("VerifyImage", reads_with_record("VerifyImage", &I::VerifyImage), py::arg("args"))
      .def("VerifyAgHdHashExtHd", reads_with_record("VerifyAgHdHashExtHd", &I::VerifyAgHdHashExtHd), py::arg("args"), py::arg("is224"))
      .def("VerifyImgHdHashExtHd", reads_with_record("VerifyImgHdHashExtHd", &I::VerifyImgHdHashExtHd), py::arg("args"), py::arg("is224"))
      .def("VerifyImgBodyHashExtHd", reads_with_record("VerifyImgBodyHashExtHd", &I::VerifyImgBodyHashExtHd), py::arg("args"), py::arg("is224"))
      .def("GetImgBodyDataRetPair",
           [](const ImagePtr& self) {
             const ImagePtr now = current(self);
             const auto r = flashpy::without_gil([&] { return now->GetImgBodyDataRetPair(); });
             return py::make_tuple(r.first, flashpy::to_pybytes(r.second));
           })
      .def("VerifyImgBodyJoinHashExtHd", with_bytes("VerifyImgBodyJoinHashExtHd", &I::VerifyImgBodyJoinHashExtHd), py::arg("args"), py::arg("is224"), py::arg("additional_join_data"))
      .def("VerifyImgSignExtHdEPubk", with_bytes("VerifyImgSignExtHdEPubk", &I::VerifyImgSignExtHdEPubk), py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"))
      .def("VerifySignUseExtPubkProc", with_bytes("VerifySignUseExtPubkProc", &I::VerifySignUseExtPubkProc), py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"))
      .def_static("ExtHdAssPubKeyStubTest", [] { return flashpy::to_pybytes(I::ExtHdAssPubKeyStubTest()); })
      .def("VerifyPflxImgHdBodyMergeTp", with_bytes("VerifyPflxImgHdBodyMergeTp", &I::VerifyPflxImgHdBodyMergeTp), py::arg("args"), py::arg("is224"), py::arg("pubkey_bytes"))
      // flexible images chosen by chip id
      .def("SetDbgGetAttrForFlxChocCfg", edits(&I::SetDbgGetAttrForFlxChocCfg))
      .def("InitFlxInfoByChoice",
           [](const ImagePtr& self, const ChoiceFlxFileInfo& rec) {
             flashpy::take_host_parts();
             // rec is the host's object, so it is read here while the GIL is held; only the value
             // made from it is moved into the part that runs without the GIL.
             auto choice = image::ReadHostChoice(rec);
             return flashpy::without_gil([&] { image::InitHostChoice(self, std::move(choice)); });
           },
           py::arg("tFlxChoiceInfo"))
      .def("BindPathFrFlxChoiceByCid", edits_with_record("BindPathFrFlxChoiceByCid", &I::BindPathFrFlxChoiceByCid),
           py::arg("args"), py::arg("chipid_hex_str"));
}

}  // namespace

FLASHPY_MODULE(Image, m) {
  flashpy::init_module(m);
  // Neighbours first: Args comes from Tessary.
  py::module_::import("Kerrow");
  py::module_::import("Tessary");
  py::module_::import("Sallow");

  flashpy::set_module_logger(m, std::make_shared<ventry::LogMgr>(), ModName);
  flashpy::def_numbers(m, {FLASHPY_NUMBER(TIMIDENTIFIER), FLASHPY_NUMBER(OBMIDENTIFIER), FLASHPY_NUMBER(OBSIDENTIFIER),
                           FLASHPY_NUMBER(DKBIDENTIFIER), FLASHPY_NUMBER(CPBIDENTIFIER),
                           FLASHPY_NUMBER(OPTHRESERVEDAREAID), FLASHPY_NUMBER(FLEXIDENTIFIER),
                           FLASHPY_NUMBER(PKGFLXIDENTIFIER)});
  m.attr("alias_apnd_resimg_prefix") = alias_apnd_resimg_prefix;

  m.def("trans", [](const py::bytes& s) { return trans(flashpy::to_bytes(s)); }, py::arg("s"));
  m.def(
      "getint",
      [](const py::bytes& data) {
        std::string hex = getint_hex(flashpy::to_bytes(data));
        // The value may exceed 64 bits, so it travels as hexadecimal text: "ff01" becomes 65281.
        // PyLong_FromString returns a new reference, which reinterpret_steal takes over; borrowing
        // it would leak the integer.
        return py::reinterpret_steal<py::int_>(PyLong_FromString(hex.c_str(), nullptr, 16));
      },
      py::arg("data"));
  m.def("getint32", [](const py::bytes& data) { return getint32(flashpy::to_bytes(data)); }, py::arg("data"));
  m.def("getint64", [](const py::bytes& data) { return getint64(flashpy::to_bytes(data)); }, py::arg("data"));
  m.def("GetImgName", [](const std::string& p) { return GetImgName(p); }, py::arg("biname"));
  m.def("GetImgPath", [](const std::string& p) { return GetImgPath(p); }, py::arg("imgname"));

  // The order matters: pybind11 fixes the type names in a signature when a method is defined, so
  // ImageHead and ChoiceFlxFileInfo have to be registered by the time the ImageInfo methods
  // mention them; otherwise the docstrings would show C++ names.
  bind_records(m);
  bind_choice(m);
  bind_image_info(m);
}
