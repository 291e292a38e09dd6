#pragma once
// The section steps of LoadPara, in the order the load runs them. Each reads
// the parsed configuration into the module's records (paths through the
// load's context); the int64_t ones return 0 or the result code that ends the
// load.
#include <cstdint>

#include "config/load_ctx.h"
#include "support/ini.h"

namespace quillet {

// Section "config": the production lines and the three serial rates.
int64_t LoadLineCfg(const support::IniDocument& conf);
// Section "security", on a record made anew.
void LoadSecurityCfg(const LoadCtx& ctx);
// Sections "agentboot" and "bootloader".
int64_t LoadAgBlImgCfg(const LoadCtx& ctx);
// Sections "bootld2", "system" and "cp_system".
int64_t LoadBl2SysCpImgCfg(const LoadCtx& ctx);
// Section "control": board reset, detection and trace.
void LoadRstDetTrcCfg(const support::IniDocument& conf);
// Sections "test" and "control": link timing, protocol test, download features.
void LoadLinkDldCfg(const support::IniDocument& conf);
// Section "control": secure download, ROM versions, automatic mode.
int64_t LoadSecDldRomVerCfg(const support::IniDocument& conf);
// Section "control": assist port, download-upgrade and run-time control,
// burn protection.
void LoadAssistRtCtlCfg(const support::IniDocument& conf);
// Section "config": the host's port filter.
int64_t LoadPortFilterCfg(const support::IniDocument& conf);

}  // namespace quillet
