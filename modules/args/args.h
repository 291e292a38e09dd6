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
#include "args/shared_records.h"
#include "args/rst2dld_info.h"
#include "args/trans_para.h"
#include "args/wrap_call_ctx.h"
#include "support/bytes.h"
#include "support/ini.h"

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

// The members no configuration load sets (the request's fields, the host's
// records, the line's port) and those the loader leaves beside the
// configured fields, each once: M(type, name, initial value).
#define ARGS_EACH_REQUEST_MEMBER(M) \
  /* Files the key generation command creates. */ \
  M(std::string, gkeyfile, {}) \
  M(std::string, gprivkeyfile, {}) \
  M(std::string, gpubkeyfile, {}) \
  /* Source key file and output of the public-key C source command. */ \
  M(std::optional<std::string>, input, {}) \
  M(std::string, output, {}) \
  /* Files of the eFuse configuration generator's two commands. */ \
  M(std::string, xsdfile, {}) \
  M(std::string, xmlfile, {}) \
  M(std::string, outfile, {}) \
  /* Loader commands: line number, memory range, files and options. */ \
  M(std::optional<int64_t>, LineId, {}) \
  M(int64_t, memaddr, 0) \
  M(int64_t, memlen, 0) \
  M(std::string, memrbf, "memrbf") \
  M(std::optional<std::string>, memwrf, {}) \
  M(std::optional<support::Bytes>, wrdata, {}) \
  M(std::optional<int64_t>, erasetype, {}) \
  M(std::optional<int64_t>, flhstep64k, {}) \
  M(std::optional<std::string>, ext_stor_name, {}) \
  M(std::optional<std::string>, uuidrbf, {}) \
  /* The line's open serial port. */ \
  M(std::shared_ptr<platform::SerialPort>, ser, {}) \
  /* The line's device name, its assist second port and the ROM virtual-port */ \
  /* decision of this command (none until decided). */ \
  M(std::string, port, {}) \
  M(std::shared_ptr<platform::SerialPort>, snd_ass_ser, {}) \
  M(std::optional<int64_t>, rom_vcom_flag, {}) \
  /* Connection switches; present only when the request (or a flow) sets them. */ \
  M(std::optional<int64_t>, reset_detect_mod_stay_opened, {}) \
  M(std::optional<int64_t>, skipconnect, {}) \
  M(std::optional<int64_t>, cli_flag, {}) \
  M(std::optional<std::string>, cli_port, {}) \
  M(std::optional<std::string>, snd_ass_cli_port, {}) \
  M(std::optional<int64_t>, mului_norecovery, {}) \
  /* The host's burn-agent information and reset-to-download records, by reference. */ \
  M(std::shared_ptr<BurnAgInfo>, tBurnAgInfo, {}) \
  M(std::shared_ptr<Rst2DldInfoClass>, tRst2DldInfo, {}) \
  /* Burn, fuse and extended commands: the image to burn, the terminal mode, */ \
  /* the fuse files, the first-stage secure-download switch, the wrapped call. */ \
  M(int64_t, imgid, 0) \
  M(std::optional<int64_t>, termode_v, {}) \
  M(std::string, efuserbf, {}) \
  M(std::string, efusebin, {}) \
  M(int64_t, turn_blsecdld_cfg_or_test, 0) \
  M(int64_t, turn_blsecdld_limit_incult, 0) \
  M(int64_t, test_bl_secdld_type, 0) \
  M(int64_t, test_bl_secdld_delay, 0) \
  M(std::shared_ptr<WrapCallCtxClass>, tWrapCallCtx, {}) \
  /* Result records of the request: the host's own objects. */ \
  M(std::shared_ptr<DldInfoClass>, tdldinfo, {}) \
  M(std::shared_ptr<QueryAgDldClass>, tQueryAgDld, {})
#define ARGS_EACH_TRANSFER_MEMBER(M) \
  /* The transfer parameters; null until parameters are handed over. */ \
  M(std::shared_ptr<TransParaClass>, tTransPara, {})
#define ARGS_EACH_LOAD_REQUEST_MEMBER(M) \
  /* What a configuration load starts from: the top configuration file */ \
  /* (none or empty: the default one) and the host's load-step record. */ \
  M(std::optional<std::string>, cfgfile, {}) \
  M(std::shared_ptr<LdCallParaClass>, tLdCallPara, {}) \
  M(int64_t, mului_async_load_en, 0) \
  /* The step machine of the host's package run: the host's own object. */ \
  M(std::shared_ptr<corrand::PkgRgMdSynCtl>, tRgMdSynCtl, {})
