// The flexible image sections "flexfile0" to "flexfile19", plain or chosen by
// chip id, and the package flexible image sections "pkgflx0" to "pkgflx19".
#include "common/tessary.h"
#include "config/cfg_sections.h"
#include "config/cfg_sections_util.h"
#include "product/loader_sections.h"
#include "config/paths.h"
#include "config/state.h"
#include "support/pytext.h"

namespace quillet {
namespace {

namespace py = support::py;
using sections::has;

// Step 3.5: the keys every taken section may hold. 0, or ParameterError for a
// burn address that does not read as hexadecimal.
int64_t read_flex_keys(const IniDocument& conf, TFleximg& f) {
  // The section name is read from f.flexname, so the caller must set it before this call.
  const std::string& s = f.flexname;
  if (has(conf, s, "storage_type")) f.opt_storage_type_str = sections::read_text(conf, s, "storage_type");
  std::optional<int64_t> addr;
  if (int64_t r = sections::read_burnaddr(conf, s, addr); r != 0) return r;
  // Without a burnaddr key the record keeps its default address. The validity checks that follow
  // decide whether that is acceptable.
  if (addr) f.burnaddr = *addr;
  f.bindtype = has(conf, s, "bindtype") ? sections::read_text(conf, s, "bindtype") : std::string("flexfile");
  f.file_optional_or_forced =
      has(conf, s, "file_optional_or_forced") ? sections::read_num(conf, s, "file_optional_or_forced", 0, "bool") : 0;
  // This has to come before take_choice_image, which fills in the choice members afterwards.
  f.ClrAllChoiceInfo();
  return 0;
}

// Step 3.6: a chip-id choice image.
int64_t take_choice_image(const Request& args, const LoadCtx& ctx, TFleximg& f) {
  auto ch = channel();
  // Set before the checks below, because ChkValidForFlxChoc answers 0 for an image without this
  // flag.
  f.choose_path_by_chipid = 1;
  if (int64_t r = LoadFlxChoiceInfo(args, ctx, f); r != 0) {
    ch->log(py::fmt("LoadFlxChoiceInfo fail,ret=0x%x", r));
    return r;
  }
  ch->log("LoadFlxByChoice success");
  // Here 1 means valid, unlike the surrounding calls, where 0 means success.
  if (ChkValidForFlxChoc(args, f) != 1) {
    ch->log("chk_valid_for_choice fail");
    return tessary::ParameterError;
  }
  // Any failure becomes ParameterError, so a FileNotExistErr from the presence check does not
  // reach the caller as such. With a package a lost file gives 0, and the image is still listed.
  if (ChkRaiseFlxChocPath(args, ctx.rec, f) != 0) {
    ch->log("ChkRaiseFlxChocPath fail");
    return tessary::ParameterError;
  }
  ctx.rec.flexflist.push_back(f);
  ch->logDebug(py::fmt("flexflist.append(%s).", f.flexname));
  return 0;
}

// Steps 3.7 and 3.8: a plain-file image. A forced image whose file is lost
// stays in the list and ends the walk (`stop`), with or without a package.
int64_t take_plain_image(const Request& args, const LoadCtx& ctx, TFleximg& f, bool& stop) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  auto path = sections::try_text(conf, f.flexname, "filepath");
  // A key that exists but cannot be read is an error, whereas a section without the key was
  // already skipped by the caller.
  if (!path) {
    ch->logError(py::fmt("invalid config, [%s]filepath unreadable", f.flexname));
    return tessary::ParameterError;
  }
  f.filepath = ctx.ImagePath(f.flexname, "filepath", TransPlatPath(*path));
  if (f.valid() != 0) {
    // A listed image is burned: an absent address would be offset 0.
    std::optional<int64_t> addr;
    // The address read here is not stored, since read_flex_keys already set f.burnaddr. The call
    // only checks that the image may be listed.
    if (int64_t r = sections::read_burnaddr(conf, f.flexname, addr, true); r != 0) return r;
    ctx.rec.flexflist.push_back(f);
    ch->logDebug(py::fmt("flexflist.append(%s)", f.flexname));
    return 0;
  }
  // An optional image that is not valid is logged and left out. The result is 0 and `stop` stays
  // unset, so the walk goes on with the next section.
  if (f.file_optional_or_forced == 0) {
    ch->logError(py::fmt("invalid config, filepath:%s, burnaddr 0x%x", *f.filepath, f.burnaddr));
    return 0;
  }
  // A zero address is only logged at this point and does not change the returned code.
  if (f.burnaddr == 0) ch->logError("invalid config, burnaddr 0 not legal");
  stop = true;
  // The code is kept while the image is still marked and listed. Without a package it is
  // FileNotExistErr and LoadFlex returns it; with one it is 0, and `stop` alone ends the walk.
  const int64_t ret = RaiseForcedFlxNotExistErr(args, ctx.rec, f);
  f.SetLostButForceValid();
  ctx.rec.flexflist.push_back(f);
  ch->logError(py::fmt("file_optional_or_forced 1, force appended to flexflist. invalid config, filepath:%s, burnaddr 0x%x",
                       *f.filepath, f.burnaddr));
  return ret;
}

// One flexfile<idx> section; 0 when it was taken or skipped. `stop`: the
// later sections are not read.
int64_t load_flex_section(const Request& args, const LoadCtx& ctx, int64_t idx, bool& stop) {
  const IniDocument& conf = ctx.conf;
  const std::string sect = corrand::kSectFlexFamily + std::to_string(idx);
  int64_t by_chipid = 0;
  if (has(conf, sect, "choose_path_by_chipid"))
    by_chipid = sections::read_num(conf, sect, "choose_path_by_chipid", 0, "bool");
  // For a chip-id section a missing filepath is a configuration error. For any other section it
  // means the section is not in use.
  if (by_chipid == 1 && !has(conf, sect, "filepath")) {
    channel()->logError(py::fmt("LoadFlex, choose_path_by_chipid %d, but filepath not config", by_chipid));
    return tessary::ParameterError;
  }
  // A gap in the numbering does not end the walk: with only flexfile0 and flexfile3 configured,
  // both are read.
  if (!has(conf, sect, "filepath")) return 0;
  TFleximg f;
  f.flexname = sect;
  if (int64_t r = read_flex_keys(conf, f); r != 0) return r;
  return by_chipid == 1 ? take_choice_image(args, ctx, f) : take_plain_image(args, ctx, f, stop);
}

}  // namespace

