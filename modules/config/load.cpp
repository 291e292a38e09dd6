#include "config/load.h"

#include "common/sallow.h"
#include "common/tessary.h"
#include "args/cfg_diff.h"
#include "config/cfg_reader.h"
#include "config/cfg_sections.h"
#include "config/digest_gate.h"
#include "config/load_sections.h"
#include "config/param_log.h"
#include "config/paths.h"
#include "config/state.h"
#include "product/loader_sections.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"
#include "product/asso_frames.h"
#include "product/halvery.h"

namespace quillet {
namespace {

namespace py = support::py;

bool no_cfgfile(const Request& args) { return !args.cfgfile || args.cfgfile->empty(); }

// Logs the constants ConstUpdateFromCfg replaced.
void log_const_update(int64_t changed) {
  auto ch = channel();
  if (changed & tessary::UpdatedAPFlashMaxSize) ch->logDebug(py::fmt("ap_flash_size:0x%x", tessary::APFlashMaxSize()));
  if (changed & tessary::UpdatedCPFlashMaxSize) ch->logDebug(py::fmt("cp_flash_size:0x%x", tessary::CPFlashMaxSize()));
  if (changed & tessary::UpdatedCPFlashBaseAddr)
    ch->logDebug(py::fmt("cp_flash_base_addr:0x%x", tessary::CPFlashBaseAddr()));
}

// The file's bytes and their parse; nullopt, after the read-error line, when
// it cannot be read (a directory or an unreadable file included) or parsed.
struct Parsed {
  support::Bytes bytes;
  std::shared_ptr<support::IniDocument> doc;
};
std::optional<Parsed> read_config(const std::string& path) {
  Parsed p;
  try {
    p.bytes = support::read_file_bounded(path, support::kMaxIniFileSize);
    p.doc = std::make_shared<support::IniDocument>();
    p.doc->read_string(std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
  } catch (const support::HostError& e) {
    channel()->log(py::fmt("ConfigParser read error from cfgfile(%s), please check it", path));
    channel()->logError(py::fmt("LoadPara cfgfile(%s) cannot be read as INI: %s", path, e.what()));
    return std::nullopt;
  }
  return p;
}

// The channel is on again whichever way the load ends, so a silenced load
// that fails leaves no later line of the module unwritten.
struct ChannelOnAtExit {
  ~ChannelOnAtExit() { channel()->setOn(); }
};

int64_t check_load_step(const Request& args) {
  auto ch = channel();
  if (!args.tLdCallPara) {
    ch->logError("LoadPara tLdCallPara not exist");
    return tessary::ParameterError;
  }
  if (args.tLdCallPara->ChkParaAssValid() != 1) {
    ch->logError("LoadPara tLdCallPara.ChkParaAssValid False");
    return tessary::ParameterError;
  }
  if (args.tLdCallPara->TestAndSetP2ILdStat() != 1) {
    ch->logError("LoadPara tLdCallPara.TestAndSetP2ILdStat False");
    return tessary::ParameterError;
  }
  return 0;
}

int64_t load_product_manager(Configuration& args) {
  const char* name = "PRMgrCfg.json";
  args.prmgrcfg_path = GetDefaultAbsFile(name);
  if (int64_t r = halvery::LoadPrMgrProc(args); r != 0) {
    channel()->logError(py::fmt("LoadPara LoadPrMgrCfg %s failed %d", name, r));
    return r;
  }
  channel()->log(py::fmt("LoadPara LoadPrMgrCfg %s success", name));
  return 0;
}

// The top configuration file: the host's, made absolute, or the default one;
// registered as the top file. The load keeps the name it stored: a host
// thread may name another top file while it runs.
int64_t resolve_cfgfile(const Request& args, std::string& cfgfile) {
  auto ch = channel();
  if (no_cfgfile(args)) {
    cfgfile = GetDefaultCfgFile();
  } else {
    cfgfile = *args.cfgfile;
    if (!support::path_exists(cfgfile)) {
      ch->logError(py::fmt("LoadPara failed, cfgfile(%s) not exist", cfgfile));
      return tessary::FileNotExistErr;
    }
  }
  std::string stored;
  if (int64_t r = StoreTopCfgFile(cfgfile, stored); r != 0) return r;
  cfgfile = stored;
  if (chk_chinese_forbid() == 1 && find_chinese_bytes(cfgfile)) {
    ch->setOn();
    ch->logError(py::fmt("LoadPara failed, cfgfile(%s) contain chinese", cfgfile));
    return tessary::ChineseCharsErr;
  }
  return 0;
}

// The normalisers of the field list: a section record's member as the Args value.
template <class T>
const T& Same(const T& v) {
  return v;
}
std::string OrEmpty(const std::optional<std::string>& v) { return v.value_or(""); }
int64_t OrZero(const std::optional<int64_t>& v) { return v.value_or(0); }
std::string TraceText(const std::optional<std::string>& v) { return v.value_or("0"); }
uint64_t Unsigned(int64_t v) { return static_cast<uint64_t>(v); }
int64_t GHash(const std::optional<int64_t>& v) { return v.value_or(0) != 0 ? 2 : 0; }

int64_t AgBaud(const std::optional<int64_t>& v) {
  const int64_t agbaud = v.value_or(0);
  if (agbaud > 3200000) {
    channel()->logError(py::fmt("agbaud too big %d, set to 3200000", agbaud));
    return 3200000;
  }
  if (agbaud == 0) return 1500000;
  return agbaud < 115200 ? 115200 : agbaud;
}

int64_t PrmpTime(const std::optional<int64_t>& v) {
  const int64_t prmptime = v.value_or(0);
  if (prmptime > 0 && prmptime < 10) {
    channel()->logError(py::fmt("prmptime too small %d, set to 10", prmptime));
    return 10;
  }
  return prmptime;
}

// Every association field, from the section record the list names for it.
void copy_asso_fields(TrAssoParaClass& a, const StateRecords& st) {
#define ASSO_COPY_FROM(record, type, name, adefault, rdefault, decl, getter) a.name = record.name;
#define ASSO_FROM_SELINFO(...) ASSO_COPY_FROM(st.package_info.selinfo, __VA_ARGS__)
#define ASSO_FROM_PACKAGE_INFO(...) ASSO_COPY_FROM(st.package_info, __VA_ARGS__)
#define ASSO_FROM_STORAGE_CFG(...) ASSO_COPY_FROM(st.storage_cfg, __VA_ARGS__)
#define ASSO_FROM_CONTROL(...) ASSO_COPY_FROM(st.control, __VA_ARGS__)
#define ASSO_FROM_BL2IMG(...) ASSO_COPY_FROM(st.bl2img, __VA_ARGS__)
#define ASSO_FROM_CP_SYSIMG(...) ASSO_COPY_FROM(st.cp_sysimg, __VA_ARGS__)
  ASSO_FIELDS(ASSO_FROM_SELINFO, ASSO_FROM_PACKAGE_INFO, ASSO_FROM_STORAGE_CFG, ASSO_FROM_CONTROL, ASSO_FROM_BL2IMG,
              ASSO_FROM_CP_SYSIMG)
#undef ASSO_COPY_FROM
#undef ASSO_FROM_SELINFO
#undef ASSO_FROM_PACKAGE_INFO
#undef ASSO_FROM_STORAGE_CFG
#undef ASSO_FROM_CONTROL
#undef ASSO_FROM_BL2IMG
#undef ASSO_FROM_CP_SYSIMG
}

// Every field of the list, from its section record through its normaliser.
void copy_listed_fields(Configuration& args, const StateRecords& st) {
#define COPY_FROM(record, atype, aname, adefault, rtype, rname, rdefault, norm, dump) args.aname = norm(record.rname);
#define FROM_CONFIG(...) COPY_FROM(st.config, __VA_ARGS__)
#define FROM_PACKAGE_INFO(...) COPY_FROM(st.package_info, __VA_ARGS__)
#define FROM_SECURITY(...) COPY_FROM(st.security, __VA_ARGS__)
#define FROM_AGIMG(...) COPY_FROM(st.agimg, __VA_ARGS__)
#define FROM_BLIMG(...) COPY_FROM(st.blimg, __VA_ARGS__)
#define FROM_BL2IMG(...) COPY_FROM(st.bl2img, __VA_ARGS__)
#define FROM_SYSIMG(...) COPY_FROM(st.sysimg, __VA_ARGS__)
#define FROM_CP_SYSIMG(...) COPY_FROM(st.cp_sysimg, __VA_ARGS__)
#define FROM_STORAGE_CFG(...) COPY_FROM(st.storage_cfg, __VA_ARGS__)
#define FROM_CONTROL(...) COPY_FROM(st.control, __VA_ARGS__)
  ARGS_FIELDS(FROM_CONFIG, FROM_PACKAGE_INFO, FROM_SECURITY, FROM_AGIMG, FROM_BLIMG, FROM_BL2IMG, FROM_SYSIMG,
              FROM_CP_SYSIMG, FROM_STORAGE_CFG, FROM_CONTROL)
#undef COPY_FROM
#undef FROM_CONFIG
#undef FROM_PACKAGE_INFO
#undef FROM_SECURITY
#undef FROM_AGIMG
#undef FROM_BLIMG
#undef FROM_BL2IMG
#undef FROM_SYSIMG
#undef FROM_CP_SYSIMG
#undef FROM_STORAGE_CFG
#undef FROM_CONTROL
}

// A sub-loader's failure, logged with its own line.
int64_t sub_failed(int64_t r, const char* fmt) {
  channel()->logError(py::fmt(fmt, r));
  return r;
}

// The section steps with the sub-loaders between them, in load order. A
// refused path ends the load after the step that read it.
int64_t load_sections(Args& args, const LoadCtx& ctx) {
  const support::IniDocument& conf = ctx.conf;
  auto or_refused = [&](int64_t r) { return r != 0 ? r : ctx.refused; };
  if (int64_t r = LoadLineCfg(ctx); r != 0) return r;
  if (int64_t r = or_refused(LoadPkgInfo(args, ctx)); r != 0)
    return sub_failed(r, "invalid config, LoadPkgInfo fail %d");
  if (int64_t r = ChkAndLdDefaultXPK(args, ctx.rec, conf); r != 0)
    return sub_failed(r, "invalid config, ChkAndLdDefaultXPK fail %d");
  if (int64_t r = or_refused(LoadStorCfg(args, ctx)); r != 0)
    return sub_failed(r, "invalid config, LoadStorCfg fail %d");
  LoadSecurityCfg(ctx);
  if (int64_t r = or_refused(LoadAgBlImgCfg(ctx)); r != 0) return r;
  if (int64_t r = or_refused(LoadBl2SysCpImgCfg(ctx)); r != 0) return r;
  if (int64_t r = or_refused(LoadAppendResImgs(args, ctx)); r != 0)
    return sub_failed(r, "LoadPara LoadAppendResImgs failed, ret (0x%x)");
  LoadRstDetTrcCfg(ctx);
  LoadLinkDldCfg(ctx);
  if (int64_t r = LoadSecDldRomVerCfg(ctx); r != 0) return r;
  LoadAssistRtCtlCfg(ctx);
  if (int64_t r = LoadPortFilterCfg(ctx); r != 0) return r;
  if (int64_t r = or_refused(LoadFlex(args, ctx)); r != 0) return sub_failed(r, "LoadPara fail, LoadFlex error %x");
  // It switches the channel on again; only a burn address past 32 bits
  // ends the load, an image it cannot use is left out.
  return or_refused(LoadPkgFlx(args, ctx));
}

// The digest, the parse and its change record of a load that succeeded.
void record_load(Configuration& args, const Parsed& parsed, const support::Bytes& cur, bool digest_new) {
  if (digest_new) UpdateNewDigest(cur);
  args.curdigest = cur;
  args.prev_conf_parsed = args.cur_conf_parsed ? args.cur_conf_parsed : parsed.doc;
  args.cur_conf_parsed = parsed.doc;
  args.t_conf_diff = std::make_shared<CfgDiffCls>(args.prev_conf_parsed, args.cur_conf_parsed);
  channel()->logDebug(py::fmt("Load para curdigest %s", trans(cur)));
  DumpPara();
}

// The whole load into args and `rec`; `cfg_dir` is the folder its paths
// were resolved against.
int64_t load_para(Args& args, StateRecords& rec, std::string& cfg_dir) {
  ChannelOnAtExit restore;
  auto ch = channel();
  ch->logDebug(py::fmt("exe path: %s", GetPyExeScriptDir()));
  if (int64_t r = check_load_step(args); r != 0) return r;
  if (int64_t r = load_product_manager(args); r != 0) return r;
  std::string cfgfile;
  if (int64_t r = resolve_cfgfile(args, cfgfile); r != 0) return r;
  if (int64_t r = RecoverKilledSets({cfgfile}, ch); r != 0) return r;
  auto parsed = read_config(cfgfile);
  if (!parsed) return tessary::FileNotExistErr;

  const support::Bytes cur = GetCurDigest(parsed->bytes);
  const bool digest_new = GateLogByDigest(cur);
  ch->log(py::fmt("LoadPara from cfgfile(%s) ", cfgfile));
  const LoadCtx ctx = MakeLoadCtx(cfgfile, *parsed->doc, rec);
  if (int64_t r = load_sections(args, ctx); r != 0) return r;
  ch->setOn();
  record_load(args, *parsed, cur, digest_new);
  cfg_dir = ctx.dir;
  return 0;
}

// Every loaded value onto args: the listed fields, what no section record
// holds, the transfer parameters and the image lists.
void to_args(Args& args, StateRecords& st, const std::string& cfg_dir) {
  copy_listed_fields(args, st);
  args.lineconfig = st.lineconfig;
  args.pkg_cfg_file_absdir = cfg_dir;
  args.cp_syshead_biname = "";
  const auto& c = st.control;

  // Transfer parameters. A product frame that did not load is handed on as
  // an empty, not-loaded frame.
  auto tp = std::make_shared<TransParaClass>();
  args.tTransPara = tp;
  tp->AutoTerminateList = c.auto_terminate_list;
  TrAssoParaClass& a = tp->tAssoPara;
  a.reset();
  halvery::PutAssoFrames(a, args.tHalvery, args.tXPKPRFrm);
  copy_asso_fields(a, st);
  tp->tTransAssoLdRslt.t_flxfile_not_exit_errinfo = st.t_flxfile_not_exit_errinfo;
  TransSubAParaClass& sub = tp->tTransSubAPara;
  sub.filter_embedusb = st.config.filter_embedusb;
  sub.filter_externcom = st.config.filter_externcom;
  sub.embedusb_hwid_list = st.config.embedusb_hwid_list;
  sub.filter_explicitcom_list = st.config.filter_explicitcom_list;
  sub.assist_second_port_cmd = c.assist_second_port_cmd;
  tp->AutoModeNotSupport = c.automode_not_support;

  args.appended_resimg_list = args::SharedRecordsOf(st.appended_resimg_list);
  args.apndresimg_loadskip_set = st.apndresimg_loadskip_set;
  args.flexlist = args::SharedRecordsOf(st.flexflist);
  args.pkgflx_list = args::SharedRecordsOf(st.pkgflxf_list);

  // The flash windows are published with the installed set, not here.
  DumpArgsPara(args, st);
}

int64_t load_to_args(Args& args, StateRecords& rec) {
  std::string cfg_dir;
  if (int64_t r = load_para(args, rec, cfg_dir); r != 0) {
    channel()->logError(py::fmt("LoadParaToArgs failed 0x%x  ", r));
    return r;
  }
  to_args(args, rec, cfg_dir);
  return 0;
}

// Records of a host's load, begun from the committed ones and committed
// when the load ends, however it ends.
struct HostLoadRecords {
  std::shared_ptr<StateRecords> rec = std::make_shared<StateRecords>(*CommittedRecords());
  ~HostLoadRecords() { CommitRecords(std::move(rec)); }
};

}  // namespace

LoadResult Load(const std::optional<std::string>& path, const Args& request) {
  auto args = std::make_shared<Args>(request);
  args->cfgfile = path;
  auto rec = std::make_shared<StateRecords>(*CommittedRecords());
  const int64_t code = load_to_args(*args, *rec);
  return {code, {std::move(args), std::move(rec)}};
}

int64_t LoadPara(Args& args) {
  HostLoadRecords records;
  std::string cfg_dir;
  return load_para(args, *records.rec, cfg_dir);
}

int64_t LoadParaToArgs(Args& args) {
  HostLoadRecords records;
  return load_to_args(args, *records.rec);
}

int64_t PreLoadConstPara(Args& args) {
  auto ch = channel();
  std::string path;
  if (no_cfgfile(args)) {
    path = GetDefaultCfgFile();
    if (int64_t r = SetTopCfgFile(path); r != 0) return r;
  } else {
    path = *args.cfgfile;
    if (!support::path_exists(path)) {
      ch->logError(py::fmt("LoadPara failed, cfgfile(%s) not exist", path));
      return tessary::FileNotExistErr;
    }
  }
  if (!support::path_exists(path)) {
    ch->logError(py::fmt("LoadPara failed, cfgfile(%s) not exist", path));
    return tessary::FileNotExistErr;
  }
  auto parsed = read_config(path);
  if (!parsed) return tessary::FileNotExistErr;
  const support::IniDocument& conf = *parsed->doc;

  TPreLoadPara pre;
  const char* section = corrand::kSectStorage;
  if (conf.has_section(section)) {
    auto hex = [&](const char* option, int64_t& field) {
      if (conf.has_option(section, option)) field = CfgTryGetNum(conf, section, option, "hex").value_or(field);
    };
    hex("ap_flash_size", pre.ap_flash_size);
    hex("cp_flash_size", pre.cp_flash_size);
    hex("cp_flash_base_addr", pre.cp_flash_base_addr);
    if (int64_t r = ChkFlashKeysFit(conf, true); r != 0) return r;
  }
  if (int64_t r = ChkFlashWindows(tessary::APFlashBaseAddr, pre.ap_flash_size, pre.cp_flash_base_addr,
                                  pre.cp_flash_size, pre.cp_flash_size != 0);
      r != 0)
    return r;
  args.ap_flash_size = pre.ap_flash_size;
  args.cp_flash_size = pre.cp_flash_size;
  args.cp_flash_base_addr = pre.cp_flash_base_addr;
  log_const_update(tessary::ConstUpdateFromCfg(sallow::FlashWindowsOf(args)));
  return 0;
}

}  // namespace quillet
