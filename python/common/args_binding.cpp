/*
 * Registers with pybind11 the Python face of the parameter record Args and of the records around
 * it, so that the host and the C++ handlers can work on the same objects. bind_args is the entry:
 * it registers list and set types, nested records, the ini document and its comparison, the call
 * and result records, and last Args, whose properties are generated from field tables. Where a
 * member holds a Python object of the host's, that object is kept and handed back on reading; for
 * a diverse context, set_dvs_ctx keeps a typed C++ pointer in step with it.
 */
#include "python/common/py_bytes.h"
#include "python/common/args_binding.h"
#include "python/common/args_caster.h"
#include "python/common/args_rows.h"

#include <pybind11/stl.h>

#include "args/args.h"
#include "args/cfg_diff.h"
#include "args/wrap_call_ctx.h"
#include "config/args_fields.h"
#include "python/common/member_values.h"
#include "python/common/args_records_binding.h"
#include "python/common/bind_member.h"
#include "python/common/bind_members.h"
#include "python/common/host_frames.h"
#include "python/common/host_lists.h"
#include "python/common/pyhost.h"
#include "support/ini.h"
#include "platform/serial_port.h"
#include "python/common/pyhost.h"
#include "product/corrand.h"
#include "product/halvery.h"
#include "python/common/host_gil.h"

