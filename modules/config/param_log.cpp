/*
 * Writes the arguments of a run to the debug log, driven by a field list. DumpArgsPara first lets
 * the load-step object decide whether to skip, postpone or write the dump. When it writes, the
 * type of each field's dump entry picks the dump_field overload that formats it. Sink carries the
 * log function together with the load's records, because a hook may change them, so the dump is
 * more than printing.
 */
#include "config/param_log.h"

#include <functional>

#include "config/state.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;

// The items pass through repr_str and are joined by ", "; an empty list gives "[]".
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += support::py::repr_str(items[i]);
  }
  return out + "]";
}

// Where the lines go, with the load's records two dumps read and change.
struct Sink {
  std::function<void(const std::string&)> line;
  // A reference stays writable through the const Sink& that hooks receive, which dump_bl2 relies
  // on. The records must outlive the Sink.
  StateRecords& rec;
  void operator()(const std::string& s) const { line(s); }
};

// The dumps of the field list.
struct NoDump {};
struct Always {
  const char* fmt;
};
// Writes the line only when the value differs from x. An unset optional is taken as x, so it
// writes nothing.
template <class X>
struct Unless {
  X x;
  const char* fmt;
};
// One line per element; the format takes the index, then the element.
struct Each {
  const char* fmt;
};
struct Hook {
  void (*fn)(const Configuration&, const Sink&);
};
constexpr NoDump no_dump;
Always always(const char* fmt) { return {fmt}; }
template <class X>
Unless<X> unless(X x, const char* fmt) {
  return {std::move(x), fmt};
}
Each each(const char* fmt) { return {fmt}; }
Hook hook(void (*fn)(const Configuration&, const Sink&)) { return {fn}; }

// A field as its line shows it: lists as the host's list text, versions as
// signed numbers.
template <class T>
const T& shown(const T& v) {
  return v;
}
// Chosen over the template for an exact uint64_t, so ffffffffffffffff shows as -1. The overloads
// of shown and value_of must stand before dump_field: for numbers and standard types,
// argument-dependent lookup does not search this namespace.
int64_t shown(uint64_t v) { return static_cast<int64_t>(v); }
std::string shown(const std::vector<std::string>& v) { return list_text(v); }

// A field's value, an unset optional taken as `absent`.
template <class T, class X>
T value_of(const T& v, const X&) {
  return v;
}
template <class T, class X>
T value_of(const std::optional<T>& v, const X& absent) {
  return v.value_or(absent);
}

template <class T>
void dump_field(const Sink&, const Configuration&, const T&, NoDump) {}
template <class T>
void dump_field(const Sink& d, const Configuration&, const T& v, Always a) {
  d(py::fmt(a.fmt, shown(v)));
}
template <class T>
void dump_field(const Sink& d, const Configuration&, const std::optional<T>& v, Always a) {
  // An unset optional is still written, as the type's empty value: 0 for a number, empty text for
  // a string.
  d(py::fmt(a.fmt, shown(v.value_or(T{}))));
}
template <class T, class X>
void dump_field(const Sink& d, const Configuration&, const T& v, const Unless<X>& u) {
  using V = decltype(value_of(v, u.x));
  const V value = value_of(v, u.x);
  // Casting x to the value's type makes a literal such as "" compare as text against a string
  // field, not as a pointer.
  if (value != static_cast<V>(u.x)) d(py::fmt(u.fmt, shown(value)));
}
template <class T>
void dump_field(const Sink& d, const Configuration&, const T& list, Each e) {
  for (size_t i = 0; i < list.size(); ++i) d(py::fmt(e.fmt, i, list[i]));
}
template <class T>
void dump_field(const Sink& d, const Configuration& args, const T&, Hook h) {
  // The field only fixes where in the dump the hook runs; its value is not passed on.
  h.fn(args, d);
}

// The dump groups that several fields share.
void dump_skips(const Configuration& args, const Sink& d) {
  d(py::fmt("args->agskip: \t%d, ->blskip: \t%d, ->sysskip:\t%d,->cp_sysskip:\t%d", args.agskip, args.blskip,
            args.sysskip, args.cp_sysskip));
}