int64_t LoadFlex(const Request& args, const LoadCtx& ctx) {
  StateRecords& st = ctx.rec;
  // Cleared before the walk, because ForcedFlxFileLost fills this record only when a file is lost,
  // and an earlier load's error would otherwise remain.
  st.t_flxfile_not_exit_errinfo.reset();
  st.flexflist = {};
  bool stop = false;
  // The walk ends early in two ways: a nonzero code is returned at once, while `stop` with code 0
  // ends it as a success.
  for (int64_t idx = 0; idx < tessary::gMaxDldFileNum && !stop; ++idx)
    if (int64_t r = load_flex_section(args, ctx, idx, stop); r != 0) return r;
  return 0;
}

int64_t LoadFlxChoiceInfo(const Request& args, const LoadCtx& ctx, TFleximg& f) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  if (!has(conf, f.flexname, "select_chipid_mode")) {
    ch->logError(py::fmt("LoadFlxChoiceInfo flexname %s,select_chipid_mode not exist", f.flexname));
    return tessary::ParameterError;
  }
  const std::string mode = sections::read_text(conf, f.flexname, "select_chipid_mode");
  if (mode == "file_chipid_by_ordered_index") {
    // The mode is stored before the call because the chosen loader tests f.select_chipid_mode
    // again and refuses any other value.
    f.select_chipid_mode = mode;
    return LoadFlxChocByOrderedIndex(args, ctx, f);
  }
  if (mode == "file_chipid_by_compare_seq") {
    f.select_chipid_mode = mode;
    return LoadFlxChocByCompareSeq(args, ctx, f);
  }
  ch->logError(py::fmt("LoadFlxChoiceInfo flexname %s,select_chipid_mode %s Error, not match", f.flexname, mode));
  ch->logError("Set select_chipid_mode to file_chipid_by_ordered_index or file_chipid_by_compare_seq");
  return tessary::ParameterError;
}