#define ARGS_EACH_LOADED_MEMBER(M) \
  /* Left by the loader: product frames, digest and parsed configurations. */ \
  M(std::string, prmgrcfg_path, {}) \
  M(std::string, prmgrcfg_path_para, {}) \
  M(std::shared_ptr<const halvery::HalveryClass>, tHalvery, {}) \
  M(std::shared_ptr<const halvery::HalveryClass>, tXPKPRFrm, {}) \
  M(std::string, xpk_prmgrcfg_path, {}) \
  M(std::optional<support::Bytes>, curdigest, {}) \
  M(std::shared_ptr<support::IniDocument>, cur_conf_parsed, {}) \
  M(std::shared_ptr<support::IniDocument>, prev_conf_parsed, {}) \
  M(std::shared_ptr<CfgDiffCls>, t_conf_diff, {}) \
  /* The production lines. */ \
  M(LineConfig, lineconfig, {}) \
  /* Folder of the package's configuration file. */ \
  M(std::string, pkg_cfg_file_absdir, {}) \
  /* Folder of the demonstration's package flexible images; only a host sets it. */ \
  M(std::optional<std::string>, pkg_bins_regen_targetdir, {}) \
  /* Header of the CP system image; no configuration key sets it. */ \
  M(std::string, cp_syshead_biname, {}) \
  /* Image lists of the load. */ \
  M(SharedRecords<TResidentImg>, appended_resimg_list, {}) \
  M(std::set<std::string>, apndresimg_loadskip_set, {}) \
  M(SharedRecords<TFleximg>, flexlist, {}) \
  M(SharedRecords<TPkgFlximg>, pkgflx_list, {})
#define ARGS_EACH_IMAGE_REQUEST_MEMBER(M) \
  /* Image headers and image descriptors (read by Image). */ \
  M(std::string, headpath, {}) /* set before ImageInfo.InitInfo */ \
  M(std::string, bodypath, {}) \
  M(std::optional<std::string>, sign_rawhd, {}) /* raw signed header, where configured */ \
  M(std::string, imgtype, {}) \
  M(std::optional<int64_t>, burnaddr, {}) /* absent: sysburnaddr / blburnaddr */
// Every member beside the configured fields, in the record's order.
#define ARGS_EACH_OWN_MEMBER(M) \
  ARGS_EACH_REQUEST_MEMBER(M) ARGS_EACH_TRANSFER_MEMBER(M) ARGS_EACH_LOAD_REQUEST_MEMBER(M) \
  ARGS_EACH_LOADED_MEMBER(M) ARGS_EACH_IMAGE_REQUEST_MEMBER(M)
#define ARGS_DECLARE_OWN_MEMBER(type, name, init) type name = init;

// The configuration a load makes: the configured fields (storage layout,
// keys, images, line control, protocol tuning: args/args_cfg_fields.h), the
// transfer parameters and what the loader leaves (product frames, parsed
// configurations, lines, image lists). What the lines and the burn read of
// the loaded set.
struct Configuration {
  ARGS_EACH_FIELD(ARGS_DECLARE_ARGS_MEMBER)
  ARGS_EACH_TRANSFER_MEMBER(ARGS_DECLARE_OWN_MEMBER)
  ARGS_EACH_LOADED_MEMBER(ARGS_DECLARE_OWN_MEMBER)

  // The association parameters of the transfer record; the host's
  // AttributeError while no parameters were handed over.
  const TrAssoParaClass& AssoPara() const;
};

// What a record holds beside its configuration: the request's fields, the
// host's records, the line's port, what the load was asked with and the
// image build's leftovers.
struct Request {
  ARGS_EACH_REQUEST_MEMBER(ARGS_DECLARE_OWN_MEMBER)
  ARGS_EACH_LOAD_REQUEST_MEMBER(ARGS_DECLARE_OWN_MEMBER)
  ARGS_EACH_IMAGE_REQUEST_MEMBER(ARGS_DECLARE_OWN_MEMBER)

  // The host's step machine; the host's AttributeError while it has none.
  corrand::PkgRgMdSynCtl& SynCtl() const;
  // The wrap call's record, for the call of its operation `op`; the host's
  // AttributeError on None while no wrap call runs.
  WrapCallCtxClass& WrapCall(const char* op) const;
};

// The host's record: a configuration with its request beside it.
struct Args : Configuration, Request {

  // A copy that shares nothing with this record but the open serial port
  // and the host's step machine (which travels by reference): the transfer
  // parameters, the load-step record, the wrapped call and the parsed
  // configurations are copied too (the comparison keeps pointing at the
  // copied configurations).
  std::shared_ptr<Args> DeepCopy() const;

};

// A copy of `args` holding its own parsed configurations and difference
// object (which points at those copies); every other member as the copy
// constructor copies it. What a call works on while the host's object may
// change, and what it compares its answer with.
Args OwnCopy(const Args& args);

// A deep copy: the nested records the set owns (transfer parameters, the
// load-call record, the parsed configurations and their difference object,
// the result records it carries) are duplicated; no serial port is carried
// over.
std::shared_ptr<Args> DeepCopy(const Args& args);
// The same of the record made of `config` and `request`.
std::shared_ptr<Args> DeepCopy(const Configuration& config, const Request& request);
// The two parts of such a copy of `args`, each immutable: what a load
// installs.
std::shared_ptr<const Configuration> ConfigurationOf(const Configuration& args);
std::shared_ptr<const Request> RequestOf(const Args& args);

}  // namespace args
