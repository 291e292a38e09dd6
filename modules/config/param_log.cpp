#include "config/param_log.h"

#include "config/state.h"
#include "support/pytext.h"

namespace quillet {
namespace {

std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += support::py::repr_str(items[i]);
  }
  return out + "]";
}

}  // namespace

void DumpArgsPara(const Args& args) {
  namespace py = support::py;
  auto ch = channel();
  auto d = [&ch](const std::string& line) { ch->logDebug(line); };
  LdCallParaClass* ld = args.tLdCallPara.get();
  if (ld && ld->ChkP2IPrepLdStep() == 1) {
    if (ch->getOff() == 1) {
      d("LoadPara P2IPrepLdStep DumpArgsPara log skip");
    } else {
      ld->SetP2ILdPrepLogPend();
      d("LoadPara P2IPrepLdStep DumpArgsPara log pend");
    }
    return;
  }
  if (ld && ld->ChkP2IPrSelGenLdStep() == 1 && ld->ChkP2ILdPrepLogPend() != 0) {
    d(py::fmt("LoadPara PrSelGenLdStep cur logoff= %d, setOn log", ch->getOff()));
    ch->setOn();
    ld->ClrP2ILdPrepLogPend();
  }

  std::string ports;
  for (const auto& l : args.lineconfig.tLineList) ports += l.port;
  d("args->linelist com:" + ports);
  d(py::fmt("args->baud:  \t\t%d", args.baud.value_or(0)));
  d(py::fmt("args->agbaud: \t\t%d", args.agbaud));
  if (args.filter_embedusb) d(py::fmt("args->filter_embedusb: \t\t%d", args.filter_embedusb));
  if (args.filter_externcom) d(py::fmt("args->filter_externcom: \t\t%d", args.filter_externcom));
  if (!args.filter_explicitcom_list.empty())
    d(py::fmt("args->filter_explicitcom: \t\t%s", list_text(args.filter_explicitcom_list)));
  d(py::fmt("args->agskip: \t%d, ->blskip: \t%d, ->sysskip:\t%d,->cp_sysskip:\t%d", args.agskip, args.blskip,
            args.sysskip, args.cp_sysskip));
  d(py::fmt("args->ghash: \t\t%d", args.ghash));
  if (args.reset != 0) d(py::fmt("args->reset:\t\t%x", args.reset));
  if (!args.dtr_logic.empty()) d(py::fmt("args->dtr_logic:\t\t%s", args.dtr_logic));
  if (!args.rts_logic.empty()) d(py::fmt("args->rts_logic:\t\t%s", args.rts_logic));
  if (!args.externreset.empty()) d(py::fmt("args->externreset:\t\t%s", args.externreset));
  if (args.detect != 0) d(py::fmt("args->detect:\t\t%d", args.detect));
  if (args.dribble_dld_en != 0) d(py::fmt("args->dribble_dld_en:\t\t%d", args.dribble_dld_en));
  if (args.rom_version_int.value_or(0) != 0)
    d(py::fmt("args->rom_version_int:\t\t%x", static_cast<int64_t>(*args.rom_version_int)));
  if (args.bl1ro_version_int.value_or(0) != 0)
    d(py::fmt("args->bl1ro_version_int:\t\t%x", static_cast<int64_t>(*args.bl1ro_version_int)));
  if (args.genhead.value_or(0) != 0) d(py::fmt("args->genhead:\t\t%d", *args.genhead));
  if (args.max_preamble_cnt.value_or(16) != 16) d(py::fmt("args->max_preamble_cnt:\t%d", *args.max_preamble_cnt));
  if (args.remap_dld_addr.value_or(0) != 0) d(py::fmt("args->remap_dld_addr:\t%d", *args.remap_dld_addr));
  if (args.msg_waittime != 5) d(py::fmt("args->msg_waittime:\t%d", args.msg_waittime));
  if (args.prempt_detect_time != 6) d(py::fmt("args->prempt_detect_time:\t%d", args.prempt_detect_time));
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
  if (args.curve_type != "curve_256") d(py::fmt("args->curve_type:   \t%s", args.curve_type));
  d(py::fmt("args->ag_biname: \t%s", args.ag_biname));
  if (state().package_info.pkgflag == 1) {
    d(py::fmt("args->pkg_extract_exe:\t%s", args.pkg_extract_exe));
    d(py::fmt("args->pkg_extract_para:\t%s", list_text(args.pkg_extract_para_list)));
  }
  if (!args.bl_sign_rawhd_biname.empty()) d(py::fmt("args->bl_sign_rawhd_biname:\t%s", args.bl_sign_rawhd_biname));
  if (!args.blhead_biname.empty()) d(py::fmt("args->blhead_biname:\t%s", args.blhead_biname));
  d(py::fmt("args->bl_biname:\t%s", args.bl_biname));
  if (args.bootloader2_support == 1) {
    d(py::fmt("args->bl2head_biname:\t%s", args.bl2head_biname));
    d(py::fmt("args->bl2_biname:\t%s", args.bl2_biname));
  } else {
    state().bl2img.reset();
  }
  if (args.bl2skip == 1) d("args->bl2skip 1");
  if (!args.sys_sign_rawhd_biname.empty())
    d(py::fmt("args->sys_sign_rawhd_biname:\t%s", args.sys_sign_rawhd_biname));
  if (!args.syshead_biname.empty()) d(py::fmt("args->syshead_biname:\t%s", args.syshead_biname));
  d(py::fmt("args->sys_biname:\t%s", args.sys_biname));
  d(py::fmt("args->cp_sys_biname:\t%s", args.cp_sys_biname));
  const std::string opt_storage = args.opt_storage_list.value_or("");
  if (!opt_storage.empty()) d(py::fmt("args->opt_storage_list:\t%s", opt_storage));
  for (size_t i = 0; i < args.ap_flash_spec_images.size(); ++i)
    d(py::fmt("args->ap_flash_spec_images[%d]:\t%s", i, args.ap_flash_spec_images[i]));
  for (size_t i = 0; i < args.cp_flash_spec_images.size(); ++i)
    d(py::fmt("args->cp_flash_spec_images[%d]:\t%s", i, args.cp_flash_spec_images[i]));
  if (!args.format_path.empty()) d(py::fmt("args->format_path:\t%s", args.format_path));
  for (const auto& f : args.flexlist)
    d(py::fmt("flexname:%s, filepath:%s, burnaddr:0x%x", f.flexname, f.filepath.value_or("None"), f.burnaddr));
  for (const auto& f : args.pkgflx_list)
    d(py::fmt("pkgflx name:%s, filepath:%s, burnaddr:0x%x", f.flexname, f.filepath.value_or("None"), f.burnaddr));
}

}  // namespace quillet