namespace flashpy {

namespace py = pybind11;

// Declared ahead because the lambdas in bind_wrap_call use it, while its definition stands after
// the unnamed namespace.
void set_dvs_ctx(args::WrapCallCtxClass& w, py::object ctx);

namespace {

// A diverse context kind the host may derive from: its tag is the host
// object's ctx_msg, which a derived host kind may declare anew.
template <class T>
class PyDvsCtx : public T {
 public:
  using T::T;
  // The override turns a virtual call from C++ into a Python attribute lookup. The GIL guard is
  // the first local, so it is released last, after the handle and the temporary Python objects are
  // done with.
  std::optional<std::string> CtxMsg() const override {
    flashpy::HostGil gil;
    py::handle self = flashpy::host_object_of(static_cast<const T*>(this));
    // With no Python object behind this C++ one there is nothing to look up, so the tag of the C++
    // class answers.
    if (!self) return T::CtxMsg();
    if (!py::hasattr(self, "ctx_msg")) return std::nullopt;
    // The value goes through Python's str(), so a tag that is not text still gives text: ctx_msg =
    // 5 reads as "5", and None as "None", which is not the same as having no tag.
    return py::str(self.attr("ctx_msg")).cast<std::string>();
  }
};

// Follows the rule of PyDvsCtx::CtxMsg for a bare handle. It takes an instance or a class alike,
// and GetObjClsMatch uses it for both.
std::optional<std::string> host_ctx_msg(py::handle h) {
  if (!py::hasattr(h, "ctx_msg")) return std::nullopt;
  return py::str(h.attr("ctx_msg")).cast<std::string>();
}

void bind_diverse_contexts(flashpy::module_& m) {
  using namespace args;
  // The base is registered before the two kinds below, because pybind11 looks up a base type when
  // the derived class is created. PyDvsCtx is the alias class that pybind11 constructs for Python
  // subclasses, which is how their ctx_msg reaches a C++ caller. The shared_ptr holder is what
  // lets set_dvs_ctx take shared ownership of a context.
  flashpy::class_<WrapCallDiverseCtxBase, PyDvsCtx<WrapCallDiverseCtxBase>, std::shared_ptr<WrapCallDiverseCtxBase>> base(
      m, "WrapCallDiverseCtxBase");
  def_copies(base).def(py::init<>());
  flashpy::class_<WrapClDvsChipInfoCtx, WrapCallDiverseCtxBase, PyDvsCtx<WrapClDvsChipInfoCtx>,
             std::shared_ptr<WrapClDvsChipInfoCtx>>
      chip(m, "WrapClDvsChipInfoCtx");
  // Set as a plain class attribute, so the class and its instances both answer ctx_msg and a
  // Python subclass can shadow it with its own value.
  chip.attr("ctx_msg") = WrapClDvsChipInfoCtx::ctx_msg;
  def_copies(def_members(chip))
      .def(py::init<>())
      .def("GetChipName", &WrapClDvsChipInfoCtx::GetChipName)
      .def("SetChipName", &WrapClDvsChipInfoCtx::SetChipName, py::arg("chip_name"));
  flashpy::class_<WrapClDvsPreSecDldEnVerifyCtx, WrapCallDiverseCtxBase, PyDvsCtx<WrapClDvsPreSecDldEnVerifyCtx>,
             std::shared_ptr<WrapClDvsPreSecDldEnVerifyCtx>>
      ver(m, "WrapClDvsPreSecDldEnVerifyCtx");
  ver.attr("ctx_msg") = WrapClDvsPreSecDldEnVerifyCtx::ctx_msg;
  def_copies(ver).def(py::init<>());
  // A counted reference to the type object. The lambda captures it by value, so it stays valid
  // after this function and its local `base` are gone.
  py::object base_type = base;
  flashpy::class_<WrClDivrsCtxValidator>(m, "WrClDivrsCtxValidator")
      .def(py::init<>())
      .def_static(
          "GetObjClsMatch",
          [base_type](py::object obj, py::object cls) {
            // The C API answers 1, 0 or -1, and -1 means a Python exception is pending, for
            // instance when cls is not a class. It has to be thrown on as error_already_set before
            // any other Python call is made.
            int sub = PyObject_IsSubclass(cls.ptr(), base_type.ptr());
            if (sub < 0) throw py::error_already_set();
            int inst = PyObject_IsInstance(obj.ptr(), cls.ptr());
            if (inst < 0) throw py::error_already_set();
            // Only plain facts cross into the C++ validator: whether cls derives from the context
            // base, whether obj is an instance of cls, and the two tags, each empty when there is
            // no ctx_msg.
            return WrClDivrsCtxValidator::MatchFacts(sub == 1, inst == 1, host_ctx_msg(obj), host_ctx_msg(cls));
          },
          py::arg("obj"), py::arg("cls"));
}

void bind_wrap_call(flashpy::module_& m) {
  using args::WrapCallCtxClass;
  using args::StepInfoList;
  // A list of texts, the host's list operations on the very list the handlers append to.
  bind_record_list<StepInfoList>(m, "StepInfoList");
  // A copy of a record has its own step list.
  auto copy_ctx = [](const WrapCallCtxClass& w) {
    WrapCallCtxClass c = w;
    // The member copy above duplicates the pointer alone, so both records would append to one list
    // without this line. The source list is dereferenced, so a record must have a list, even an
    // empty one, when it is copied.
    c.CallStepInfoRecList = std::make_shared<StepInfoList>(*w.CallStepInfoRecList);
    return c;
  };
  // A deep copy has its own copy of the host's diverse context too.
  auto deep_ctx = [copy_ctx](const WrapCallCtxClass& w, py::handle memo) {
    WrapCallCtxClass c = copy_ctx(w);
    // A host object takes precedence: it is copied by Python's deepcopy, and set_dvs_ctx then
    // derives the typed pointer from the new object, so the two still belong together. The memo
    // keeps an object that is reached twice within one deep copy a single object. A context known
    // to C++ alone is cloned there, and with neither the copy has none.
    if (w.tWrapClDvsCtxHost)
      set_dvs_ctx(c, py::module_::import("copy").attr("deepcopy")(held_object(w.tWrapClDvsCtxHost), memo));
    else if (w.tWrapClDvsCtx)
      c.tWrapClDvsCtx = args::CopyOfDvsCtx(*w.tWrapClDvsCtx);
    return c;
  };
  def_copies(def_members(flashpy::class_<WrapCallCtxClass, std::shared_ptr<WrapCallCtxClass>>(m, "WrapCallCtxClass")),
             copy_ctx, deep_ctx)
      .def(py::init<>())
      .def_property(
          "CallStepInfoRecList", [](const WrapCallCtxClass& w) { return w.CallStepInfoRecList; },
          [](WrapCallCtxClass& w, const StepInfoList& src) {
            // The contents are replaced and the list object stays, so a list the host fetched
            // earlier shows the new steps. Assigning a record's own list back to it is a no-op.
            if (&src != w.CallStepInfoRecList.get()) *w.CallStepInfoRecList = src;
          })
      .def_property(
          "tWrapClDvsCtx",
          [](const WrapCallCtxClass& w) { return held_object(w.tWrapClDvsCtxHost); },
          [](WrapCallCtxClass& w, py::object ctx) { set_dvs_ctx(w, ctx); })
      .def("SetCmdStr", &WrapCallCtxClass::SetCmdStr, py::arg("CmdStr"))
      .def("SetCallParaBytes", [](WrapCallCtxClass& w, const py::bytes& b) { w.SetCallParaBytes(flashpy::to_bytes(b)); },
           py::arg("CallParaBytes"))
      .def("GetCallParaBytes", [](const WrapCallCtxClass& w) { return flashpy::to_pybytes(w.GetCallParaBytes()); })
      .def("SetCallRspBytes", [](WrapCallCtxClass& w, const py::bytes& b) { w.SetCallRspBytes(flashpy::to_bytes(b)); },
           py::arg("CallRspBytes"))
      .def("GetCallRspBytes", [](const WrapCallCtxClass& w) { return flashpy::to_pybytes(w.GetCallRspBytes()); })
      .def("RecToStepInfoList", &WrapCallCtxClass::RecToStepInfoList, py::arg("step_info_str"))
      .def("GetRecStepInfoList", &WrapCallCtxClass::GetRecStepInfoList)
      .def("SetWrapClDvsCtx", [](WrapCallCtxClass& w, py::object ctx) { set_dvs_ctx(w, ctx); },
           py::arg("tWrapClDvsCtx"));
}

// The reset record's answer as the host reads it: the empty text, the
// board's bytes, or the host's own value.
py::object answer_to_host(const args::CmdRspAnswer& a) {
  // The alternatives are tried in turn, and what is neither bytes nor a held host object comes out
  // as an empty Python str.
  if (const auto* b = std::get_if<support::Bytes>(&a)) return flashpy::to_pybytes(*b);
  if (const auto* held = std::get_if<args::HostHeld>(&a)) return held_object(*held);
  return py::str("");
}
// What the host stores is kept as its own object.
args::CmdRspAnswer answer_from_host(py::object v) { return hold_host(std::move(v)); }

void bind_result_records(flashpy::module_& m) {
  using namespace args;
  bind_value_map<Live<decltype(DldInfoClass::dld_size_dict), as_dict>>(m, "DldSizeDict");
  def_copies(def_members(flashpy::class_<DldInfoClass, std::shared_ptr<DldInfoClass>>(m, "DldInfoClass")))
      .def(py::init<>())
      .def("reset", &DldInfoClass::reset)
      .def("UpdImgDldSize", &DldInfoClass::UpdImgDldSize, py::arg("imgtype"), py::arg("size"))
      .def("GetImgDldSizeSelected", &DldInfoClass::GetImgDldSizeSelected, py::arg("selected_imgtype_list"));
  def_copies(def_members(flashpy::class_<QueryAgDldClass, std::shared_ptr<QueryAgDldClass>>(m, "QueryAgDldClass")))
      .def(py::init<>())
      .def("reset", &QueryAgDldClass::reset)
      .def("GetAgDldValid", &QueryAgDldClass::GetAgDldValid);
  // One reader serves both the property and GetAssSndPortCmdRspStr, so the two cannot differ in
  // how they convert the answer.
  auto rsp = [](const Rst2DldInfoClass& r) { return answer_to_host(r.GetAssSndPortCmdRspStr()); };
  // A deep copy also copies the host's value of the answer.
  def_copies(
      flashpy::class_<Rst2DldInfoClass, std::shared_ptr<Rst2DldInfoClass>>(m, "Rst2DldInfoClass"),
      [](const Rst2DldInfoClass& r) { return std::make_shared<Rst2DldInfoClass>(r); },
      [](const Rst2DldInfoClass& r, py::handle memo) {
        // The deep copy starts from a default record and carries over the answer alone, so a
        // member added to the record needs a line here as well. The answer passes through Python
        // and back: bytes from the board become a host-held bytes object in the copy, which reads
        // the same to the host.
        auto copy = std::make_shared<Rst2DldInfoClass>();
        copy->SetAssSndPortCmdRspStr(answer_from_host(
            py::module_::import("copy").attr("deepcopy")(answer_to_host(r.GetAssSndPortCmdRspStr()), memo)));
        return copy;
      })
      .def(py::init<>())
      .def_property("AssSndPortCmdRspStr", rsp,
                    [](Rst2DldInfoClass& r, py::object v) { r.SetAssSndPortCmdRspStr(answer_from_host(std::move(v))); })
      .def("GetAssSndPortCmdRspStr", rsp);
}

// Lets bind_getter tell shared pointers from other member types. This general case says no, and
// the specialization below says yes for std::shared_ptr of whatever type.
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

// A member as the host reads it: the member itself (a bound record or
// container kept alive by the record, a list or set of plain values through
// its Live view), bytes, the host's own object, or an object it holds
// (None for none, whichever modules are imported).
template <auto Member>
void bind_getter(flashpy::class_<args::Args, std::shared_ptr<args::Args>>& cls, const char* name) {
  using args::Args;
  using T = std::remove_reference_t<decltype(std::declval<Args&>().*Member)>;
  // A member of the configuration, read as one of the host's record: the
  // host knows the record's type only.
  static constexpr T Args::*M = Member;
  // The first branch that matches wins, so the order matters: the BurnAgInfo pointer has to be
  // tested before the general shared_ptr branch, which would show the C++ record instead of the
  // host's object. The last branch returns a reference, and a pybind11 property hands out a bound
  // record from it in place while keeping the Args alive; a number simply becomes a Python number.
  if constexpr (std::is_same_v<T, args::Frame>)
    cls.def_property_readonly(name, frame_get(M));
  else if constexpr (std::is_same_v<T, std::optional<support::Bytes>>)
    cls.def_property_readonly(name, [](const Args& a) { return flashpy::opt_pybytes(a.*M); });
  else if constexpr (std::is_same_v<T, std::string>)  // file-name bytes as os.fsdecode shows them
    cls.def_property_readonly(name, [](const Args& a) { return text_to_host(a.*M); });
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    cls.def_property_readonly(name, [](const Args& a) -> py::object {
      // An unset text reads as None and a set but empty one as "", so the host can tell them
      // apart.
      return (a.*M) ? py::object(text_to_host(*(a.*M))) : py::none();
    });
  else if constexpr (is_live_plain<T>::value || is_const_records<T>::value)
    cls.def_property_readonly(name, member_get(M));
  else if constexpr (std::is_same_v<T, std::shared_ptr<args::BurnAgInfo>>)  // the host's own object
    cls.def_property_readonly(name, [](const Args& a) -> py::object {
      // The null test protects the access to `host`; a record without burn-agent information reads
      // as None.
      return a.*M ? held_object((a.*M)->host) : py::none();
    });
  else if constexpr (is_shared_ptr<T>::value)
    cls.def_property_readonly(name, [](const Args& a) { return object_or_none(a.*M); });
  else
    cls.def_property_readonly(name, [](const Args& a) -> const T& { return a.*M; });
}

// Every member as a property: its getter, and the member's one conversion
// as the setter of each member the host may set.
void bind_members(flashpy::class_<args::Args, std::shared_ptr<args::Args>>& cls) {
  using args::Args;
// Takes a whole row of the field table but uses the member name alone, both as the member pointer
// and as the Python property name.
#define BIND_CFG_GETTER(atype, aname, adefault, rtype, rname, rdefault, norm, dump) \
  bind_getter<&Args::aname>(cls, #aname);
#define BIND_OWN_GETTER(type, name, init) bind_getter<&Args::name>(cls, #name);
  // The tables are expanded here into one bind_getter call per row, which creates the read-only
  // properties that the loop below extends.
  ARGS_EACH_FIELD(BIND_CFG_GETTER)
  ARGS_EACH_OWN_MEMBER(BIND_OWN_GETTER)
#undef BIND_CFG_GETTER
#undef BIND_OWN_GETTER
  const py::object property = py::module_::import("builtins").attr("property");
  // This pass has to follow the getters: it fetches each settable property from the class, takes
  // its fget, and replaces the property with one that has a setter too. A settable name without a
  // getter raises AttributeError while the module loads.
  for (const quillet::ArgsField& f : quillet::ArgsFields()) {
    // A field that may not be set keeps its read-only property, so assigning to it from Python
    // fails.
    if (!f.settable()) continue;
    const py::object getter = cls.attr(f.name).attr("fget");
    // The setter holds this pointer for as long as the class lives, so the table behind
    // ArgsFields() has to stay in place that long.
    const quillet::ArgsField* field = &f;
    // field_value runs before set_member is entered, so a value that cannot be converted raises
    // with the record unchanged.
    const py::object setter = flashpy::function(
        [field](Args& a, py::handle v) { set_member(*field, a, field_value(*field, v)); }, py::is_method(cls));
    py::setattr(cls, f.name, property(getter, setter));
  }
}

}  // namespace

void set_dvs_ctx(args::WrapCallCtxClass& w, py::object ctx) {
  // None clears both members together; clearing one alone would let the host and the handlers see
  // different contexts.
  if (ctx.is_none()) {
    w.tWrapClDvsCtx.reset();
    w.tWrapClDvsCtxHost = {};
    return;
  }
  // Any object is kept; only a diverse context is seen by the handlers.
  w.tWrapClDvsCtxHost = hold_host(ctx);
  // An object of another kind, say a plain dict, gives a null pointer here: the host still reads
  // its dict back while the handlers find no context. For a real context the pointer shares
  // ownership with the Python instance.
  w.tWrapClDvsCtx = py::isinstance<args::WrapCallDiverseCtxBase>(ctx)
                        ? ctx.cast<std::shared_ptr<args::WrapCallDiverseCtxBase>>()
                        : nullptr;
}

void bind_host_records(flashpy::module_& m) {
  bind_diverse_contexts(m);
  bind_wrap_call(m);
  bind_result_records(m);
}

// Works on the given record in place and returns the same pointer; a null record passes through.
// The burn-agent object is replaced through copy->tBurnAgInfo, so that part must not still be
// shared with the source record when this runs.
std::shared_ptr<args::Args> host_owned(std::shared_ptr<args::Args> copy, py::handle memo) {
  if (copy) own_shared(*copy);
  if (copy && copy->tBurnAgInfo && copy->tBurnAgInfo->host)
    copy->tBurnAgInfo->host =
        hold_host(py::module_::import("copy").attr("deepcopy")(held_object(copy->tBurnAgInfo->host), memo));
  return copy;
}

void bind_args(flashpy::module_& m) {
  // The lists and sets of plain values that records hold, bound once here.
  bind_record_list<Live<std::vector<std::string>>>(m, "TextList");
  // These types are registered on the Live form because pybind11/stl.h turns a plain vector into a
  // new Python list, and a change made to such a list would not reach the record.
  bind_record_list<Live<std::vector<uint64_t>>>(m, "UIntList");
  bind_record_list<Live<std::vector<std::pair<std::string, std::string>>>>(m, "TextPairList");
  bind_value_set<Live<std::set<std::string>>>(m, "TextSet");
  bind_args_records(m);

  using support::IniDocument;
  def_copies(flashpy::class_<IniDocument, std::shared_ptr<IniDocument>>(m, "IniDocument"))
      .def(py::init<>())
      .def("read_string", &IniDocument::read_string, py::arg("text"), py::arg("source") = "<string>")
      // The file is read without the GIL, its text parsed into the host's
      // document with it.
      .def(
          "read_file",
          [](IniDocument& doc, const std::string& path) {
            // While the GIL is released only the path and this local text are in use. The document
            // is left alone until the lock is back, since other Python threads may hold it.
            std::string text;
            text = flashpy::without_gil([&] { return IniDocument::file_text(path); });
            doc.read_string(text, path);
          },
          py::arg("path"))
      .def("sections", &IniDocument::sections)
      .def("has_section", &IniDocument::has_section, py::arg("section"))
      .def("has_option", &IniDocument::has_option, py::arg("section"), py::arg("option"))
      .def("options", &IniDocument::options, py::arg("section"))
      .def("get", &IniDocument::get, py::arg("section"), py::arg("option"))
      .def("get_raw", &IniDocument::get_raw, py::arg("section"), py::arg("option"))
      .def("section_items", &IniDocument::section_items, py::arg("section"))
      .def("defaults", &IniDocument::defaults)
      .def("add_section", &IniDocument::add_section, py::arg("section"))
      .def("remove_section", &IniDocument::remove_section, py::arg("section"))
      .def("set", &IniDocument::set, py::arg("section"), py::arg("option"), py::arg("value"))
      .def("remove_option", &IniDocument::remove_option, py::arg("section"), py::arg("option"))
      // As the host's reader: one path or several, the files read listed;
      // written into an open text file, or given back as text without one.
      .def(
          "read",
          [](IniDocument& doc, py::object filenames) {
            const py::module_ os = py::module_::import("os");
            std::vector<std::string> paths;
            // Text and bytes are iterable as well, so they must be recognised before the loop:
            // "a.ini" would otherwise be taken as five paths of one character each. Objects with
            // __fspath__, such as pathlib paths, also count as one path.
            if (py::isinstance<py::str>(filenames) || py::isinstance<py::bytes>(filenames) ||
                py::hasattr(filenames, "__fspath__"))
              paths.push_back(py::str(os.attr("fsdecode")(filenames)).cast<std::string>());
            else
              for (py::handle f : filenames) paths.push_back(py::str(os.attr("fsdecode")(f)).cast<std::string>());
            std::vector<std::string> read;
            // Files are parsed into the one document in the order given. If parsing one of them
            // throws, what was parsed before it stays in the document and no list is returned.
            for (const std::string& p : paths) {
              std::optional<std::string> text;
              text = flashpy::without_gil([&] { return IniDocument::readable_text(p); });
              // A file that gives no text is skipped without an error and left out of the result:
              // for ["a.ini", "none.ini"] with the second absent, the host gets ["a.ini"].
              if (!text) continue;
              doc.read_string(*text, p);
              read.push_back(p);
            }
            return read;
          },
          py::arg("filenames"))
      .def(
          "write",
          [](const IniDocument& doc, py::object file) -> py::object {
            // Without a file the text itself is the result. Otherwise it is passed in a single
            // write call, so the object needs a write method that accepts str, and the result is
            // None.
            if (file.is_none()) return py::str(doc.write());
            file.attr("write")(doc.write());
            return py::none();
          },
          py::arg("file") = py::none());

  using args::CfgDiffCls;
  // Both documents are taken as shared_ptr, the holder IniDocument is registered with, so the
  // host's own documents are passed in, the previous one first.
  def_members(flashpy::class_<CfgDiffCls, std::shared_ptr<CfgDiffCls>>(m, "CfgDiffCls"))
      .def(py::init<std::shared_ptr<IniDocument>, std::shared_ptr<IniDocument>>(), py::arg("prev_conf"),
           py::arg("cur_conf"))
      .def("IsConfigSection", &CfgDiffCls::IsConfigSection, py::arg("sec_name"))
      .def("ChkMatchLineKey", &CfgDiffCls::ChkMatchLineKey, py::arg("key_item_name"))
      .def("GetLineKeyNum", &CfgDiffCls::GetLineKeyNum, py::arg("key_item_name"))
      .def("LineChgInfoSetClear", &CfgDiffCls::LineChgInfoSetClear)
      .def("LineChgInfoSetUpd", &CfgDiffCls::LineChgInfoSetUpd, py::arg("port_idx"))
      .def("GetLineChgInfoSet", &CfgDiffCls::GetLineChgInfoSet)
      .def("SetConfUnmatchFlag", &CfgDiffCls::SetConfUnmatchFlag, py::arg("conf_unmatch_flag"))
      .def("GetConfUnmatchFlag", &CfgDiffCls::GetConfUnmatchFlag)
      .def("ChkSecItems", &CfgDiffCls::ChkSecItems, py::arg("sec_name"))
      .def("ChkSections", &CfgDiffCls::ChkSections)
      .def("ConfDiffProc", &CfgDiffCls::ConfDiffProc);

  bind_host_records(m);

  using args::Args;
  // Like the host's own records, it takes attributes of any name.
  flashpy::class_<Args, std::shared_ptr<Args>> args(m, "Args", py::dynamic_attr());
  args.def(py::init<>());
  bind_members(args);
  // A plain copy duplicates the members, so parts held by shared pointer remain common to both
  // records. A deep copy goes through DeepCopy and then host_owned, which also gives it its own
  // burn-agent object.
  def_copies(
      args, [](const Args& a) { return std::make_shared<Args>(a); },
      [](const Args& a, py::handle memo) { return host_owned(a.DeepCopy(), memo); });
}

}  // namespace flashpy