// Returns 1 only for a choice image that lies in ap or cp flash, has a nonzero burn address and
// holds at least one choice. Each other case gives 0.
int64_t ChkValidForFlxChoc(const Request&, const TFleximg& f) {
  auto ch = channel();
  if (f.choose_path_by_chipid != 1) return 0;
  if (f.IsOptStorTypeForAP() == 0 && f.IsOptStorTypeForCP() == 0) {
    ch->logError(py::fmt("flexname %s, choice image should be in ap or cp flash", f.flexname));
    return 0;
  }
  if (f.burnaddr == 0) {
    ch->logError(py::fmt("flexname %s, address choice image should not be 0", f.flexname));
    return 0;
  }
  if (!f.flx_choice_item_list.empty()) return 1;
  ch->logError(py::fmt("flexname %s, no valid choice configured", f.flexname));
  return 0;
}

int64_t ForcedFlxFileLost(const Request& args, StateRecords& st, const TFleximg& f, const std::string& path,
                          const char* who) {
  auto ch = channel();
  // Without a package the loss is an error code at once. With one, the details go into the state
  // record and 0 is returned, so whoever reads the result must look at the record as well.
  if (st.package_info.pkgflag == 0) {
    ch->logError(py::fmt("%s raise. pkgflag0, ret 0x%x", who, tessary::FileNotExistErr));
    return tessary::FileNotExistErr;
  }
  FlxFLNotExistErrInfo& e = st.t_flxfile_not_exit_errinfo;
  // There is one record for the whole load. A lost choice image does not stop the walk, so a later
  // loss overwrites these members.
  e.err_val = tessary::ForcedFlexFLNotExistErr;
  e.err_filename = f.flexname;
  e.err_filepath = path;
  e.err_stepinfo = sections::ld_step_name(sections::ld_step(args));
  ch->logError(py::fmt("%s raise. pkgflag1, select_product_support %d, stepinfo %s", who,
                       st.package_info.selinfo.select_product_support, e.err_stepinfo));
  return 0;
}

// The path is optional in the record, and an unset one is reported as empty text.
int64_t RaiseForcedFlxNotExistErr(const Request& args, StateRecords& rec, const TFleximg& f) {
  return ForcedFlxFileLost(args, rec, f, f.filepath.value_or(""), "RaiseForcedFlxNotExistErr");
}

int64_t LoadPkgFlx(const Request&, const LoadCtx& ctx) {
  const IniDocument& conf = ctx.conf;
  auto ch = channel();
  StateRecords& st = ctx.rec;
  // The list is rebuilt from nothing, so a repeated load replaces the earlier entries rather than
  // adding to them.
  st.pkgflxf_list = {};
  ch->setOn();
  ch->log("LoadPkgFlx");
  for (int64_t i = 0; i < tessary::gMaxPkgFlxNum; ++i) {
    const std::string sect = corrand::kSectPkgFlxFamily + std::to_string(i);
    if (!has(conf, sect, "filepath")) continue;
    TPkgFlximg p;
    p.flexname = sect;
    p.filepath = ctx.ImagePath(sect, "filepath", sections::read_text(conf, sect, "filepath"));
    if (has(conf, sect, "storage_type")) p.opt_storage_type_str = sections::read_text(conf, sect, "storage_type");
    // This check comes before read_num, and its failure ends the whole load, unlike an image that
    // is merely not valid.
    if (int64_t r = sections::burnaddr_fits(conf, sect); r != 0) return r;
    if (has(conf, sect, "burnaddr")) p.burnaddr = sections::read_num(conf, sect, "burnaddr", 0, "hex");
    if (has(conf, sect, "bindtype")) p.bindtype = sections::read_text(conf, sect, "bindtype");
    // An image that is not valid is logged and left out, and the later sections are still read.
    if (p.valid() == 1) {
      st.pkgflxf_list.push_back(p);
      ch->logDebug(py::fmt("pkgflxf_list.append(%s)", p.flexname));
    } else {
      ch->logError(py::fmt("invalid config, filepath:%s, burnaddr 0x%x", *p.filepath, p.burnaddr));
    }
  }
  return 0;
}

}  // namespace quillet