void dump_keys(const Configuration& args, const Sink& d) {
  if (args.use_key_union == 1) {
    d(py::fmt("args->keyfilebl:\t%s", args.keyfilebl));
    d(py::fmt("args->keyfile:   \t%s", args.keyfile));
  } else if (!args.pubkeyfilebl.empty() || !args.privkeyfilebl.empty() || !args.pubkeyfile.empty() ||
             !args.privkeyfile.empty()) {
    d(py::fmt("args->pubkeyfilebl:\t%s", args.pubkeyfilebl));
    d(py::fmt("args->privkeyfilebl:\t%s", args.privkeyfilebl));
    d(py::fmt("args->pubkeyfile:   \t%s", args.pubkeyfile));
    d(py::fmt("args->privkeyfile:   \t%s", args.privkeyfile));
  }
}

// Written while the loaded package section has the package flag set.
void dump_pkg_extract(const Configuration& args, const Sink& d) {
  if (d.rec.package_info.pkgflag != 1) return;
  d(py::fmt("args->pkg_extract_exe:\t%s", args.pkg_extract_exe));
  d(py::fmt("args->pkg_extract_para:\t%s", list_text(args.pkg_extract_para_list)));
}

// Without a second bootloader its loaded section record is cleared.
void dump_bl2(const Configuration& args, const Sink& d) {
  if (args.bootloader2_support == 1) {
    d(py::fmt("args->bl2head_biname:\t%s", args.bl2head_biname));
    d(py::fmt("args->bl2_biname:\t%s", args.bl2_biname));
  } else {
    // Changes the load's record, not args. It happens only when the field list is run, so a
    // skipped or postponed dump leaves bl2img as it was.
    d.rec.bl2img.reset();
  }
}

void dump_bl2skip(const Configuration& args, const Sink& d) {
  if (args.bl2skip == 1) d("args->bl2skip 1");
}

}  // namespace

void DumpArgsPara(const Args& args, StateRecords& rec) {
  auto ch = channel();
  const Sink d{[&ch](const std::string& line) { ch->logDebug(line); }, rec};
  LdCallParaClass* ld = args.tLdCallPara.get();
  if (ld && ld->ChkP2IPrepLdStep() == 1) {
    // In this step nothing of the dump is written. With the log on it is marked as pending for the
    // later step; with the log off no mark is set.
    if (ch->getOff() == 1) {
      d("LoadPara P2IPrepLdStep DumpArgsPara log skip");
    } else {
      ld->SetP2ILdPrepLogPend();
      d("LoadPara P2IPrepLdStep DumpArgsPara log pend");
    }
    return;
  }
  if (ld && ld->ChkP2IPrSelGenLdStep() == 1 && ld->ChkP2ILdPrepLogPend() != 0) {
    // The off state is read before setOn, so the line shows the earlier one. Clearing the mark
    // keeps a later call from switching the log on again, and this function does not switch it
    // back off.
    d(py::fmt("LoadPara PrSelGenLdStep cur logoff= %d, setOn log", ch->getOff()));
    ch->setOn();
    ld->ClrP2ILdPrepLogPend();
  }

  std::string ports;
  // Ports are joined without a separator: COM3 and COM4 give "COM3COM4".
  for (const auto& l : args.lineconfig.tLineList) ports += l->port;
  d("args->linelist com:" + ports);
// Of the list's columns only the argument name and the dump entry are used here.
#define DUMP_FIELD(atype, aname, adefault, rtype, rname, rdefault, norm, dump) dump_field(d, args, args.aname, dump);
  ARGS_EACH_FIELD(DUMP_FIELD)
#undef DUMP_FIELD
  for (const auto& f : args.flexlist)
    d(py::fmt("flexname:%s, filepath:%s, burnaddr:0x%x", f->flexname, f->filepath.value_or("None"), f->burnaddr));
  for (const auto& f : args.pkgflx_list)
    d(py::fmt("pkgflx name:%s, filepath:%s, burnaddr:0x%x", f->flexname, f->filepath.value_or("None"), f->burnaddr));
}

}  // namespace quillet
