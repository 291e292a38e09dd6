#pragma once
// The per-line parameter record: a plain struct with typed members. A member
// whose presence an operation tests is std::optional (or a null pointer).
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "args/args_cfg_fields.h"
#include "args/host_records.h"
#include "args/ld_call_para.h"
#include "args/section_records.h"
#include "args/rst2dld_info.h"
#include "args/trans_para.h"
#include "args/wrap_call_ctx.h"
#include "support/bytes.h"
#include "support/host_args.h"
#include "support/ini.h"
#include "support/value.h"

namespace platform {
class SerialPort;
}
// Records of modules above this one, held by pointer: the product frames
// (Halvery) and the package run's step machine (Corrand).
namespace halvery {
class HalveryClass;
}
namespace corrand {
class PkgRgMdSynCtl;
}

namespace args {

class CfgDiffCls;

struct Args {
  // What a configuration load sets (storage layout, keys, images, line
  // control, protocol tuning): described in args/args_cfg_fields.h.
  ARGS_EACH_FIELD(ARGS_DECLARE_ARGS_MEMBER)

  // Files the key generation command creates.
  std::string gkeyfile;
  std::string gprivkeyfile;
  std::string gpubkeyfile;
  // Source key file and output of the public-key C source command.
  std::optional<std::string> input;
  std::string output;
  // Files of the eFuse configuration generator's two commands.
  std::string xsdfile;
  std::string xmlfile;
  std::string outfile;

  // Loader commands: line number, memory range, files and options.
  std::optional<int64_t> LineId;
  int64_t memaddr = 0;
  int64_t memlen = 0;
  std::string memrbf = "memrbf";
  std::optional<std::string> memwrf;
  std::optional<support::Bytes> wrdata;
  std::optional<int64_t> erasetype;
  std::optional<int64_t> flhstep64k;
  std::optional<std::string> ext_stor_name;
  std::optional<std::string> uuidrbf;
  // The line's open serial port.
  std::shared_ptr<platform::SerialPort> ser;
  // The line's device name, its assist second port and the ROM virtual-port
  // decision of this command (none until decided).
  std::string port;
  std::shared_ptr<platform::SerialPort> snd_ass_ser;
  std::optional<int64_t> rom_vcom_flag;
  // Connection switches; present only when the request (or a flow) sets them.
  std::optional<int64_t> reset_detect_mod_stay_opened;
  std::optional<int64_t> skipconnect;
  std::optional<int64_t> cli_flag;
  std::optional<std::string> cli_port;
  std::optional<std::string> snd_ass_cli_port;
  std::optional<int64_t> mului_norecovery;
  // The host's burn-agent information and reset-to-download records, by reference.
  std::shared_ptr<support::HostArgs> tBurnAgInfo;
  std::shared_ptr<Rst2DldInfoClass> tRst2DldInfo;

  // Burn, fuse and extended commands: the image to burn, the terminal mode,
  // the fuse files, the first-stage secure-download switch, the wrapped call.
  int64_t imgid = 0;
  std::optional<int64_t> termode_v;
  std::string efuserbf;
  std::string efusebin;
  int64_t turn_blsecdld_cfg_or_test = 0;
  int64_t turn_blsecdld_limit_incult = 0;
  int64_t test_bl_secdld_type = 0;
  int64_t test_bl_secdld_delay = 0;
  std::shared_ptr<WrapCallCtxClass> tWrapCallCtx;

  // Result records of the request: the host's own objects.
  std::shared_ptr<DldInfoClass> tdldinfo;
  std::shared_ptr<QueryAgDldClass> tQueryAgDld;

  // The transfer parameters; null until parameters are handed over.
  std::shared_ptr<TransParaClass> tTransPara;

  // What a configuration load starts from: the top configuration file
  // (none or empty: the default one) and the host's load-step record.
  std::optional<std::string> cfgfile;
  std::shared_ptr<LdCallParaClass> tLdCallPara;
  int64_t mului_async_load_en = 0;
  // The step machine of the host's package run: the host's own object.
  std::shared_ptr<corrand::PkgRgMdSynCtl> tRgMdSynCtl;

  // Left by the loader: product frames, digest and parsed configurations.
  std::string prmgrcfg_path;
  std::string prmgrcfg_path_para;
  support::Held<halvery::HalveryClass> tHalvery;
  support::Held<halvery::HalveryClass> tXPKPRFrm;
  std::string xpk_prmgrcfg_path;
  std::optional<support::Bytes> curdigest;
  std::shared_ptr<support::IniDocument> cur_conf_parsed;
  std::shared_ptr<support::IniDocument> prev_conf_parsed;
  std::shared_ptr<CfgDiffCls> t_conf_diff;

  // The production lines.
  LineConfig lineconfig;
  // Folder of the package's configuration file.
  std::string pkg_cfg_file_absdir;
  // Folder of the demonstration's package flexible images; only a host sets it.
  std::optional<std::string> pkg_bins_regen_targetdir;
  // Header of the CP system image; no configuration key sets it.
  std::string cp_syshead_biname;

  // Image lists of the load.
  support::RecordList<TResidentImg> appended_resimg_list;
  support::TextSet apndresimg_loadskip_set;
  support::RecordList<TFleximg> flexlist;
  support::RecordList<TPkgFlximg> pkgflx_list;

  // Image headers and image descriptors (read by Image).
  std::string headpath;                  // set before ImageInfo.InitInfo
  std::string bodypath;
  std::optional<std::string> sign_rawhd;  // raw signed header, where configured
  std::string imgtype;
  std::optional<int64_t> burnaddr;       // absent: sysburnaddr / blburnaddr

  // A copy that shares nothing with this record but the open serial port
  // and the host's step machine (which travels by reference): the transfer
  // parameters, the load-step record, the wrapped call and the parsed
  // configurations are copied too (the comparison keeps pointing at the
  // copied configurations).
  std::shared_ptr<Args> DeepCopy() const;

  // The association parameters of the transfer record; the host's
  // AttributeError while no parameters were handed over.
  const TrAssoParaClass& AssoPara() const;
  // The host's step machine; the host's AttributeError while it has none.
  corrand::PkgRgMdSynCtl& SynCtl() const;
};

// A deep copy: the nested records the set owns (transfer parameters, the
// load-call record, the difference object) are duplicated; the host's own
// request records and the read-only parsed configurations stay shared; no
// serial port is carried over.
std::shared_ptr<Args> DeepCopy(const Args& args);

}  // namespace args
